#include "plugins/brel/ImageResource.h"
#include "plugins/brel/MaskEffects.h"

#include "core/device/RenderDevice.h"

#include <cmath>
#include <cstring>

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;

namespace {

// The bump matrix scale: a texel of 64 moves the image by 64/127 x 0.01 texture units.
constexpr float WaveStrength = 0.01f;

DWORD FloatBits(float value)
{
    DWORD bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

RenderWaveImage::RenderWaveImage()
{
    ++sInstanceCount;
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("scale", "1,1", PropertyType_Float, mScale, "");
    AddProperty("rotation", "0,0,0", PropertyType_Float, mRotation, "");
    AddProperty("position", "0,0", PropertyType_Float, mPosition, "");
    AddProperty("uvrect", "0,0,1,1", PropertyType_Float, mUvRect, "");
    AddProperty("blendmode", "0", PropertyType_Int, &mBlendMode, "");
    AddProperty("color", "1,1,1,1", PropertyType_Float, mColor, "");
    AddProperty("wavedist", "2", PropertyType_Float, &mWaveDist, "");
    AddProperty("waveadd", "2", PropertyType_Float, &mWaveAdd, "");
}

RenderWaveImage::~RenderWaveImage()
{
    if (--sInstanceCount == 0 && spWaveTexture != nullptr) {
        spWaveTexture->Release();
        spWaveTexture = nullptr;
    }
}

const char* RenderWaveImage::GetDesc()
{
    return "Render Wave Image";
}

bool RenderWaveImage::Initialise()
{
    Core::RenderDevice* renderDevice = Core::RenderDevice::GetInstance();
    if (spWaveTexture == nullptr && renderDevice != nullptr && renderDevice->GetDirect3DDevice() != nullptr)
        CreateWaveTexture(renderDevice->GetDirect3DDevice());
    return true;
}

WaveTexel RenderWaveImage::WaveTexelAt(unsigned i, unsigned j)
{
    // Two full waves along each axis (4 pi ((i + j) / 256 - 1)); the constant is a little above
    // 4 pi, so the cosine at (0, 0) lies just below 1 and truncates to 63.
    const double a = 12.566371 * ((i * 0.00390625 - 0.5) + (j * 0.00390625 - 0.5));
    return {static_cast<signed char>(int(64.0 * std::cos(a))), static_cast<signed char>(int(64.0 * std::sin(a)))};
}

bool RenderWaveImage::CreateWaveTexture(IDirect3DDevice9* device)
{
    IDirect3DTexture9* texture = nullptr;
    if (device->CreateTexture(WaveTextureSize, WaveTextureSize, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &texture, nullptr) !=
            D3D_OK ||
        texture == nullptr)
        return false;
    D3DLOCKED_RECT locked;
    if (texture->LockRect(0, &locked, nullptr, 0) != D3D_OK) {
        texture->Release();
        return false;
    }
    for (unsigned j = 0; j < WaveTextureSize; ++j) {
        auto* row = static_cast<signed char*>(locked.pBits) + size_t(j) * size_t(locked.Pitch);
        for (unsigned i = 0; i < WaveTextureSize; ++i) {
            const WaveTexel texel = WaveTexelAt(i, j);
            row[2 * i] = texel.du;
            row[2 * i + 1] = texel.dv;
        }
    }
    texture->UnlockRect(0);
    spWaveTexture = texture;
    return true;
}

void RenderWaveImage::BuildWaveQuad(const float position[2], const float scale[2], const float rotation[3],
                                    const float uvrect[4], float aspect, D3DCOLOR color, float waveDist, float waveAdd,
                                    DualVertex out[4])
{
    LitVertex corners[4];
    BuildQuad(position, scale, rotation, uvrect, aspect, color, corners);
    const float ua = uvrect[0], va = uvrect[1], ub = uvrect[2], vb = uvrect[3];
    const float wave[4][2] = {{ua, waveDist}, {ub, waveDist}, {ub, waveDist + waveAdd}, {ua, waveDist + waveAdd}};
    const float image[4][2] = {{ua, va}, {ub, va}, {ub, vb}, {ua, vb}};
    for (int i = 0; i < 4; ++i)
        out[i] = {corners[i].x, corners[i].y, corners[i].z, corners[i].color, wave[i][0], wave[i][1], image[i][0],
                  image[i][1]};
}

void RenderWaveImage::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (GetDrawingDevice(&device, &width, &height))
        RenderQuad(device, mpImage != nullptr ? mpImage->GetTexture() : nullptr, width, height);
    Effect::BeginFrame(time, delta);
}

void RenderWaveImage::RenderQuad(IDirect3DDevice9* device, IDirect3DTexture9* texture, unsigned width, unsigned height)
{
    if (texture != nullptr) {
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, FloatBits(WaveStrength));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, FloatBits(0.0f));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, FloatBits(0.0f));
        device->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, FloatBits(WaveStrength));
        device->SetTexture(0, spWaveTexture);
        device->SetTexture(1, texture);
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        // The wave texture has no alpha (it reads as 1): the vertex alpha comes through.
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        // No sampler state: both stages sample with the filters the effects before left.
    } else {
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    SetQuadRenderStates(device);
    ApplyBlendMode(device, static_cast<unsigned>(mBlendMode), BlendVariant_Standard);

    SetQuadCamera(device, width, height);
    DualVertex quad[4];
    BuildWaveQuad(mPosition, mScale, mRotation, mUvRect, float(width) / float(height), PackColor(mColor), mWaveDist,
                  mWaveAdd, quad);
    // No shader is set either: the wave draws through whatever pixel shader is bound (none after
    // the other effects, which set theirs back or end their effect passes).
    device->SetFVF(DualVertexFvf);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(DualVertex));
    device->SetTexture(0, nullptr); // stage 1 keeps the image
}

} // namespace Kestrivane::BrelFx
