// A small real device for tests: hidden window, 64 x 64 back buffer with D24S8, helpers for
// pre-transformed quads and pixel read-back.
#pragma once

#include "platform/gpu/D3d9.h"
#include "platform/gpu/D3dxTexture.h"
#include "platform/gpu/effect/D3dxEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kestrivane::Platform::Test {

// Screen-space vertex: position in pixels, depth, 1/w, colour, one coordinate set.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD ScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Writes size bytes at the start of a vertex or index buffer, in one lock with the flags.
template <class Buffer>
void WriteBuffer(Buffer* buffer, const void* bytes, UINT size, DWORD flags = 0)
{
    void* p = nullptr;
    ASSERT_EQ(buffer->Lock(0, size, &p, flags), D3D_OK);
    std::memcpy(p, bytes, size);
    buffer->Unlock();
}

class GpuDeviceTest : public ::testing::Test {
protected:
    static constexpr UINT Width = 64, Height = 64;

    static D3DPRESENT_PARAMETERS Params()
    {
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = Width;
        pp.BackBufferHeight = Height;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        return pp;
    }

    // One device for the whole suite (a GL context takes a while to make); each test starts
    // from a Reset, which restores Direct3D's default states.
    static void SetUpTestSuite()
    {
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
        spD3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(spD3d, nullptr);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(spD3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &spDevice), D3D_OK);
    }

    static void TearDownTestSuite()
    {
        if (spDevice) {
            EXPECT_EQ(spDevice->Release(), 0u);
        }
        if (spD3d)
            spD3d->Release();
        spDevice = nullptr;
        spD3d = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(spDevice, nullptr);
        mDevice = spDevice;
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
    }

    void TearDown() override { GpuClearFaults(); }

    // The back buffer's pixels as ARGB, row 0 at the top.
    std::vector<uint32_t> ReadBack(IDirect3DSurface9* target = nullptr)
    {
        IDirect3DSurface9* rt = target;
        if (rt == nullptr)
            mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &rt);
        D3DSURFACE_DESC desc;
        rt->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
        EXPECT_EQ(mDevice->GetRenderTargetData(rt, copy), D3D_OK);
        std::vector<uint32_t> pixels = SurfacePixels(copy);
        copy->Release();
        if (target == nullptr)
            rt->Release();
        return pixels;
    }

    // The pixels of a 32-bit system-memory surface, row 0 at the top.
    std::vector<uint32_t> SurfacePixels(IDirect3DSurface9* surface)
    {
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, desc.Width * 4);
        surface->UnlockRect();
        mLastWidth = desc.Width;
        return pixels;
    }

    uint32_t Pixel(const std::vector<uint32_t>& pixels, UINT x, UINT y) const { return pixels[size_t(y) * mLastWidth + x]; }

    // A screen-space quad from (x0, y0) to (x1, y1) with the Direct3D half-pixel convention
    // applied by the caller (pass pixel edges minus 0.5 to cover whole pixels).
    void DrawQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f)
    {
        const ScreenVertex quad[4] = {
            {x0, y0, z, 1, color, 0, 0},
            {x1, y0, z, 1, color, 1, 0},
            {x0, y1, z, 1, color, 0, 1},
            {x1, y1, z, 1, color, 1, 1},
        };
        mDevice->SetFVF(ScreenFvf);
        ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)), D3D_OK);
    }

    // A quad over the whole target.
    void DrawFullQuad(D3DCOLOR color, float z = 0.5f) { DrawQuad(-0.5f, -0.5f, Width - 0.5f, Height - 0.5f, color, z); }

    // Sets the states the fixed-function tests start from: no lighting, no culling, stage 0
    // passes the diffuse colour.
    void PlainStates()
    {
        mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        mDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }

    IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::vector<uint32_t>& argb, D3DPOOL pool = D3DPOOL_MANAGED)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, pool, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        for (UINT y = 0; y < height; ++y)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch, &argb[size_t(y) * width], width * 4);
        texture->UnlockRect(0);
        return texture;
    }

    static inline IDirect3D9* spD3d = nullptr;
    static inline IDirect3DDevice9* spDevice = nullptr;
    IDirect3DDevice9* mDevice = nullptr;
    UINT mLastWidth = Width;
};

// HLSL of a vertex shader that passes the position and colour 0 on as given (for MakeShaderPair).
constexpr const char* PassThroughVertexShader =
    "struct O { float4 p : POSITION; float4 c : COLOR0; };"
    "O Main(float4 p : POSITION, float4 c : COLOR0) { O o; o.p = p; o.c = c; return o; }";

// A vertex and a pixel shader compiled from HLSL (entry "Main", profiles vs_2_0 and ps_2_0)
// and made on device; both null when either fails.
inline void MakeShaderPair(IDirect3DDevice9* device, const char* vs, const char* ps,
                           IDirect3DVertexShader9** vertexShader,
                           IDirect3DPixelShader9** pixelShader)
{
    *vertexShader = nullptr;
    *pixelShader = nullptr;
    ID3DXBuffer *vsCode = nullptr, *psCode = nullptr;
    const bool compiled =
        SUCCEEDED(D3DXCompileShader(vs, UINT(std::strlen(vs)), nullptr, nullptr, "Main", "vs_2_0", 0, &vsCode, nullptr, nullptr)) &&
        SUCCEEDED(D3DXCompileShader(ps, UINT(std::strlen(ps)), nullptr, nullptr, "Main", "ps_2_0", 0, &psCode, nullptr, nullptr));
    if (compiled && FAILED(device->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), vertexShader)))
        *vertexShader = nullptr;
    if (*vertexShader != nullptr &&
        FAILED(device->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), pixelShader))) {
        (*vertexShader)->Release();
        *vertexShader = nullptr;
        *pixelShader = nullptr;
    }
    for (ID3DXBuffer* code : {vsCode, psCode})
        if (code)
            code->Release();
}

// Channel-wise comparison with a tolerance (llvmpipe rounds and filters slightly differently).
inline ::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected, int tolerance = 3)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = int((actual >> shift) & 0xff), e = int((expected >> shift) & 0xff);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " differs from 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

} // namespace Kestrivane::Platform::Test
