// Dialogs shown before the render window opens: open-file, the player's settings and the
// compile dialog. Built on GTK 3; every call answers at once when no display can show a dialog.
#pragma once

#include <string>
#include <vector>

namespace Kestrivane::Platform {

enum OsDialogResult {
    OsDialogResult_NoDisplay = -1, // no display: nothing was shown
    OsDialogResult_Cancelled = 0,  // Exit, Esc or the close box
    OsDialogResult_Accepted = 1,
};

struct OsFileFilter {
    const char* name;    // "Kestrivane Script (*.script)"
    const char* pattern; // "*.script"
};

// True when a dialog can be shown (a display is reachable and GTK starts on it).
bool OsCanShowDialogs();

// An open-file dialog starting in the current folder. mustExist refuses names of files that do
// not exist; otherwise a new name may be typed. path receives the choice.
OsDialogResult OsOpenFileDialog(const char* title, const std::vector<OsFileFilter>& filters, bool mustExist,
                                std::string& path);

// What the player's settings dialog shows and what the user chose; the dialog starts from these
// values and writes the choices back on Run.
struct OsSettingsChoices {
    std::string title;
    std::vector<std::string> adapters;
    int adapter = 0;
    std::vector<std::string> resolutions;
    int resolution = 0;
    bool autodetectDisplay = true;
    bool fullscreen = false;
    bool verticalSync = false;
    bool refDriver = false;
    std::vector<std::string> soundDevices;
    int soundDevice = 0;
    bool autodetectSound = true;
    bool noSound = false;
    bool logAllowed = true; // false greys out "Output Logfile"
    bool log = false;
};
OsDialogResult OsSettingsDialog(OsSettingsChoices& choices);

// The compile dialog: script, data archive (may stay empty) and, on Compile, the target.
struct OsCompileChoices {
    std::string script;
    std::string archive;
    std::string target;
};
OsDialogResult OsCompileDialog(OsCompileChoices& choices);

} // namespace Kestrivane::Platform
