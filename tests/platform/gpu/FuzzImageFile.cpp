// Image files in memory through the D3DX loader (DevIL underneath) on the recording device:
// hostile files must give an error result, never a crash or an out-of-bounds access.
#include "platform/gpu/D3dxTexture.h"

#include <cstddef>
#include <cstdint>

using namespace Kestrivane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static IDirect3DDevice9* device = [] {
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        IDirect3DDevice9* d = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
        d3d->Release();
        return d;
    }();
    if (device == nullptr || size > (1u << 20))
        return 0;
    IDirect3DTexture9* texture = nullptr;
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(device, data, UINT(size), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                      nullptr, nullptr, &texture)))
        texture->Release();
    IDirect3DCubeTexture9* cube = nullptr;
    if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(device, data, UINT(size), &cube)))
        cube->Release();
    return 0;
}
