// "brel.scroller": a row of three-dimensional letters scrolling along x on sine waves.
//
// Each letter is a LightWave object named by the scroll description (ScrollDescription.h). The
// letters move towards -x at a constant speed while their height, depth, rotation and scale swing
// on sine waves whose phases step from letter to letter; the letter that has passed "EndX" is
// taken off the front of the row and put back at its end with the next character of the text.
// The effect draws the letters' geometry itself, through its own camera and, optionally, one
// light and linear fog, without rendering a scene.
#pragma once

#include "core/application/Effect.h"
#include "core/base/String.h"
#include "plugins/brel/CountBound.h"
#include "plugins/brel/ScrollDescription.h"

#include "platform/gpu/D3d9.h"

#include <vector>

namespace Kestrivane::Vaskelorn {
class Geom;
class Light;
class RenderContext;
class Scene;
class Shader;
} // namespace Kestrivane::Vaskelorn

namespace Kestrivane::BrelFx {

// The glyph of one character code: its advance along the row and its geometry.
struct ScrollGlyph {
    ScrollGlyph() = default;
    ~ScrollGlyph();
    ScrollGlyph(const ScrollGlyph&) = delete;
    ScrollGlyph& operator=(const ScrollGlyph&) = delete;

    // Takes over one reference of geom (null: no glyph); the old geometry is released.
    void SetGeom(Vaskelorn::Geom* geom);

    // Measured extent of geom along x plus the gap between letters: |max x - min x| + 0.1 over
    // every vertex (x is the first float of each vertex). False when the vertices cannot be read
    // or none has a finite x.
    static bool MeasureWidth(Vaskelorn::Geom* geom, float* width);

    int code = 0;
    float width = 0.0f;
    Vaskelorn::Geom* geom = nullptr; // one reference, or null
};

// One letter of the row. Phases are radians except the rotation phases, which are degrees.
struct ScrollItem {
    ScrollGlyph* glyph = nullptr;
    float x = 0.0f;
    float yPhase = 0.0f;
    float zPhase = 0.0f;
    float rotationPhase[3] = {0, 0, 0};
    float scalePhase[3] = {0, 0, 0};
};

class Scroller : public Core::Effect {
public:
    // Gap added to a glyph's measured extent.
    static constexpr float LetterGap = 0.1f;
    // Letters in the row at most: each one is a draw per fragment and pass.
    static constexpr int MaxItems = 4096;

    Scroller();
    ~Scroller() override;

    const char* GetDesc() override;
    // Loads the shader, the glyphs of the description and lays out the row; always true (a
    // missing description or letter leaves characters that advance by "SpaceWidth").
    bool Initialise() override;
    void BeginFrame(float time, float delta) override;
    // The letters' and the shader's device objects, then the nested effects'.
    void OnLostDeviceBegin() override;
    bool OnLostDeviceEnd() override;

    // The next character of "Text" as an unsigned byte; the position wraps at the text's end,
    // and an empty text gives 0 every time.
    int NextChar();
    // The advance of a glyph along the row: its width, or "SpaceWidth" without geometry.
    float Advance(const ScrollGlyph* glyph) const;

    const ScrollGlyph& GetGlyph(int code) const { return mGlyphs[code]; }
    const std::vector<ScrollItem>& GetItems() const { return mItems; }
    Vaskelorn::Shader* GetDefaultShader() const { return mpShader; }
    Vaskelorn::Light* GetLight() const { return mpLight; }

private:
    // The glyph of a character code; 255 (and anything else outside the table) has none.
    ScrollGlyph* GlyphOf(int code);
    void LoadGlyphs();
    void LayOutItems();
    void SetLight(IDirect3DDevice9* device, Vaskelorn::RenderContext& context);
    void SetFog(IDirect3DDevice9* device);
    void SetCamera(IDirect3DDevice9* device, Vaskelorn::RenderContext& context);
    void MoveItems(float delta);
    void DrawItem(IDirect3DDevice9* device, const ScrollItem& item, const Vaskelorn::RenderContext& context);
    void ReuseFirstItem();

    Core::String mScrollDescFile;
    Core::String mText;
    int mNumItems = 10;
    CountBound mItemBound;
    float mSpaceWidth = 1;
    float mCameraPosition[3] = {0, 0, -5};
    float mCameraRotation[3] = {0, 0, 0};
    float mCameraFov = 60;
    float mNearClip = 0.1f;
    float mFarClip = 1024;
    float mSpeed = 1;
    float mYDiff = 0;
    float mZDiff = 0;
    float mYRange = 0;
    float mZRange = 0;
    float mYSpeed = 0;
    float mZSpeed = 0;
    float mRotOffset[3] = {0, 0, 0};
    float mRotSpeed[3] = {0, 0, 0};
    float mRotDiff[3] = {0, 0, 0};
    float mScaleOffset[3] = {1, 1, 1};
    float mScaleSpeed[3] = {0, 0, 0};
    float mScaleDiff[3] = {0, 0, 0};
    float mScaleRange[3] = {0, 0, 0};
    float mStartX = 5;
    float mEndX = -5;
    int mLighting = 0;
    float mLightPos[3] = {0, 0, -5};
    float mLightRot[3] = {0, 0, 0};
    float mLightAttenuation[3] = {1, 0, 0};
    int mLightType = 0;
    float mLightRange = 1000;
    float mLightFalloff = 16;
    float mLightAmbient[4] = {0, 0, 0, 0};
    float mLightDiffuse[4] = {0, 0, 0, 0};
    float mLightSpecular[4] = {0, 0, 0, 0};
    float mLightInnerConeAngle = 25;
    float mLightOuterConeAngle = 45;
    int mFog = 0;
    float mFogNear = 0;
    float mFogFar = 1000;
    float mFogColor[4] = {0, 0, 1, 0};
    Core::String mShaderFile;

    ScrollGlyph mGlyphs[ScrollDescription::GlyphCount];
    std::vector<ScrollItem> mItems;
    unsigned mTextPosition = 0;
    Vaskelorn::Scene* mpScene = nullptr;   // owned; collects the shaders of the letters
    Vaskelorn::Light* mpLight = nullptr;   // one reference
    Vaskelorn::Shader* mpShader = nullptr; // one reference, or null
};

} // namespace Kestrivane::BrelFx
