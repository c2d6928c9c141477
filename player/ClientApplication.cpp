#include "player/ClientApplication.h"

#include "player/LoadingBar.h"
#include "player/SettingsDialog.h"

namespace Kestrivane::Client {

void ClientApplication::OnProgress(float fraction)
{
    IDirect3DDevice9* device = GetDirect3DDevice();
    if (device == nullptr)
        return;
    unsigned width = GetDeviceWidth(), height = GetDeviceHeight();
    GetRenderTargetSize(&width, &height);
    for (int frame = 0; frame < 3; ++frame) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        DrawLoadingBar(device, width, height, fraction, GetBarColor(0), GetBarColor(1));
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
}

void ClientApplication::OnProgressDone()
{
    OnProgress(1.0f);
}

bool ClientApplication::SetupDialog(HWND)
{
    return ShowSettingsDialog(*this);
}

} // namespace Kestrivane::Client
