// The blur, radial blur, overburn, crossfade and wave effects without a GPU: the numbers they
// draw with, and on the recording device the calls they make, the targets they switch between
// and what they hold and release.
#include "core/application/Resource.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/MaskEffects.h"
#include "plugins/brel/ScreenEffects.h"
#include "platform/gpu/RecordingDevice.h"
#include "scene/Shader.h"
#include "tests/core/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

using Platform::RecordingDevice;

// Pure numbers ----------------------------------------------------------------------------------

TEST(SmearMath, BlurTapsAndTentWeights)
{
    // Rows: kernel size, jitter, gaussian, weight, gaussianweight, then per tap i < size its
    // offset and fraction, and the alpha of tap (i, i) and of tap (i, 0).
    struct Expected {
        float offset, fraction, diagonal, firstRow;
    };
    const struct {
        int size;
        float jitter;
        int gaussian;
        float weight, gaussianWeight;
        Expected taps[5];
    } cases[] = {
        // Offsets step by 2 jitter / size from -jitter and fractions by 1 / size from 0, so the
        // last tap stops one step short of +jitter and of fraction 1.
        // One tap: at -jitter, fraction 0 (the two edge weights).
        {1, 2.0f, 1, 0.1f, 0.05f, {{-2, 0, 0.1f, 0.1f}}},
        // Two: the low edge and the middle.
        {2, 1.0f, 1, 0.1f, 0.05f, {{-1, 0, 0.1f, 0.1f}, {0, 0.5f, 0.2f, 0.15f}}},
        // Three with the defaults: rows 0.1, 0.1333, 0.1333 / 0.1333, 0.1667, 0.1667 / ...
        {3, 1.0f, 1, 0.1f, 0.05f,
         {{-1, 0, 0.1f, 0.1f}, {-1.0f / 3, 1.0f / 3, 0.5f / 3, 0.4f / 3}, {1.0f / 3, 2.0f / 3, 0.5f / 3, 0.4f / 3}}},
        // Five: offsets -0.5 ... 0.3, fractions 0 ... 0.8.
        {5, 0.5f, 1, 0.1f, 0.05f,
         {{-0.5f, 0, 0.1f, 0.1f}, {-0.3f, 0.2f, 0.14f, 0.12f}, {-0.1f, 0.4f, 0.18f, 0.14f}, {0.1f, 0.6f, 0.18f, 0.14f},
          {0.3f, 0.8f, 0.14f, 0.12f}}},
        // Gaussian off: every tap has "weight".
        {3, 1.0f, 0, 0.1f, 0.05f, {{-1, 0, 0.1f, 0.1f}, {-1.0f / 3, 1.0f / 3, 0.1f, 0.1f}, {1.0f / 3, 2.0f / 3, 0.1f, 0.1f}}},
        // A negative sum is drawn with alpha 0; the inner taps stay positive.
        {3, 1.0f, 1, 0.3f, -0.5f,
         {{-1, 0, 0, 0}, {-1.0f / 3, 1.0f / 3, 0.2f / 3, 0}, {1.0f / 3, 2.0f / 3, 0.2f / 3, 0}}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.size; ++i) {
            SCOPED_TRACE("size " + std::to_string(c.size) + " tap " + std::to_string(i));
            const BlurTap tap = RenderBlurImage::Tap(i, c.size, c.jitter);
            EXPECT_NEAR(tap.offset, c.taps[i].offset, 1e-6);
            EXPECT_NEAR(tap.fraction, c.taps[i].fraction, 1e-6);
            const BlurTap first = RenderBlurImage::Tap(0, c.size, c.jitter);
            EXPECT_NEAR(RenderBlurImage::TapAlpha(c.gaussian, c.weight, c.gaussianWeight, tap.fraction, tap.fraction),
                        c.taps[i].diagonal, 1e-5);
            EXPECT_NEAR(RenderBlurImage::TapAlpha(c.gaussian, c.weight, c.gaussianWeight, tap.fraction, first.fraction),
                        c.taps[i].firstRow, 1e-5);
        }
    }
    EXPECT_FLOAT_EQ(RenderBlurImage::TentWeight(0.0f, 0.1f, 0.05f), 0.05f);
    EXPECT_FLOAT_EQ(RenderBlurImage::TentWeight(0.5f, 0.1f, 0.05f), 0.1f);
    EXPECT_FLOAT_EQ(RenderBlurImage::TentWeight(1.0f, 0.1f, 0.05f), 0.05f);
}

TEST(SmearMath, RadialStepsRunFromTheStartInStepsOfOneOverTheCount)
{
    RenderRadialBlurImage blur;
    blur.GetProperties()->FindProperty("startscale")->SetValues("1,2");
    blur.GetProperties()->FindProperty("endscale")->SetValues("0.5,1");
    blur.GetProperties()->FindProperty("endrotation")->SetValues("0,0,90");
    blur.GetProperties()->FindProperty("endposition")->SetValues("0.3,-0.6");
    // Rows: quad count, quad, expected x scale, z rotation, y position, alpha. Quad i lies i / n
    // of the way, so the last of n is drawn at (n - 1) / n and never at the end values.
    const struct {
        int count, i;
        float scale, rotation, y, alpha;
    } cases[] = {
        {1, 0, 1.0f, 0, 0, 0.5f},               // one quad: the start values
        {4, 0, 1.0f, 0, 0, 0.5f},               // the first of four at the start
        {4, 1, 0.875f, 22.5f, -0.15f, 0.3875f}, // a quarter of the way
        {4, 3, 0.625f, 67.5f, -0.45f, 0.1625f}, // the last at three quarters
        {10, 9, 0.55f, 81, -0.54f, 0.095f},     // the defaults' ten: the last at 0.9
    };
    for (const auto& c : cases) {
        const RadialBlurStep step = blur.GetStep(c.i, c.count);
        SCOPED_TRACE(std::to_string(c.count) + " quads, quad " + std::to_string(c.i));
        EXPECT_NEAR(step.scale[0], c.scale, 1e-5);
        EXPECT_NEAR(step.scale[1], 2 * c.scale, 1e-5);
        EXPECT_NEAR(step.rotation[2], c.rotation, 1e-4);
        EXPECT_NEAR(step.position[1], c.y, 1e-5);
        EXPECT_NEAR(step.color[3], c.alpha, 1e-5);
        EXPECT_FLOAT_EQ(step.color[0], 1.0f);
        EXPECT_FLOAT_EQ(step.uvrect[2], 1.0f);
    }
}

