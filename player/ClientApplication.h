// The player's application: the engine's Application with the settings dialog and the loading
// bar.
#pragma once

#include "core/application/Application.h"

namespace Kestrivane::Client {

class ClientApplication : public Core::Application {
public:
    ClientApplication() = default;
    ~ClientApplication() override = default;

    // Three frames with the bar (a fullscreen swap chain has three back buffers).
    void OnProgress(float fraction) override;
    // The full bar.
    void OnProgressDone() override;
    // The settings dialog; false when the user chose Exit.
    bool SetupDialog(HWND owner) override;
};

} // namespace Kestrivane::Client
