#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/ImageResource.h"

#include "core/device/RenderDevice.h"


namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;

namespace {

IDirect3DDevice9* Device()
{
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    return renderDevice != nullptr ? renderDevice->GetDirect3DDevice() : nullptr;
}

// A quad over x, y ... x + width, y + height of the render target with the whole texture. Pixel
// centres lie on whole coordinates, as Direct3D 9 places them, so a quad from (0, 0) samples each
// pixel halfway between two texels: every copy is shifted and softened by half a texel, as a show
// made for that device looks.
void DrawScreenQuad(IDirect3DDevice9* device, float x, float y, float width, float height, D3DCOLOR color)
{
    const ScreenVertex quad[4] = {
        {x, y, 0, 1, color, 0, 0},
        {x + width, y, 0, 1, color, 1, 0},
        {x + width, y + height, 0, 1, color, 1, 1},
        {x, y + height, 0, 1, color, 0, 1},
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(ScreenVertex));
}

// Stage 0 texture times vertex colour with the vertex alpha; stage 1 off.
void SetModulateStates(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture)
{
    SetTextureStates(device, texture, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1);
}

} // namespace

RenderOverburnImage::RenderOverburnImage()
{
    AddProperty("image1", "0", PropertyType_Resource, &mpImage1, "resource=brel.image");
    AddProperty("image2", "0", PropertyType_Resource, &mpImage2, "resource=brel.image");
    AddProperty("blendmode", "6", PropertyType_Int, &mBlendMode, "");
    AddProperty("jitter", "2", PropertyType_Float, &mJitter, "");
    AddProperty("mul", "0.25", PropertyType_Float, &mMul, "");
    AddProperty("sub", "0.3", PropertyType_Float, &mSub, "");
    AddProperty("iterations", "5", PropertyType_Int, &mIterations, "");
    AddProperty("blurintensity", "1", PropertyType_Float, &mBlurIntensity, "");
}

RenderOverburnImage::~RenderOverburnImage()
{
    if (mpSavedTarget != nullptr)
        mpSavedTarget->Release();
    if (mpSavedDepth != nullptr)
        mpSavedDepth->Release();
}

const char* RenderOverburnImage::GetDesc()
{
    return "Render Blurred Image";
}

bool RenderOverburnImage::Initialise()
{
    return true;
}

float RenderOverburnImage::TapOffset(int c, float jitter)
{
    // Half a pixel moves the screen quad onto the texel centres.
    return 0.5f - jitter + float(c) * (2.0f * jitter * 0.33333334f);
}

bool RenderOverburnImage::HasScreens() const
{
    // One screen as both images would be read and drawn into at once.
    return mpImage1 != nullptr && mpImage2 != nullptr && mpImage1 != mpImage2 && mpImage1->GetTexture() != nullptr &&
           mpImage2->GetTexture() != nullptr && mpImage1->GetRenderTargetSurface() != nullptr &&
           mpImage2->GetRenderTargetSurface() != nullptr;
}

void RenderOverburnImage::SaveTarget(IDirect3DDevice9* device)
{
    device->GetRenderTarget(0, &mpSavedTarget);
    device->GetDepthStencilSurface(&mpSavedDepth);
}

void RenderOverburnImage::RestoreTarget(IDirect3DDevice9* device)
{
    if (mpSavedTarget != nullptr) {
        device->SetRenderTarget(0, mpSavedTarget);
        mpSavedTarget->Release();
        mpSavedTarget = nullptr;
    }
    device->SetDepthStencilSurface(mpSavedDepth); // null when the frame had none
    if (mpSavedDepth != nullptr) {
        mpSavedDepth->Release();
        mpSavedDepth = nullptr;
    }
}