TEST(SmearMath, WaveTexelsAndQuadCoordinates)
{
    // Rows: i, j, du, dv. (0, 0) lies just below a full cosine and truncates to 63.
    const struct {
        unsigned i, j;
        int du, dv;
    } cases[] = {{128, 128, 64, 0}, {0, 0, 63, 0}, {64, 0, -63, 0}, {16, 0, 45, 45}, {32, 0, 0, 63}, {0, 16, 45, 45}};
    for (const auto& c : cases) {
        const WaveTexel texel = RenderWaveImage::WaveTexelAt(c.i, c.j);
        EXPECT_EQ(texel.du, c.du) << c.i << "," << c.j;
        EXPECT_EQ(texel.dv, c.dv) << c.i << "," << c.j;
    }
    // Constant along lines of equal i + j.
    EXPECT_EQ(RenderWaveImage::WaveTexelAt(10, 30).du, RenderWaveImage::WaveTexelAt(30, 10).du);

    // "waveadd" 0 samples one row of the wave texture: v = "wavedist" at every corner. The
    // image's coordinates follow uvrect.
    const float position[2] = {0, 0}, scale[2] = {1, 1}, rotation[3] = {0, 0, 0}, uv[4] = {0.25f, 0.1f, 0.75f, 0.9f};
    DualVertex quad[4];
    RenderWaveImage::BuildWaveQuad(position, scale, rotation, uv, 1.0f, 0xFFFFFFFF, 0.7f, 0.0f, quad);
    const float images[4][2] = {{0.25f, 0.1f}, {0.75f, 0.1f}, {0.75f, 0.9f}, {0.25f, 0.9f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(quad[k].v, 0.7f) << k;
        EXPECT_FLOAT_EQ(quad[k].u, images[k][0]) << k;
        EXPECT_FLOAT_EQ(quad[k].u2, images[k][0]) << k;
        EXPECT_FLOAT_EQ(quad[k].v2, images[k][1]) << k;
    }
    RenderWaveImage::BuildWaveQuad(position, scale, rotation, uv, 1.0f, 0xFFFFFFFF, 0.7f, 2.0f, quad);
    EXPECT_FLOAT_EQ(quad[0].v, 0.7f);
    EXPECT_FLOAT_EQ(quad[2].v, 2.7f);
}

TEST(SmearMath, OverburnTapOffsets)
{
    const float expected[3] = {-1.5f, -0.16666667f, 1.1666667f};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(RenderOverburnImage::TapOffset(c, 2.0f), expected[c], 1e-5) << c;
    EXPECT_NEAR(RenderOverburnImage::TapOffset(1, 1.0f), 0.16666667f, 1e-5);
}

// The recording device --------------------------------------------------------------------------

// A nested effect that counts its frames.
class CountingEffect : public Core::Effect {
public:
    explicit CountingEffect(int* frames) : mpFrames(frames) { mTimeSegment.SetEnd(100); }
    void BeginFrame(float time, float delta) override
    {
        ++*mpFrames;
        Effect::BeginFrame(time, delta);
    }

private:
    int* mpFrames;
};

class SmearRecorded : public ::testing::Test {
protected:
    struct Image : Core::Resource {
        Image(ImageResource* d, const char* t) : data(d), type(t) {}
        ~Image() override { delete data; }
        const char* GetResourceType() override { return type; }
        void* GetResourceData() override { return data; }
        bool Import() override { return true; }
        ImageResource* data;
        const char* type;
    };

    void SetUp() override
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 48;
        ASSERT_TRUE(mRenderDevice.Open(mode, "Recorded", nullptr));
        mDevice = mRenderDevice.GetDirect3DDevice();
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        Add(1, new ImageResource(texture, 4, 4));
        Core::ResourceManager::SetActive(&mResources);
    }
    void TearDown() override
    {
        Core::ResourceManager::SetActive(nullptr);
        mResources.RemoveAllResources();
        mRenderDevice.Close();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    }

    void Add(unsigned id, ImageResource* data, const char* type = "brel.image")
    {
        auto* image = new Image(data, type);
        image->SetResourceId(id);
        mResources.AddResource(image);
    }
    // A render-target screen of the given size with its own depth surface.
    ImageResource* AddScreen(unsigned id, unsigned width, unsigned height)
    {
        IDirect3DTexture9* texture = nullptr;
        IDirect3DSurface9* depth = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                         &texture, nullptr),
                  D3D_OK);
        EXPECT_EQ(mDevice->CreateDepthStencilSurface(width, height, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                     nullptr),
                  D3D_OK);
        auto* data = new ImageResource(texture, depth, width, height);
        Add(id, data, "brel.screen");
        return data;
    }

    // The log line that binding surface as render target (or as depth surface) writes.
    std::string TargetLine(IDirect3DSurface9* surface)
    {
        IDirect3DSurface9* saved = nullptr;
        mDevice->GetRenderTarget(0, &saved);
        mDevice->SetRenderTarget(0, surface);
        const std::string line = RecordingDevice::From(mDevice)->Calls().back();
        mDevice->SetRenderTarget(0, saved);
        saved->Release();
        return line;
    }
    std::string DepthLine(IDirect3DSurface9* surface)
    {
        IDirect3DSurface9* saved = nullptr;
        mDevice->GetDepthStencilSurface(&saved);
        mDevice->SetDepthStencilSurface(surface);
        const std::string line = RecordingDevice::From(mDevice)->Calls().back();
        mDevice->SetDepthStencilSurface(saved);
        if (saved)
            saved->Release();
        return line;
    }

    // One frame of effect; returns its calls.
    const std::vector<std::string>& Record(Core::Effect& effect)
    {
        effect.Eval(0.5f, 0.02f);
        RecordingDevice::From(mDevice)->ClearCalls();
        effect.BeginFrame(0.5f, 0.02f);
        effect.EndFrame(0.5f, 0.02f);
        mCalls = RecordingDevice::From(mDevice)->Calls();
        return mCalls;
    }
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& call : mCalls)
            n += call.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    long Find(const std::string& text, size_t from = 0) const
    {
        for (size_t i = from; i < mCalls.size(); ++i)
            if (mCalls[i] == text)
                return long(i);
        return -1;
    }
    // The render-target and depth lines in order.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> out;
        for (const std::string& call : mCalls)
            if (call.rfind("SetRenderTarget(", 0) == 0 || call.rfind("SetDepthStencilSurface(", 0) == 0)
                out.push_back(call);
        return out;
    }

    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    Core::ResourceManager mResources;
    std::vector<std::string> mCalls;
};

