#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/ImageResource.h"

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;

namespace {

// start + (end - start) * t for count components.
void Lerp(const float* start, const float* end, float t, int count, float* out)
{
    for (int k = 0; k < count; ++k)
        out[k] = start[k] + (end[k] - start[k]) * t;
}

} // namespace

RenderRadialBlurImage::RenderRadialBlurImage()
{
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("numblurs", "10", PropertyType_Int, &mNumBlurs, "");
    AddProperty("startscale", "1,1", PropertyType_Float, mStartScale, "");
    AddProperty("endscale", "1,1", PropertyType_Float, mEndScale, "");
    AddProperty("startrotation", "0,0,0", PropertyType_Float, mStartRotation, "");
    AddProperty("endrotation", "0,0,0", PropertyType_Float, mEndRotation, "");
    AddProperty("startposition", "0,0", PropertyType_Float, mStartPosition, "");
    AddProperty("endposition", "0,0", PropertyType_Float, mEndPosition, "");
    AddProperty("startuvrect", "0,0,1,1", PropertyType_Float, mStartUvRect, "");
    AddProperty("enduvrect", "0,0,1,1", PropertyType_Float, mEndUvRect, "");
    AddProperty("startcolor", "1,1,1,0.5", PropertyType_Float, mStartColor, "");
    AddProperty("endcolor", "1,1,1,0.05", PropertyType_Float, mEndColor, "");
    AddProperty("blendmode", "4", PropertyType_Int, &mBlendMode, "");
}

const char* RenderRadialBlurImage::GetDesc()
{
    return "Render Radial Blur Image";
}

RadialBlurStep RenderRadialBlurImage::GetStep(int i, int count) const
{
    // Equal steps of 1 / count from the start values: the first quad at the start, the last one
    // step short of the end values.
    const float t = float(i) * (1.0f / float(count));
    RadialBlurStep step;
    Lerp(mStartPosition, mEndPosition, t, 2, step.position);
    Lerp(mStartScale, mEndScale, t, 2, step.scale);
    Lerp(mStartRotation, mEndRotation, t, 3, step.rotation);
    Lerp(mStartColor, mEndColor, t, 4, step.color);
    Lerp(mStartUvRect, mEndUvRect, t, 4, step.uvrect);
    return step;
}

void RenderRadialBlurImage::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (GetDrawingDevice(&device, &width, &height)) {
        IDirect3DTexture9* texture = mpImage != nullptr ? mpImage->GetTexture() : nullptr;
        if (texture != nullptr)
            SetTextureStates(device, texture, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1);
        else
            device->SetTexture(0, nullptr);
        SetQuadRenderStates(device);
        ApplyBlendMode(device, static_cast<unsigned>(mBlendMode), BlendVariant_Standard);
        const float aspect = float(width) / float(height);
        SetQuadCamera(device, width, height);
        device->SetFVF(LitVertexFvf);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);

        // A count past the bound is drawn with fewer, longer steps over the same way.
        const int count = mCountBound.Apply(*this, "numblurs", mNumBlurs, MaxBlurCount);
        for (int i = 0; i < count; ++i) {
            const RadialBlurStep step = GetStep(i, count);
            LitVertex quad[4];
            BuildQuad(step.position, step.scale, step.rotation, step.uvrect, aspect, PackColor(step.color), quad);
            device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(LitVertex));
        }
        device->SetTexture(0, nullptr);
    }
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::BrelFx
