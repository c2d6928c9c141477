// Effects that smear an image: a thresholded glow of many offset copies ("brel.renderblurimage"),
// a zoom or spin blur of a chain of quads ("brel.renderradialblurimage") and an over-exposed glow
// of what nested effects draw into a screen ("brel.renderoverburnimage").
//
// Like the other image effects they draw in BeginFrame (the overburn in EndFrame, after its
// nested effects) and set every state they rely on.
#pragma once

#include "core/application/Effect.h"
#include "plugins/brel/CountBound.h"
#include "plugins/brel/ImageDrawing.h"

namespace Kestrivane::Vaskelorn {
class Shader;
}

namespace Kestrivane::BrelFx {

class ImageResource;

// Blur quad: position, colour, specular colour (the shader's scale and threshold), one set.
struct BlurVertex {
    float x, y, z;
    D3DCOLOR color;
    D3DCOLOR specular;
    float u, v;
};
constexpr DWORD BlurVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1; // 0x1C2
static_assert(sizeof(BlurVertex) == 28);

// One tap of a blur kernel along one axis: its offset and its fraction (0 at the low edge,
// growing by 1 / count per tap).
struct BlurTap {
    float offset, fraction;
};

// "brel.renderblurimage": the image drawn KernelWidth x KernelHeight times at offsets spread
// from -jitter towards +jitter through a shared effect that draws (texel - "sub") x "mul", so only
// what is brighter than "sub" glows. Each tap has alpha "weight", or with "gaussian" a tent over
// the kernel: "gaussianweight" at the edges, "weight" in the middle, the two axes added.
class RenderBlurImage : public Core::Effect {
public:
    // Taps per axis at most: a script's huge kernel must not make a frame of millions of draws.
    // A larger kernel is drawn as one of this size (CountBound), its taps spread over the same
    // span.
    static constexpr int MaxKernelSize = 64;

    RenderBlurImage();
    ~RenderBlurImage() override;

    const char* GetDesc() override;
    // Creates the shared blur shader when none exists; true.
    bool Initialise() override;
    void BeginFrame(float time, float delta) override;

    // Tap i of count (at least 1) along an axis: offsets from -jitter in steps of 2 jitter / count
    // (up to jitter (count - 2) / count) and fractions from 0 in steps of 1 / count (up to
    // (count - 1) / count); a single tap lies at -jitter with fraction 0.
    static BlurTap Tap(int i, int count, float jitter);
    // gaussianWeight at t = 0 and 1, weight at t = 0.5, straight lines between.
    static float TentWeight(float t, float weight, float gaussianWeight);
    // The alpha of the tap at fractions (tx, ty): weight without gaussian, else the two tents
    // added, and 0 when that sum is negative.
    static float TapAlpha(int gaussian, float weight, float gaussianWeight, float tx, float ty);

    // The shared shader (null before the first Initialise and after the last instance).
    static Vaskelorn::Shader* GetSharedShader() { return spShader; }

private:
    void RenderQuad(IDirect3DDevice9* device, float offsetX, float offsetY, float alpha);

    ImageResource* mpImage = nullptr;
    float mPosition[2] = {0, 0};
    float mScale[2] = {1, 1};
    float mRotation[3] = {0, 0, 0};
    float mUvRect[4] = {0, 0, 1, 1};
    int mBlendMode = 6;
    int mKernelWidth = 3;
    int mKernelHeight = 3;
    float mJitterX = 1;
    float mJitterY = 1;
    float mMul = 0.25f;
    float mWeight = 0.1f;
    float mSub = 0.3f;
    int mGaussian = 0;
    float mGaussianWeight = 0.05f;
    CountBound mWidthBound;
    CountBound mHeightBound;