TEST_F(SmearRecorded, BlurDrawsEveryTapInEveryPassThroughItsShader)
{
    // Rows: kernel width, height, quads drawn.
    const struct {
        const char* width;
        const char* height;
        size_t quads;
    } cases[] = {{"3", "3", 9}, {"2", "4", 8}, {"1", "1", 1}, {"0", "3", 0}, {"3", "-1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        int nestedFrames = 0;
        RenderBlurImage blur;
        blur.AddEffect(new CountingEffect(&nestedFrames));
        blur.GetProperties()->FindProperty("image")->SetValues("1");
        blur.GetProperties()->FindProperty("KernelWidth")->SetValues(c.width);
        blur.GetProperties()->FindProperty("KernelHeight")->SetValues(c.height);
        ASSERT_TRUE(blur.Initialise());
        ASSERT_NE(RenderBlurImage::GetSharedShader(), nullptr);
        ASSERT_NE(RenderBlurImage::GetSharedShader()->GetEffect(), nullptr) << "the blur effect text compiles";
        Record(blur);
        EXPECT_EQ(Count("DrawPrimitiveUP(6, 2, 28)"), c.quads);
        EXPECT_EQ(nestedFrames, 1);
        if (c.quads == 0) {
            EXPECT_EQ(Count("SetPixelShader("), 0u);
            continue;
        }
        const long draw = Find("DrawPrimitiveUP(6, 2, 28)");
        // Vertex format, blend mode 6, the effect's pixel shader, all before the first quad.
        for (const char* call : {"SetFVF(0x1c2)", "SetRenderState(27, 1)", "SetRenderState(19, 5)",
                                 "SetRenderState(20, 2)", "SetRenderState(171, 1)", "SetTextureStageState(0, 4, 2)"}) {
            const long at = Find(call);
            EXPECT_GE(at, 0) << call;
            EXPECT_LT(at, draw) << call;
        }
        std::string lastShader;
        for (long i = 0; i < draw; ++i)
            if (mCalls[size_t(i)].rfind("SetPixelShader(", 0) == 0)
                lastShader = mCalls[size_t(i)];
        EXPECT_FALSE(lastShader.empty());
        EXPECT_NE(lastShader, "SetPixelShader(#0)");
        EXPECT_EQ(mCalls.back().rfind("SetTexture(0, #0)", 0), 0u) << mCalls.back();
    }
}

TEST_F(SmearRecorded, QuadCountsOfAScriptAreBounded)
{
    // A script's kernel or quad count becomes draw calls: huge values are cut, not obeyed.
    {
        RenderBlurImage blur;
        blur.GetProperties()->FindProperty("image")->SetValues("1");
        blur.GetProperties()->FindProperty("KernelWidth")->SetValues("1000000");
        blur.GetProperties()->FindProperty("KernelHeight")->SetValues("2");
        ASSERT_TRUE(blur.Initialise());
        Record(blur);
        EXPECT_EQ(Count("DrawPrimitiveUP(6, 2, 28)"), size_t(RenderBlurImage::MaxKernelSize) * 2);
    }
    // Rows: "numblurs", quads drawn.
    const struct {
        const char* count;
        size_t quads;
    } cases[] = {{"0", 0}, {"-3", 0}, {"1", 1}, {"10", 10}, {"2000000000", RenderRadialBlurImage::MaxBlurCount}};
    for (const auto& c : cases) {
        RenderRadialBlurImage blur;
        blur.GetProperties()->FindProperty("image")->SetValues("1");
        blur.GetProperties()->FindProperty("numblurs")->SetValues(c.count);
        Record(blur);
        EXPECT_EQ(Count("DrawPrimitiveUP(6, 2, 24)"), c.quads) << c.count;
        if (c.quads > 0) {
            EXPECT_EQ(mCalls.back(), "SetTexture(0, #0)");
        }
    }
}

// A count past its bound is cut to the bound, which then sets every step: the taps still run
// from -jitter towards +jitter (one step short, as with any kernel) and the chain from the start
// towards the end. Two frames give one log line. Rows: effect, property, value, the line, the
// quads drawn, then the first and last of a run of quads: index, centre component (0 x, 1 y)
// and its expected place (x before the aspect; the radial blur's mirror included).
TEST_F(SmearRecorded, CountsPastTheirBoundsKeepTheirSpanAndAreLoggedOnce)
{
    const auto blur = [] { return std::unique_ptr<Core::Effect>(new RenderBlurImage); };
    const auto radial = [] { return std::unique_ptr<Core::Effect>(new RenderRadialBlurImage); };
    const float last64 = -1 + 63 * (2.0f / 64), last4096 = -4095.0f / 4096;
    const struct {
        std::function<std::unique_ptr<Core::Effect>()> make;
        const char* id;
        const char* property;
        const char* value;
        const char* line;
        size_t quads;
        size_t first, last;
        int axis;
        float firstAt, lastAt;
    } cases[] = {
        {blur, "brel.renderblurimage", "KernelWidth", "100",
         "Effect brel.renderblurimage: \"KernelWidth\" 100 is more than 64; 64 is used\n", 64 * 3, 0, 63, 0, -1,
         last64},
        {blur, "brel.renderblurimage", "KernelHeight", "2000000000",
         "Effect brel.renderblurimage: \"KernelHeight\" 2000000000 is more than 64; 64 is used\n", 3 * 64, 0,
         63 * 3, 1, -1, last64},
        {radial, "brel.renderradialblurimage", "numblurs", "5000",
         "Effect brel.renderradialblurimage: \"numblurs\" 5000 is more than 4096; 4096 is used\n", 4096, 0, 4095,
         0, 0, last4096},
    };
    const float aspect = 64.0f / 48.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value);
        Core::Test::CapturedLog log;
        std::unique_ptr<Core::Effect> effect = c.make();
        effect->SetId(c.id);
        effect->GetProperties()->FindProperty("image")->SetValues("1");
        if (Core::Property* end = effect->GetProperties()->FindProperty("endposition"))
            end->SetValues("1,0");
        effect->GetProperties()->FindProperty(c.property)->SetValues(c.value);
        ASSERT_TRUE(effect->Initialise());
        Record(*effect);
        const auto& drawn = RecordingDevice::From(mDevice)->DrawnVertices();
        ASSERT_EQ(drawn.size(), c.quads);
        const auto centre = [&](size_t i) {
            const float* v = reinterpret_cast<const float*>(drawn[i].data());
            const size_t stride = drawn[i].size() / 4 / sizeof(float);
            const float mid = (v[c.axis] + v[2 * stride + c.axis]) * 0.5f;
            return c.axis == 0 ? mid / aspect : mid;
        };
        EXPECT_NEAR(centre(c.first), c.firstAt, 1e-4f);
        EXPECT_NEAR(centre(c.last), c.lastAt, 1e-4f);
        Record(*effect);
        EXPECT_EQ(log.Body(), c.line);
    }
    // Rows of the overburn, the lines and the grid: the count that comes out, and the line.
    {
        Core::Test::CapturedLog log;
        AddScreen(2, 16, 16);
        AddScreen(3, 16, 16);
        RenderOverburnImage overburn;
        overburn.SetId("brel.renderoverburnimage");
        overburn.GetProperties()->FindProperty("image1")->SetValues("2");
        overburn.GetProperties()->FindProperty("image2")->SetValues("3");
        overburn.GetProperties()->FindProperty("iterations")->SetValues("1000");
        ASSERT_TRUE(overburn.Initialise());
        Record(overburn);
        EXPECT_EQ(Count("Clear("), 1u + RenderOverburnImage::MaxIterations) << "the picture's copy and the passes";
        Record(overburn);
        EXPECT_EQ(log.Body(), "Effect brel.renderoverburnimage: \"iterations\" 1000 is more than 256; 256 is used\n");
    }
    // The lines and the grid cut what Initialise makes; a second Initialise logs nothing more.
    // Rows: effect, id, property, value, the count made, its bound, the line.
    const struct {
        std::function<std::unique_ptr<Core::Effect>()> make;
        const char* id;
        const char* property;
        const char* value;
        std::function<int(Core::Effect&)> count;
        int bound;
        const char* line;
    } made[] = {
        {[] { return std::unique_ptr<Core::Effect>(new RenderLines); }, "brel.renderlines", "numlines", "65537",
         [](Core::Effect& e) { return int(static_cast<RenderLines&>(e).GetLineCount()); }, RenderLines::MaxLineCount,
         "Effect brel.renderlines: \"numlines\" 65537 is more than 65536; 65536 is used\n"},
        {[] { return std::unique_ptr<Core::Effect>(new RenderGrid); }, "brel.rendergrid", "SubDivide", "600,3",
         [](Core::Effect& e) { return static_cast<RenderGrid&>(e).GetGridColumns(); }, RenderGrid::MaxSubdivision,
         "Effect brel.rendergrid: \"SubDivide\" columns 600 is more than 512; 512 is used\n"},
        {[] { return std::unique_ptr<Core::Effect>(new RenderGrid); }, "brel.rendergrid", "SubDivide", "3,700",
         [](Core::Effect& e) { return static_cast<RenderGrid&>(e).GetGridRows(); }, RenderGrid::MaxSubdivision,
         "Effect brel.rendergrid: \"SubDivide\" rows 700 is more than 512; 512 is used\n"},
        // Both components cut: one line for each, naming it.
        {[] { return std::unique_ptr<Core::Effect>(new RenderGrid); }, "brel.rendergrid", "SubDivide", "600,600",
         [](Core::Effect& e) { return static_cast<RenderGrid&>(e).GetGridRows(); }, RenderGrid::MaxSubdivision,
         "Effect brel.rendergrid: \"SubDivide\" columns 600 is more than 512; 512 is used\n"
         "Effect brel.rendergrid: \"SubDivide\" rows 600 is more than 512; 512 is used\n"},
    };
    for (const auto& c : made) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value);
        Core::Test::CapturedLog log;
        std::unique_ptr<Core::Effect> effect = c.make();
        effect->SetId(c.id);
        effect->GetProperties()->FindProperty(c.property)->SetValues(c.value);
        ASSERT_TRUE(effect->Initialise());
        ASSERT_TRUE(effect->Initialise());
        EXPECT_EQ(c.count(*effect), c.bound);
        EXPECT_EQ(log.Body(), c.line);
    }
}

