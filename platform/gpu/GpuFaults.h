// Internal to the GPU stand-in: the fault switches that tests set through D3d9.h, and the
// factories of the two device implementations.
#pragma once

#include "platform/gpu/D3d9.h"

#include <string>

namespace Kestrivane::Platform {

class DeviceBase;

// True (once per armed count) when the next resource creation must fail.
bool GpuConsumeResourceFault();
// True when CreateDevice with these behaviour flags must fail; code receives the result.
bool GpuCreateDeviceFault(DWORD behaviorFlags, HRESULT* code);
bool GpuDirect3DCreateFault();
// A Direct3D object of the stand-in's own, with no fault switch consulted (warm-up helpers).
IDirect3D9* GpuOwnDirect3D();

DeviceBase* CreateGlDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags);
DeviceBase* CreateRecordingDevice(IDirect3D9* direct3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                                  bool quiet);

// Renderer, vendor and version texts of the OpenGL implementation (a hidden context is made
// once to read them); false when no context can be made.
bool GlDescribeAdapter(std::string& renderer, std::string& vendor, std::string& version);
// Size of the desktop (the offscreen driver reports its own); false without a video driver.
bool GlDesktopMode(UINT& width, UINT& height, UINT& refresh);

} // namespace Kestrivane::Platform
