// The production's loading screen: one image over the whole render target, shown at every
// progress report while the show loads and once more when loading is done.
#pragma once

#include "platform/gpu/D3d9.h"

namespace Kestrivane::Core {
class RenderDevice;
}

namespace Kestrivane::ZarvoFx {

// The loading image, opened through the file layer (the installed archive or the disk, case
// ignored).
inline constexpr const char* LoadingImageName = "data/credits/loading.png";

// Loads the loading image into the loading texture, which the library keeps until it is
// unloaded. False when it does not load (the texture is then null). A later call (a new device)
// replaces the texture and releases the one held before.
bool LoadLoadingScreen();
// The loading texture; null before a successful load.
IDirect3DTexture9* GetLoadingTexture();
// One frame of the loading screen on the render device's instance: clear to black, the loading
// image, present. Nothing without a device.
void ShowLoadingScreen();
// Draws texture (null: untextured) opaque and upright over the whole render target of
// renderDevice, its top-left corner at the top-left; sets every state it relies on and leaves no
// texture on stage 0.
void DrawLoadingImage(Core::RenderDevice& renderDevice, IDirect3DTexture9* texture);

} // namespace Kestrivane::ZarvoFx