// Without an image the blur still begins its shader, runs the pass (its pixel shader is set) and
// ends it (the effect's saved pixel shader comes back), and draws no quad.
TEST_F(SmearRecorded, BlurWithoutAnImageRunsTheShaderAndDrawsNothing)
{
    RenderBlurImage blur;
    blur.GetProperties()->FindProperty("image")->SetValues("9");
    ASSERT_TRUE(blur.Initialise());
    Record(blur);
    EXPECT_EQ(Count("DrawPrimitiveUP"), 0u);
    long pass = -1;
    for (size_t i = 0; i < mCalls.size() && pass < 0; ++i)
        if (mCalls[i].rfind("SetPixelShader(", 0) == 0 && mCalls[i] != "SetPixelShader(#0)")
            pass = long(i);
    ASSERT_GE(pass, 0) << "the shader's pass never began";
    const long restored = Find("SetPixelShader(#0)", size_t(pass));
    EXPECT_GT(restored, pass) << "the shader never ended";
    EXPECT_EQ(mCalls.back(), "SetTexture(0, #0)");
}

// The drawn blur quads of a 3 x 3 gaussian kernel (weight 0.1, gaussianweight 0.05, jitter 1):
// rows of alphas 0.1, 0.1333, 0.1333 / 0.1333, 0.1667, 0.1667 (twice), and centres at offsets
// -1, -1/3, 1/3 along each axis (x scaled by the aspect), never at +1.
TEST_F(SmearRecorded, BlurTapsAreDrawnWithTheirOffsetsAndAlphas)
{
    RenderBlurImage blur;
    blur.GetProperties()->FindProperty("image")->SetValues("1");
    blur.GetProperties()->FindProperty("gaussian")->SetValues("1");
    ASSERT_TRUE(blur.Initialise());
    Record(blur);
    const auto& drawn = RecordingDevice::From(mDevice)->DrawnVertices();
    ASSERT_EQ(drawn.size(), 9u);
    const float aspect = 64.0f / 48.0f, third = 1.0f / 3.0f;
    const float alphas[3][3] = {{0.1f, 0.4f / 3, 0.4f / 3}, {0.4f / 3, 0.5f / 3, 0.5f / 3}, {0.4f / 3, 0.5f / 3, 0.5f / 3}};
    const float offsets[3] = {-1, -third, third};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
            ASSERT_EQ(drawn[size_t(r * 3 + c)].size(), 4 * sizeof(BlurVertex));
            BlurVertex quad[4];
            std::memcpy(quad, drawn[size_t(r * 3 + c)].data(), sizeof quad);
            EXPECT_NEAR(float(quad[0].color >> 24) / 255.0f, alphas[r][c], 0.6f / 255);
            EXPECT_NEAR((quad[0].x + quad[2].x) * 0.5f, aspect * offsets[c], 1e-5f);
            EXPECT_NEAR((quad[0].y + quad[2].y) * 0.5f, offsets[r], 1e-5f);
        }
    }
}