bool RenderOverburnImage::SetTarget(IDirect3DDevice9* device, IDirect3DTexture9* texture, IDirect3DSurface9* depth,
                                    unsigned* width, unsigned* height)
{
    IDirect3DSurface9* surface = nullptr;
    if (texture->GetSurfaceLevel(0, &surface) != D3D_OK || surface == nullptr)
        return false;
    // The screen's own depth surface: the frame's may be smaller than the screen.
    const bool set = device->SetRenderTarget(0, surface) == D3D_OK;
    device->SetDepthStencilSurface(depth);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    *width = desc.Width;
    *height = desc.Height;
    surface->Release();
    return set;
}

void RenderOverburnImage::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = Device();
    if (device != nullptr && HasScreens()) {
        if (mRedirected)
            RestoreTarget(device); // a frame whose EndFrame never came gives its surfaces back first
        SaveTarget(device);
        device->SetRenderTarget(0, mpImage2->GetRenderTargetSurface());
        device->SetDepthStencilSurface(mpImage2->GetDepthSurface());
        mRedirected = true;
    }
    Effect::BeginFrame(time, delta);
}

void RenderOverburnImage::EndFrame(float time, float delta)
{
    Effect::EndFrame(time, delta);
    IDirect3DDevice9* device = Device();
    if (!mRedirected || device == nullptr)
        return;
    mRedirected = false;
    RestoreTarget(device);
    if (!HasScreens())
        return;

    // image1 = the nested effects' picture times "sub".
    SaveTarget(device);
    device->SetRenderTarget(0, mpImage1->GetRenderTargetSurface());
    device->SetDepthStencilSurface(mpImage1->GetDepthSurface());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    SetModulateStates(device, mpImage2->GetTexture());
    SetQuadRenderStates(device);
    ApplyBlendMode(device, static_cast<unsigned>(mBlendMode), BlendVariant_Standard);
    device->SetFVF(ScreenVertexFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    unsigned width = 0, height = 0;
    Core::RenderDevice::GetInstance()->GetRenderTargetSize(&width, &height);
    // Alpha 1: the alpha-weighted modes take the colour as it is.
    const float color[4] = {mSub, mSub, mSub, 1.0f};
    DrawScreenQuad(device, 0, 0, float(width), float(height), PackColor(color));
    device->SetTexture(0, nullptr);
    RestoreTarget(device);

    mBlur.passes = mIterationBound.Apply(*this, "iterations", mIterations, MaxIterations);
    mBlur.jitter = mJitter;
    mBlur.intensity = mBlurIntensity;
    RunBlur(device);
}

void RenderOverburnImage::RunBlur(IDirect3DDevice9* device)
{
    IDirect3DTexture9* first = mpImage1->GetTexture();
    IDirect3DTexture9* second = mpImage2->GetTexture();
    SetModulateStates(device, first);
    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device->SetFVF(ScreenVertexFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);

    SaveTarget(device);
    for (int s = 0; s < mBlur.passes; ++s) {
        // Even passes read image1 and draw into image2, odd passes the other way round.
        const bool even = (s & 1) == 0;
        ImageResource* target = even ? mpImage2 : mpImage1;
        device->SetTexture(0, even ? first : second);
        unsigned width = 0, height = 0;
        if (!SetTarget(device, target->GetTexture(), target->GetDepthSurface(), &width, &height))
            break;
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const float w = mBlur.kernel[3 * c + r] * mBlur.intensity;
                if (!(w > 0.0f))
                    continue;
                const float color[4] = {1, 1, 1, w};
                DrawScreenQuad(device, TapOffset(c, mBlur.jitter), TapOffset(r, mBlur.jitter), float(width),
                               float(height), PackColor(color));
            }
    }
    if (mBlur.passes > 0 && (mBlur.passes & 1) != 0) {
        // The last pass drew into image2: copy it to image1.
        device->SetTexture(0, second);
        unsigned width = 0, height = 0;
        if (SetTarget(device, first, mpImage1->GetDepthSurface(), &width, &height)) {
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            DrawScreenQuad(device, 0, 0, float(width), float(height), 0xFFFFFFFF);
        }
    }
    device->SetTexture(0, nullptr);
    RestoreTarget(device);
}

} // namespace Kestrivane::BrelFx
