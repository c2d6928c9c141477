#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/ImageResource.h"

#include "core/base/Randomizer.h"

#include <algorithm>

namespace Kestrivane::BrelFx {

using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;
using Core::Randomizer;

RenderLines::RenderLines()
{
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("blendmode", "0", PropertyType_Int, &mBlendMode, "");
    AddProperty("mincolor", "1,1,1,1", PropertyType_Float, mMinColor, "");
    AddProperty("maxcolor", "1,1,1,1", PropertyType_Float, mMaxColor, "");
    AddProperty("numlines", "20", PropertyType_Int, &mNumLines, "");
    AddProperty("minsize", "0.1", PropertyType_Float, &mMinSize, "");
    AddProperty("maxsize", "0.2", PropertyType_Float, &mMaxSize, "");
    AddProperty("orientation", "0", PropertyType_Int, &mOrientation, "");
    AddProperty("minvelocity", "-1", PropertyType_Float, &mMinVelocity, "");
    AddProperty("maxvelocity", "1", PropertyType_Float, &mMaxVelocity, "");
    AddProperty("uvdistort", "0", PropertyType_Float, &mUvDistort, "");
}

RenderLines::~RenderLines() = default;

const char* RenderLines::GetDesc()
{
    return "Render Image";
}

// Size, velocity and colour in the order the random sequence is drawn.
void RenderLines::DrawValues(LineStrip& line)
{
    line.size = Randomizer::Rnd(mMinSize, mMaxSize);
    line.velocity = Randomizer::Rnd(mMinVelocity, mMaxVelocity);
    line.red = Randomizer::Rnd(mMinColor[0], mMaxColor[0]);
    line.green = Randomizer::Rnd(mMinColor[1], mMaxColor[1]);
    line.blue = Randomizer::Rnd(mMinColor[2], mMaxColor[2]);
    line.alpha = Randomizer::Rnd(mMinColor[3], mMaxColor[3]);
}

bool RenderLines::Initialise()
{
    mLines.clear();
    if (mNumLines < 1)
        return true;
    mLines.resize(static_cast<size_t>(mCountBound.Apply(*this, "numlines", mNumLines, MaxLineCount)));
    for (LineStrip& line : mLines) {
        DrawValues(line);
        line.position = Randomizer::Rnd(0.0f, 1.0f);
    }
    return true;
}

// A bar enters just outside the edge it moves away from.
void RenderLines::RespawnLine(LineStrip& line)
{
    DrawValues(line);
    line.position = line.velocity >= 0 ? -line.size : 1.0f + line.size;
}

bool RenderLines::HasLeft(const LineStrip& line)
{
    const float end = line.position + line.size;
    return line.velocity >= 0 ? end > 1.0f : end < 0.0f;
}

void RenderLines::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned width = 0, height = 0;
    if (!GetDrawingDevice(&device, &width, &height)) {
        Effect::BeginFrame(time, delta);
        return;
    }
    const float w = float(width), h = float(height);
    IDirect3DTexture9* texture = mpImage != nullptr ? mpImage->GetTexture() : nullptr;
    if (texture != nullptr) {
        SetTextureStates(device, texture, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE);
    } else {
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    SetQuadRenderStates(device, false);
    ApplyBlendMode(device, static_cast<unsigned>(mBlendMode), BlendVariant_Lines);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(ScreenVertexFvf);

    const size_t count = std::min(mLines.size(), static_cast<size_t>(std::max(mNumLines, 0)));
    for (size_t i = 0; i < count; ++i) {
        LineStrip& line = mLines[i];
        line.position += delta * line.velocity;
        if (HasLeft(line))
            RespawnLine(line);
        const float channels[4] = {line.red, line.green, line.blue, line.alpha};
        const D3DCOLOR color = PackColor(channels);
        const float p = line.position, s = line.size;
        const float v0 = float(i) * mUvDistort, v1 = v0 + 1.0f;
        ScreenVertex corners[4];
        if (mOrientation == 0) {
            corners[0] = {w * p, 0, 0, 1, color, 0, v0};
            corners[1] = {w * (p + s), 0, 0, 1, color, 1, v0};
            corners[2] = {w * (p + s), h, 0, 1, color, 1, v1};
            corners[3] = {w * p, h, 0, 1, color, 0, v1};
        } else {
            corners[0] = {0, h * p, 0, 1, color, 0, v0};
            corners[1] = {w, h * p, 0, 1, color, 1, v0};
            corners[2] = {w, h * (p + s), 0, 1, color, 1, v1};
            corners[3] = {0, h * (p + s), 0, 1, color, 0, v1};
        }
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, corners, sizeof(ScreenVertex));
    }
    if (texture != nullptr)
        device->SetTexture(0, nullptr);
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::BrelFx