// The radial blur's quads lie i / n of the way from the start to the end values: with four, the
// last at three quarters; "numblurs" 1 draws one quad at the start values.
TEST_F(SmearRecorded, RadialBlurQuadsStopOneStepShortOfTheEndValues)
{
    // Rows: "numblurs", then per quad its centre x (before the aspect and the camera's mirror)
    // and alpha.
    const struct {
        const char* count;
        std::vector<std::pair<float, float>> quads;
    } cases[] = {
        {"4", {{0, 0.5f}, {0.1f, 0.4f}, {0.2f, 0.3f}, {0.3f, 0.2f}}},
        {"1", {{0, 0.5f}}},
    };
    const float aspect = 64.0f / 48.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        RenderRadialBlurImage blur;
        blur.GetProperties()->FindProperty("image")->SetValues("1");
        blur.GetProperties()->FindProperty("numblurs")->SetValues(c.count);
        blur.GetProperties()->FindProperty("endposition")->SetValues("0.4,0");
        blur.GetProperties()->FindProperty("startcolor")->SetValues("1,1,1,0.5");
        blur.GetProperties()->FindProperty("endcolor")->SetValues("1,1,1,0.1");
        Record(blur);
        const auto& drawn = RecordingDevice::From(mDevice)->DrawnVertices();
        ASSERT_EQ(drawn.size(), c.quads.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            ASSERT_EQ(drawn[i].size(), 4 * sizeof(LitVertex));
            LitVertex quad[4];
            std::memcpy(quad, drawn[i].data(), sizeof quad);
            EXPECT_NEAR((quad[0].x + quad[2].x) * 0.5f, -aspect * c.quads[i].first, 1e-5f) << i;
            EXPECT_NEAR(float(quad[0].color >> 24) / 255.0f, c.quads[i].second, 0.6f / 255) << i;
        }
    }
}

