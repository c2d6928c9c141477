#include "plugins/zarvo/LoadingScreen.h"

#include "core/base/MathUtil.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxMath.h"

namespace Kestrivane::ZarvoFx {

namespace {

// Held while the library is loaded (the texture manager's cache holds it too).
IDirect3DTexture9* gpLoadingTexture = nullptr;

// The texture goes with the library: the core frees its plug-in libraries before it closes the
// device, and a texture left behind would keep the whole device alive with nothing to reach it.
struct LoadingTextureRelease {
    ~LoadingTextureRelease()
    {
        if (gpLoadingTexture != nullptr)
            gpLoadingTexture->Release();
        gpLoadingTexture = nullptr;
    }
} gLoadingTextureRelease;

// The loading camera: 2.74 in front of the image with a 40 degree view, so that a quad of height
// 2 (and width twice the aspect ratio) at depth 0 just fills it. Up is -y, which also turns x.
constexpr float EyeDistance = 2.74f;
constexpr float FieldOfView = 40.0f;
constexpr float NearClip = 0.01f;
constexpr float FarClip = 1000.0f;

struct LoadingVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};
static_assert(sizeof(LoadingVertex) == 24);
constexpr DWORD LoadingVertexFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

constexpr unsigned LoadingMipLevels = 7;
constexpr unsigned DefaultFilter = ~0u;

} // namespace

bool LoadLoadingScreen()
{
    IDirect3DTexture9* texture =
        Core::TextureManager::LoadTexture(LoadingImageName, nullptr, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, DefaultFilter,
                                          LoadingMipLevels, DefaultFilter, 0);
    if (gpLoadingTexture != nullptr)
        gpLoadingTexture->Release();
    gpLoadingTexture = texture;
    return texture != nullptr;
}

IDirect3DTexture9* GetLoadingTexture()
{
    return gpLoadingTexture;
}

void ShowLoadingScreen()
{
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    IDirect3DDevice9* device = renderDevice != nullptr ? renderDevice->GetDirect3DDevice() : nullptr;
    if (device == nullptr)
        return;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    DrawLoadingImage(*renderDevice, gpLoadingTexture);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
}

void DrawLoadingImage(Core::RenderDevice& renderDevice, IDirect3DTexture9* texture)
{
    IDirect3DDevice9* device = renderDevice.GetDirect3DDevice();
    unsigned width = 0, height = 0;
    renderDevice.GetRenderTargetSize(&width, &height);
    if (device == nullptr || width == 0 || height == 0)
        return;

    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(1, nullptr);

    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

    const float aspect = float(width) / float(height);
    D3DXMATRIX world, view, projection;
    D3DXMatrixIdentity(&world);
    const D3DXVECTOR3 eye(0, 0, -EyeDistance), at(0, 0, 0), up(0, -1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, Core::DegreesToRadians(FieldOfView), aspect, NearClip, FarClip);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);

    // With up at -y the screen's left is +x: (a, -1) is the top-left corner.
    const D3DCOLOR white = 0xFFFFFFFF;
    const LoadingVertex quad[4] = {
        {aspect, -1, 0, white, 0, 0},
        {-aspect, -1, 0, white, 1, 0},
        {-aspect, 1, 0, white, 1, 1},
        {aspect, 1, 0, white, 0, 1},
    };
    device->SetPixelShader(nullptr);
    device->SetFVF(LoadingVertexFormat);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(LoadingVertex));
    device->SetTexture(0, nullptr);
}

} // namespace Kestrivane::ZarvoFx
