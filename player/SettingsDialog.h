// The player's settings dialog: what it shows is read from the application's settings, and what
// the user chose on Run is written back to them.
#pragma once

#include "platform/dialogs/Dialogs.h"

namespace Kestrivane::Core {
class Application;
}

namespace Kestrivane::Client {

// The resolutions the dialog offers: the text shown and the "Resolution" value written.
struct ResolutionChoice {
    const char* text;
    const char* value;
};
constexpr ResolutionChoice Resolutions[] = {
    {"320 x 240, 32bits", "320,240"},   {"400 x 300, 32bits", "400,300"},   {"640 x 480, 32bits", "640,480"},
    {"800 x 600, 32bits", "800,600"},   {"1024 x 768, 32bits", "1024,768"}, {"1280 x 1024, 32bits", "1280,1024"},
};
// The list always starts at 640 x 480, whatever "Resolution" holds.
constexpr int DefaultResolution = 2;

// The dialog's starting state from the settings and the adapter and sound device lists.
Platform::OsSettingsChoices ReadSettingsChoices(Core::Application& application);

// Writes the choices made on Run into the settings; creates the log file "Kestrivane.log" in the
// working directory when "Output Logfile" was checked.
void ApplySettingsChoices(Core::Application& application, const Platform::OsSettingsChoices& choices);

// Shows the dialog. True on Run; false when the user cancelled. Without a display it logs that
// no dialog can be shown and returns true, so the script's own settings are used.
bool ShowSettingsDialog(Core::Application& application);

} // namespace Kestrivane::Client