TEST_F(SmearRecorded, SharedShadersAndTheWaveTextureGoWithTheLastInstance)
{
    {
        auto first = std::make_unique<RenderBlurImage>();
        auto second = std::make_unique<RenderBlurImage>();
        ASSERT_TRUE(first->Initialise());
        ASSERT_TRUE(second->Initialise());
        Vaskelorn::Shader* shared = RenderBlurImage::GetSharedShader();
        ASSERT_NE(shared, nullptr);
        first.reset();
        EXPECT_EQ(RenderBlurImage::GetSharedShader(), shared);
        second.reset();
        EXPECT_EQ(RenderBlurImage::GetSharedShader(), nullptr);
    }
    {
        auto first = std::make_unique<AlphaCrossfade>();
        auto second = std::make_unique<AlphaCrossfade>();
        ASSERT_TRUE(first->Initialise());
        ASSERT_TRUE(second->Initialise());
        Vaskelorn::Shader* shared = AlphaCrossfade::GetSharedShader();
        ASSERT_NE(shared, nullptr);
        ASSERT_NE(shared->GetEffect(), nullptr) << "the crossfade effect text compiles";
        first.reset();
        EXPECT_EQ(AlphaCrossfade::GetSharedShader(), shared);
        second.reset();
        EXPECT_EQ(AlphaCrossfade::GetSharedShader(), nullptr);
    }
    {
        const size_t before = RecordingDevice::From(mDevice)->ObjectCount();
        auto first = std::make_unique<RenderWaveImage>();
        auto second = std::make_unique<RenderWaveImage>();
        ASSERT_TRUE(first->Initialise());
        ASSERT_TRUE(second->Initialise());
        IDirect3DTexture9* wave = RenderWaveImage::GetWaveTexture();
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(RecordingDevice::From(mDevice)->ObjectCount(), before + 1);
        D3DSURFACE_DESC desc;
        wave->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, D3DFMT_V8U8);
        EXPECT_EQ(desc.Width, 256u);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        EXPECT_EQ(wave->GetLevelCount(), 1u);
        first.reset();
        EXPECT_EQ(RenderWaveImage::GetWaveTexture(), wave);
        second.reset();
        EXPECT_EQ(RenderWaveImage::GetWaveTexture(), nullptr);
        EXPECT_EQ(RecordingDevice::From(mDevice)->ObjectCount(), before);
    }
}

// Every call of a wave frame in order: with an image, the bump matrix, the wave texture on stage 0
// and the image on stage 1, the stages' operations (no texture transform and no sampler state),
// the quad's render states, camera and vertex format, the draw and the unbinding of stage 0;
// without one, stage 0 off. Neither a pixel nor a vertex shader is set.
TEST_F(SmearRecorded, WaveSetsExactlyItsStagesStatesAndCamera)
{
    const auto stage = [](int s, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
        return "SetTextureStageState(" + std::to_string(s) + ", " + std::to_string(int(type)) + ", " +
               std::to_string(value) + ")";
    };
    const auto render = [](D3DRENDERSTATETYPE state, DWORD value) {
        return "SetRenderState(" + std::to_string(int(state)) + ", " + std::to_string(value) + ")";
    };
    DWORD bump;
    const float strength = 0.01f;
    std::memcpy(&bump, &strength, sizeof bump);
    const std::vector<std::string> quad = {
        render(D3DRS_CLIPPING, TRUE), render(D3DRS_LIGHTING, FALSE), render(D3DRS_SHADEMODE, D3DSHADE_FLAT),
        render(D3DRS_FOGENABLE, FALSE), render(D3DRS_CULLMODE, D3DCULL_NONE), render(D3DRS_ZENABLE, FALSE),
        render(D3DRS_ZFUNC, D3DCMP_ALWAYS), render(D3DRS_ZWRITEENABLE, FALSE), render(D3DRS_STENCILENABLE, FALSE),
        render(D3DRS_ALPHABLENDENABLE, FALSE), "SetTransform(256, ", "SetTransform(2, ", "SetTransform(3, ",
        "SetFVF(0x242)", "DrawPrimitiveUP(6, 2, 32)", "SetTexture(0, #0)"};

    RenderWaveImage wave;
    wave.GetProperties()->FindProperty("image")->SetValues("1");
    ASSERT_TRUE(wave.Initialise());
    // The log lines of binding the wave texture and the image.
    const auto bound = [&](DWORD s, IDirect3DBaseTexture9* texture) {
        mDevice->SetTexture(s, texture);
        const std::string line = RecordingDevice::From(mDevice)->Calls().back();
        mDevice->SetTexture(s, nullptr);
        return line;
    };
    const std::string waveTexture = bound(0, RenderWaveImage::GetWaveTexture());
    const std::string image =
        bound(1, static_cast<ImageResource*>(mResources.FindResourceA(1)->GetResourceData())->GetTexture());
    std::vector<std::string> textured = {
        stage(0, D3DTSS_BUMPENVMAT00, bump), stage(0, D3DTSS_BUMPENVMAT01, 0), stage(0, D3DTSS_BUMPENVMAT10, 0),
        stage(0, D3DTSS_BUMPENVMAT11, bump), waveTexture, image,
        stage(0, D3DTSS_TEXCOORDINDEX, 0), stage(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP),
        stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE), stage(0, D3DTSS_COLORARG2, D3DTA_CURRENT),
        stage(1, D3DTSS_TEXCOORDINDEX, 1), stage(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1),
        stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE), stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT),
        stage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE), stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE),
        stage(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE), stage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE),
        stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE), stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE)};
    std::vector<std::string> plain = {"SetTexture(0, #0)", stage(0, D3DTSS_COLOROP, D3DTOP_DISABLE),
                                      stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE)};
    for (auto* list : {&textured, &plain})
        list->insert(list->end(), quad.begin(), quad.end());

    // Rows: image id, the calls (a transform by its prefix).
    const struct {
        const char* image;
        const std::vector<std::string>* calls;
    } cases[] = {{"1", &textured}, {"9", &plain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        wave.GetProperties()->FindProperty("image")->SetValues(c.image);
        Record(wave);
        ASSERT_EQ(mCalls.size(), c.calls->size());
        for (size_t i = 0; i < mCalls.size(); ++i)
            EXPECT_EQ(mCalls[i].compare(0, (*c.calls)[i].size(), (*c.calls)[i]), 0)
                << i << ": " << mCalls[i] << ", expected " << (*c.calls)[i];
    }
}

