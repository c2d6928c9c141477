#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/ImageResource.h"
#include "scene/Shader.h"

#include <cstring>

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;

namespace {

// The glow: what is brighter than the threshold (specular alpha), scaled (specular blue); the
// tap's weight is the vertex alpha.
constexpr char BlurEffectText[] = R"(
string RenderPass = "Solid";

texture Tex0 : TEXTURE0;

sampler TexSamp1 = sampler_state
{
    Texture = <Tex0>;
    MipFilter = LINEAR;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
};

float4 PS(float4 Pos : POSITION, float4 Diffuse : COLOR0, float4 Specular : COLOR1, float2 Tex : TEXCOORD0) : COLOR
{
    float4 t = tex2D(TexSamp1, Tex);
    float4 s = Specular;
    return float4((t.rgb - s.a) * s.b, Diffuse.a);
}

technique BlurTexture
{
    pass P0
    {
        VertexShader = NULL;
        PixelShader = compile ps_1_1 PS();
    }
}
)";

} // namespace

RenderBlurImage::RenderBlurImage()
{
    ++sInstanceCount;
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("scale", "1,1", PropertyType_Float, mScale, "");
    AddProperty("rotation", "0,0,0", PropertyType_Float, mRotation, "");
    AddProperty("position", "0,0", PropertyType_Float, mPosition, "");
    AddProperty("uvrect", "0,0,1,1", PropertyType_Float, mUvRect, "");
    AddProperty("blendmode", "6", PropertyType_Int, &mBlendMode, "");
    AddProperty("KernelWidth", "3", PropertyType_Int, &mKernelWidth, "static=1");
    AddProperty("KernelHeight", "3", PropertyType_Int, &mKernelHeight, "static=1");
    AddProperty("jitterx", "1", PropertyType_Float, &mJitterX, "");
    AddProperty("jittery", "1", PropertyType_Float, &mJitterY, "");
    AddProperty("mul", "0.25", PropertyType_Float, &mMul, "");
    AddProperty("weight", "0.1", PropertyType_Float, &mWeight, "");
    AddProperty("gaussian", "0", PropertyType_Int, &mGaussian, "");
    AddProperty("gaussianweight", "0.05", PropertyType_Float, &mGaussianWeight, "");
    AddProperty("sub", "0.3", PropertyType_Float, &mSub, "");
}

RenderBlurImage::~RenderBlurImage()
{
    if (--sInstanceCount == 0 && spShader != nullptr) {
        spShader->Release();
        spShader = nullptr;
    }
}

const char* RenderBlurImage::GetDesc()
{
    return "Render Blurred Image";
}

bool RenderBlurImage::Initialise()
{
    if (spShader == nullptr) {
        spShader = new Vaskelorn::Shader;
        spShader->Create(BlurEffectText, unsigned(std::strlen(BlurEffectText)));
    }
    return true;
}

BlurTap RenderBlurImage::Tap(int i, int count, float jitter)
{
    // Steps of 2 jitter / count and 1 / count from the low edge: the last tap stops one step
    // short of +jitter and of fraction 1.
    const float step = 1.0f / float(count);
    return {-jitter + float(i) * (2.0f * jitter * step), float(i) * step};
}

float RenderBlurImage::TentWeight(float t, float weight, float gaussianWeight)
{
    if (t >= 0.5f)
        return weight + (gaussianWeight - weight) * (t - 0.5f) * 2.0f;
    return gaussianWeight + t * (weight - gaussianWeight) * 2.0f;
}

float RenderBlurImage::TapAlpha(int gaussian, float weight, float gaussianWeight, float tx, float ty)
{
    if (gaussian == 0)
        return weight;
    const float sum = TentWeight(tx, weight, gaussianWeight) + TentWeight(ty, weight, gaussianWeight);
    return sum < 0.0f ? 0.0f : sum;
}

void RenderBlurImage::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (mKernelWidth >= 1 && mKernelHeight >= 1 && spShader != nullptr && GetDrawingDevice(&device, &width, &height)) {
        IDirect3DTexture9* texture = mpImage != nullptr ? mpImage->GetTexture() : nullptr;
        device->SetFVF(BlurVertexFvf);
        SetTextureStates(device, texture, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1);
        SetQuadRenderStates(device);
        ApplyBlendMode(device, static_cast<unsigned>(mBlendMode), BlendVariant_Standard);
        sAspect = float(width) / float(height);
        SetQuadCamera(device, width, height);

        Vaskelorn::RenderContext context;
        context.time = time;
        context.delta = delta;
        spShader->SetMultiplier(mMul);
        spShader->SetTexture(texture, 0);
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        const unsigned passes = spShader->Begin(context, &world);
        // A kernel past the bound is drawn with fewer taps over the same span.
        const int columns = mWidthBound.Apply(*this, "KernelWidth", mKernelWidth, MaxKernelSize);
        const int rows = mHeightBound.Apply(*this, "KernelHeight", mKernelHeight, MaxKernelSize);
        for (unsigned p = 0; p < passes; ++p) {
            spShader->BeginPass(context, p);
            for (int r = 0; r < rows && texture != nullptr; ++r) {
                const BlurTap y = Tap(r, rows, mJitterY);
                for (int c = 0; c < columns; ++c) {
                    const BlurTap x = Tap(c, columns, mJitterX);
                    RenderQuad(device, x.offset, y.offset,
                               TapAlpha(mGaussian, mWeight, mGaussianWeight, x.fraction, y.fraction));
                }
            }
            spShader->EndPass();
        }
        spShader->End();
        device->SetTexture(0, nullptr);
    }
    Effect::BeginFrame(time, delta);
}

void RenderBlurImage::RenderQuad(IDirect3DDevice9* device, float offsetX, float offsetY, float alpha)
{
    // BuildQuad places the centre at (-aspect * x, y); the tap's offset moves it by
    // (aspect * offsetX, offsetY).
    const float position[2] = {mPosition[0] - offsetX, mPosition[1] + offsetY};
    const float color[4] = {1, 1, 1, alpha};
    const float specular[4] = {mMul, mMul, mMul, mSub};
    LitVertex corners[4];
    BuildQuad(position, mScale, mRotation, mUvRect, sAspect, PackColor(color), corners);
    const D3DCOLOR packedSpecular = PackColor(specular);
    BlurVertex quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = {corners[i].x, corners[i].y, corners[i].z, corners[i].color, packedSpecular, corners[i].u, corners[i].v};
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(BlurVertex));
}

} // namespace Kestrivane::BrelFx