    static inline Vaskelorn::Shader* spShader = nullptr;
    static inline unsigned sInstanceCount = 0;
    static inline float sAspect = 1.0f; // of the frame being drawn
};

// The values one quad of a radial blur is drawn with.
struct RadialBlurStep {
    float position[2];
    float scale[2];
    float rotation[3];
    float color[4];
    float uvrect[4];
};

// "brel.renderradialblurimage": "numblurs" quads whose position, scale, rotation, colour and
// uvrect run in equal steps of 1 / "numblurs" from their start towards their end values (the first
// quad at the start, the last at start + (n - 1) / n of the way), blended by "blendmode".
class RenderRadialBlurImage : public Core::Effect {
public:
    // Quads per frame at most (each is one draw call). A larger "numblurs" is drawn as this many
    // quads (CountBound), whose steps still run from the start towards the end values.
    static constexpr int MaxBlurCount = 4096;

    RenderRadialBlurImage();

    const char* GetDesc() override;
    void BeginFrame(float time, float delta) override;

    // The values of quad i of count (at least 1).
    RadialBlurStep GetStep(int i, int count) const;

private:
    ImageResource* mpImage = nullptr;
    int mNumBlurs = 10;
    float mStartPosition[2] = {0, 0};
    float mEndPosition[2] = {0, 0};
    float mStartScale[2] = {1, 1};
    float mEndScale[2] = {1, 1};
    float mStartRotation[3] = {0, 0, 0};
    float mEndRotation[3] = {0, 0, 0};
    float mStartColor[4] = {1, 1, 1, 0.5f};
    float mEndColor[4] = {1, 1, 1, 0.05f};
    float mStartUvRect[4] = {0, 0, 1, 1};
    float mEndUvRect[4] = {0, 0, 1, 1};
    int mBlendMode = 4;
    CountBound mCountBound;
};

// The overburn's blur: passes of a 3 x 3 kernel (row after row) scaled by intensity, the taps
// jitter pixels apart.
struct OverburnBlur {
    int passes = 2;
    float kernel[9] = {0, 0.5f, 0, 0.5f, 1, 0.5f, 0, 0.5f, 0};
    float jitter = 1;
    float intensity = 0.35f;
};

// "brel.renderoverburnimage": the nested effects draw into the screen "image2"; then that picture
// times "sub" goes into the screen "image1", which "iterations" passes of the blur smear, the two
// screens taking turns as source and target. The result is always left in image1, for another
// effect to show. Without two distinct screens only the nested effects run.
class RenderOverburnImage : public Core::Effect {
public:
    // Blur passes per frame at most (each draws up to nine quads over the whole screen); more
    // "iterations" run this many (CountBound).
    static constexpr int MaxIterations = 256;

    RenderOverburnImage();
    ~RenderOverburnImage() override;

    const char* GetDesc() override;
    bool Initialise() override;
    void BeginFrame(float time, float delta) override;
    void EndFrame(float time, float delta) override;

    // The offset in pixels of tap c (0, 1, 2) along an axis.
    static float TapOffset(int c, float jitter);

private:
    bool HasScreens() const;
    void SaveTarget(IDirect3DDevice9* device);
    void RestoreTarget(IDirect3DDevice9* device);
    // Render target 0 = level 0 of texture, depth = depth; false when the level cannot be had.
    static bool SetTarget(IDirect3DDevice9* device, IDirect3DTexture9* texture, IDirect3DSurface9* depth,
                          unsigned* width, unsigned* height);
    void RunBlur(IDirect3DDevice9* device);

    ImageResource* mpImage1 = nullptr;
    ImageResource* mpImage2 = nullptr;
    int mBlendMode = 6;
    float mJitter = 2;
    float mMul = 0.25f; // accepted, not used by the drawing
    float mSub = 0.3f;
    OverburnBlur mBlur;
    int mIterations = 5;
    float mBlurIntensity = 1;
    CountBound mIterationBound;
    // The frame's target and depth surface while the nested effects draw into image2.
    IDirect3DSurface9* mpSavedTarget = nullptr;
    IDirect3DSurface9* mpSavedDepth = nullptr;
    bool mRedirected = false;
};

} // namespace Kestrivane::BrelFx