TEST_F(SmearRecorded, CrossfadeDrawsOnlyWithBothImages)
{
    // Rows: image, alpha image, quads drawn.
    const struct {
        const char* image;
        const char* alpha;
        size_t quads;
    } cases[] = {{"1", "1", 1}, {"1", "9", 0}, {"9", "1", 0}};
    for (const auto& c : cases) {
        AlphaCrossfade fade;
        fade.GetProperties()->FindProperty("image")->SetValues(c.image);
        fade.GetProperties()->FindProperty("alphaimage")->SetValues(c.alpha);
        ASSERT_TRUE(fade.Initialise());
        Record(fade);
        EXPECT_EQ(Count("DrawPrimitiveUP(6, 2, 32)"), c.quads) << c.image << " " << c.alpha;
    }
}

TEST_F(SmearRecorded, OverburnSwitchesBetweenItsScreensWithTheirOwnDepthSurfaces)
{
    ImageResource* image1 = AddScreen(2, 32, 32);
    ImageResource* image2 = AddScreen(3, 32, 32);
    IDirect3DSurface9* frameTarget = nullptr;
    IDirect3DSurface9* frameDepth = nullptr;
    mDevice->GetRenderTarget(0, &frameTarget);
    mDevice->GetDepthStencilSurface(&frameDepth);
    const std::string frame = TargetLine(frameTarget), frameZ = DepthLine(frameDepth);
    const std::string one = TargetLine(image1->GetRenderTargetSurface()), oneZ = DepthLine(image1->GetDepthSurface());
    const std::string two = TargetLine(image2->GetRenderTargetSurface()), twoZ = DepthLine(image2->GetDepthSurface());

    // The nested effects draw into image2; image1 receives image2 times "sub"; then each pass
    // draws into the other screen with that screen's depth surface; an odd count copies the
    // last pass back into image1; the frame's surfaces come back at the end.
    const std::vector<std::string> start = {two, twoZ, frame, frameZ, one, oneZ, frame, frameZ};
    std::vector<std::string> four = start, five = start;
    for (int s = 0; s < 4; ++s)
        for (const std::string& line : s % 2 == 0 ? std::vector<std::string>{two, twoZ} : std::vector<std::string>{one, oneZ})
            four.push_back(line);
    five = four;
    for (const std::string& line : {two, twoZ, one, oneZ})
        five.push_back(line);
    for (auto* list : {&four, &five}) {
        list->push_back(frame);
        list->push_back(frameZ);
    }

    // Rows: iterations, the expected target sequence, full-target quads (first quad, 5 taps per
    // pass, the copy).
    const struct {
        const char* iterations;
        const std::vector<std::string>* targets;
        size_t quads;
    } cases[] = {{"4", &four, 1 + 4 * 5}, {"5", &five, 1 + 5 * 5 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("iterations ") + c.iterations);
        const unsigned targetRefs = image1->GetRenderTargetSurface()->AddRef() - 1;
        image1->GetRenderTargetSurface()->Release();
        const unsigned frameRefs = frameTarget->AddRef() - 1;
        frameTarget->Release();
        const unsigned depthRefs = frameDepth->AddRef() - 1;
        frameDepth->Release();

        int nestedFrames = 0;
        RenderOverburnImage overburn;
        overburn.AddEffect(new CountingEffect(&nestedFrames));
        overburn.GetProperties()->FindProperty("image1")->SetValues("2");
        overburn.GetProperties()->FindProperty("image2")->SetValues("3");
        overburn.GetProperties()->FindProperty("iterations")->SetValues(c.iterations);
        ASSERT_TRUE(overburn.Initialise());
        Record(overburn);
        EXPECT_EQ(nestedFrames, 1);
        EXPECT_EQ(Targets(), *c.targets);
        EXPECT_EQ(Count("DrawPrimitiveUP(6, 2, 28)"), c.quads);
        EXPECT_EQ(Count("Clear(0, 0x1, 0x00000000"), size_t(1 + std::atoi(c.iterations)));

        // Every reference taken during the frame was given back.
        EXPECT_EQ(image1->GetRenderTargetSurface()->AddRef() - 1, targetRefs);
        image1->GetRenderTargetSurface()->Release();
        EXPECT_EQ(frameTarget->AddRef() - 1, frameRefs);
        frameTarget->Release();
        EXPECT_EQ(frameDepth->AddRef() - 1, depthRefs);
        frameDepth->Release();
    }
    frameTarget->Release();
    frameDepth->Release();
}

