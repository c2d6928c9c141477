#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/ImageResource.h"

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;

RenderImage::RenderImage()
{
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("scale", "1,1", PropertyType_Float, mScale, "");
    AddProperty("rotation", "0,0,0", PropertyType_Float, mRotation, "");
    AddProperty("position", "0,0", PropertyType_Float, mPosition, "");
    AddProperty("uvrect", "0,0,1,1", PropertyType_Float, mUvRect, "");
    AddProperty("blendmode", "0", PropertyType_Int, &mBlendMode, "");
    AddProperty("color", "1,1,1,1", PropertyType_Float, mColor, "");
    AddProperty("vertexalphaonly", "0", PropertyType_Int, &mVertexAlphaOnly, "");
}

const char* RenderImage::GetDesc()
{
    return "Render Image";
}

void RenderImage::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (GetDrawingDevice(&device, &width, &height))
        RenderQuad(device, mpImage != nullptr ? mpImage->GetTexture() : nullptr, width, height);
    Effect::BeginFrame(time, delta);
}

void RenderImage::RenderQuad(IDirect3DDevice9* device, IDirect3DTexture9* texture, unsigned width, unsigned height)
{
    if (texture != nullptr)
        SetTextureStates(device, texture, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                         mVertexAlphaOnly != 0 ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
    else
        device->SetTexture(0, nullptr);

    SetQuadRenderStates(device);
    const unsigned mode = static_cast<unsigned>(mBlendMode);
    ApplyBlendMode(device, mode, BlendVariant_Standard);
    // Only the alpha-blending modes read the quad's alpha; the others draw without it.
    if (mode != BlendMode_Alpha && mode != BlendMode_Alpha2 && mode != BlendMode_AddAlpha)
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    SetQuadCamera(device, width, height);
    LitVertex quad[4];
    BuildQuad(mPosition, mScale, mRotation, mUvRect, float(width) / float(height), PackColor(mColor), quad);

    device->SetFVF(LitVertexFvf);
    // The fixed-function pipeline draws this quad; an effect shader drawn before may have left
    // its programs bound.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(LitVertex));
    device->SetTexture(0, nullptr);
}

} // namespace Kestrivane::BrelFx