// "brel.setscreen" binds the screen with its own depth surface while its nested effects draw,
// and at its end gives the frame back both its render target and its depth surface, taking no
// reference away.
TEST_F(SmearRecorded, SetScreenGivesBackTheFramesTargetAndDepthSurface)
{
    ImageResource* screen = AddScreen(2, 32, 32);
    IDirect3DSurface9* frameTarget = nullptr;
    IDirect3DSurface9* frameDepth = nullptr;
    mDevice->GetRenderTarget(0, &frameTarget);
    mDevice->GetDepthStencilSurface(&frameDepth);
    ASSERT_NE(frameDepth, nullptr);
    const unsigned depthRefs = frameDepth->AddRef() - 1;
    frameDepth->Release();
    const std::vector<std::string> expected = {TargetLine(screen->GetRenderTargetSurface()),
                                               DepthLine(screen->GetDepthSurface()), TargetLine(frameTarget),
                                               DepthLine(frameDepth)};
    int nestedFrames = 0;
    SetScreen set;
    set.AddEffect(new CountingEffect(&nestedFrames));
    set.GetProperties()->FindProperty("screen")->SetValues("2");
    Record(set);
    EXPECT_EQ(nestedFrames, 1);
    EXPECT_EQ(Targets(), expected);
    IDirect3DSurface9* depthAfter = nullptr;
    mDevice->GetDepthStencilSurface(&depthAfter);
    EXPECT_EQ(depthAfter, frameDepth);
    if (depthAfter != nullptr)
        depthAfter->Release();
    EXPECT_EQ(frameDepth->AddRef() - 1, depthRefs);
    frameDepth->Release();
    frameTarget->Release();
    frameDepth->Release();
}

// "brel.clearscreen" passes its flags, colour, "zvalue" and "stencilvalue" to one Clear: a
// depth-only clear (2) names neither colour nor stencil, and the depth value is the script's.
TEST_F(SmearRecorded, ClearScreenClearsWhatClearOpNamesToItsValues)
{
    // Rows: "clearop", "zvalue", the call.
    const struct {
        const char* op;
        const char* z;
        const char* call;
    } cases[] = {
        {"7", "1", "Clear(0, 0x7, 0x40ff8000, 1, 3)"},
        {"2", "0.25", "Clear(0, 0x2, 0x40ff8000, 0.25, 3)"},
        {"3", "0", "Clear(0, 0x3, 0x40ff8000, 0, 3)"},
    };
    for (const auto& c : cases) {
        ClearScreen clear;
        clear.GetProperties()->FindProperty("color")->SetValues("1,0.5,0,0.25");
        clear.GetProperties()->FindProperty("stencilvalue")->SetValues("3");
        clear.GetProperties()->FindProperty("clearop")->SetValues(c.op);
        clear.GetProperties()->FindProperty("zvalue")->SetValues(c.z);
        Record(clear);
        EXPECT_EQ(mCalls, std::vector<std::string>{c.call});
    }
}

// A screen of more than one level asks for a linear filter for its generated levels; a screen of
// one level, or of a whole chain ("nummipmaps" 0), does not set it.
TEST_F(SmearRecorded, ScreensOfSeveralLevelsFilterTheirGeneratedLevelsLinearly)
{
    // Rows: "nummipmaps", whether the filter is set.
    const struct {
        const char* levels;
        bool set;
    } cases[] = {{"1", false}, {"0", false}, {"2", true}, {"5", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        CreateScreen screen;
        screen.GetProperties()->FindProperty("width")->SetValues("32");
        screen.GetProperties()->FindProperty("height")->SetValues("32");
        screen.GetProperties()->FindProperty("nummipmaps")->SetValues(c.levels);
        RecordingDevice::From(mDevice)->ClearCalls();
        ASSERT_TRUE(screen.Import());
        mCalls = RecordingDevice::From(mDevice)->Calls();
        auto* data = static_cast<ImageResource*>(screen.GetResourceData());
        ASSERT_NE(data, nullptr);
        std::string call;
        for (const std::string& line : mCalls)
            if (line.rfind("SetAutoGenFilterType(", 0) == 0)
                call = line;
        EXPECT_EQ(Count("SetAutoGenFilterType("), c.set ? 1u : 0u);
        if (c.set) {
            EXPECT_EQ(call.substr(call.rfind(", ")), ", 2)") << call; // D3DTEXF_LINEAR
            EXPECT_EQ(data->GetTexture()->GetAutoGenFilterType(), D3DTEXF_LINEAR);
        }
    }
}

TEST_F(SmearRecorded, OverburnWithoutTwoScreensOnlyRunsTheNestedEffects)
{
    AddScreen(2, 16, 16);
    // Rows: image1, image2 ("1" is an imported image, not a screen; "9" names nothing).
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"2", "9"}, {"9", "2"}, {"2", "2"}, {"2", "1"}, {"0", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + ", " + c.second);
        int nestedFrames = 0;
        RenderOverburnImage overburn;
        overburn.AddEffect(new CountingEffect(&nestedFrames));
        overburn.GetProperties()->FindProperty("image1")->SetValues(c.first);
        overburn.GetProperties()->FindProperty("image2")->SetValues(c.second);
        Record(overburn);
        EXPECT_EQ(nestedFrames, 1);
        EXPECT_TRUE(Targets().empty());
        EXPECT_EQ(Count("DrawPrimitiveUP"), 0u);
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
