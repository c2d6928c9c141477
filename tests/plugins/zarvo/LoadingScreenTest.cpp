// The loading screen: OnStartup loads data/credits/loading.png (and fails without it); every
// progress report and the end of loading draw the image over the whole target, upright, on
// llvmpipe at 4:3 and 16:9; on the recording device, the states and calls of that frame.
#include "tests/core/base/TempFolder.h"
#include "core/application/PluginFactory.h"
#include "core/base/File.h"
#include "core/base/Rar.h"
#include "core/device/RenderDevice.h"
#include "platform/gpu/RecordingDevice.h"
#include "plugins/zarvo/LoadingScreen.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tests/core/rar/RarFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace Kestrivane::ZarvoFx::Test {
namespace {

namespace fs = std::filesystem;
using Core::Test::WriteImage;

constexpr uint32_t Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF;

// A 32 x 32 image of four 16 x 16 blocks: red top-left, green top-right, blue bottom-left,
// white bottom-right.
bool WriteQuadrantImage(const std::string& path)
{
    constexpr unsigned Size = 32;
    std::vector<unsigned char> rgba;
    for (unsigned y = 0; y < Size; ++y)
        for (unsigned x = 0; x < Size; ++x) {
            const uint32_t c = y < Size / 2 ? (x < Size / 2 ? Red : Green) : (x < Size / 2 ? Blue : White);
            rgba.insert(rgba.end(), {(unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c, 255});
        }
    fs::create_directories(fs::path(path).parent_path());
    return WriteImage(path, Size, Size, rgba, IL_PNG);
}

::testing::AssertionResult RgbNear(uint32_t actual, uint32_t expected, int tolerance = 4)
{
    for (int shift : {16, 8, 0}) {
        if (std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance) {
            char text[80];
            std::snprintf(text, sizeof text, "got %08X, expected %08X", unsigned(actual), unsigned(expected));
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// A render device of the given kind and size, the show's folder as working directory, and
// Zarvo.fx through the core's loader.
class LoadingScreenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        mRenderDevice.Close();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        if (!mOldFolder.empty())
            fs::current_path(mOldFolder);
    }

    void Open(Platform::GpuDeviceKind kind, unsigned width, unsigned height, bool withImage)
    {
        Platform::GpuSetDeviceKind(kind);
        Core::RenderMode mode;
        mode.Width = int(width);
        mode.Height = int(height);
        ASSERT_TRUE(mRenderDevice.Open(mode, "Loading screen", nullptr));
        mDevice = mRenderDevice.GetDirect3DDevice();
        if (withImage) {
            ASSERT_TRUE(WriteQuadrantImage(mFolder.Path("data/credits/loading.png")));
        }
        mOldFolder = fs::current_path().string();
        fs::current_path(mFolder.Path(""));
        ASSERT_NE(mFactory.GetOnStartup(), nullptr);
        ASSERT_NE(mFactory.GetOnProgress(), nullptr);
        ASSERT_NE(mFactory.GetOnProgressDone(), nullptr);
    }

    // The frame the last Present showed, as ARGB, rows top first.
    std::vector<uint32_t> Presented(unsigned width, unsigned height)
    {
        std::vector<uint32_t> pixels;
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr),
                  D3D_OK);
        if (surface == nullptr)
            return pixels;
        D3DLOCKED_RECT locked;
        if (mDevice->GetFrontBufferData(0, surface) == D3D_OK && surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            pixels.resize(size_t(width) * height);
            for (unsigned y = 0; y < height; ++y)
                std::memcpy(&pixels[size_t(y) * width], static_cast<const BYTE*>(locked.pBits) + size_t(y) * locked.Pitch,
                            width * 4);
            surface->UnlockRect();
        }
        surface->Release();
        return pixels;
    }

    TempFolder mFolder;
    std::string mOldFolder;
    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    Core::PluginFactory mFactory{KESTRIVANE_OUTPUT_DIR "/Zarvo.fx"};
};

TEST_F(LoadingScreenTest, StartUpNeedsTheLoadingImage)
{
    ASSERT_NO_FATAL_FAILURE(Open(Platform::GpuDeviceKind_OpenGL, 64, 48, false));
    EXPECT_FALSE(mFactory.GetOnStartup()(nullptr));
    EXPECT_EQ(GetLoadingTexture(), nullptr);
    // Without its image the loading screen still draws (black) and presents.
    mFactory.GetOnProgress()(0.5f);

    ASSERT_TRUE(WriteQuadrantImage(mFolder.Path("DATA/Credits/Loading.PNG"))); // found ignoring case
    EXPECT_TRUE(mFactory.GetOnStartup()(nullptr));
    EXPECT_NE(GetLoadingTexture(), nullptr);
}

// A show packed into its player: the image comes from the installed archive (named there in
// another case, with Windows separators), not from the disk.
TEST_F(LoadingScreenTest, TheImageComesFromTheInstalledArchive)
{
    ASSERT_NO_FATAL_FAILURE(Open(Platform::GpuDeviceKind_OpenGL, 64, 48, false));
    ASSERT_TRUE(WriteQuadrantImage(mFolder.Path("made/loading.png")));
    mFolder.Write("media.rar", RarFixture::MakeArchive({RarFixture::Stored("Data\\Credits\\LOADING.png",
                                                                           mFolder.ReadAll("made/loading.png"))}));
    auto* archive = new Core::Rar;
    ASSERT_TRUE(archive->Open(mFolder.Path("media.rar").c_str(), nullptr, 0));
    Core::File::SetArchive(archive);
    const bool started = mFactory.GetOnStartup()(nullptr);
    Core::File::SetArchive(nullptr);
    EXPECT_TRUE(started);
    EXPECT_NE(GetLoadingTexture(), nullptr);
}

// Rows: target width and height (4:3 and 16:9).
class LoadingScreenPixels : public LoadingScreenTest, public ::testing::WithParamInterface<std::pair<unsigned, unsigned>> {};

TEST_P(LoadingScreenPixels, TheImageFillsTheTargetUprightInEveryReport)
{
    const unsigned width = GetParam().first, height = GetParam().second;
    ASSERT_NO_FATAL_FAILURE(Open(Platform::GpuDeviceKind_OpenGL, width, height, true));
    ASSERT_TRUE(mFactory.GetOnStartup()(nullptr));
    mFactory.GetOnProgress()(0.25f);
    const std::vector<uint32_t> frame = Presented(width, height);
    ASSERT_EQ(frame.size(), size_t(width) * height);
    auto at = [&](unsigned x, unsigned y) { return frame[size_t(y) * width + x]; };

    // Each quadrant in its place, up to one pixel from the target's edges (the edge pixels blend
    // with the texture's other side) and two from the middle lines.
    const unsigned w = width, h = height, mx = width / 2, my = height / 2;
    const struct {
        unsigned x0, y0, x1, y1;
        uint32_t colour;
    } quadrants[] = {
        {1, 1, mx - 2, my - 2, Red},
        {mx + 2, 1, w - 2, my - 2, Green},
        {1, my + 2, mx - 2, h - 2, Blue},
        {mx + 2, my + 2, w - 2, h - 2, White},
    };
    for (const auto& q : quadrants)
        for (unsigned y = q.y0; y <= q.y1; ++y)
            for (unsigned x = q.x0; x <= q.x1; ++x)
                ASSERT_TRUE(RgbNear(at(x, y), q.colour)) << x << ", " << y;
    // Nothing of the black clear colour shows anywhere: the image reaches every edge.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            ASSERT_GT(std::max({(at(x, y) >> 16) & 0xFF, (at(x, y) >> 8) & 0xFF, at(x, y) & 0xFF}), 0x40u) << x << ", " << y;

    // The end of loading shows the same frame, and so does a later report.
    mFactory.GetOnProgressDone()();
    EXPECT_EQ(Presented(width, height), frame);
    mFactory.GetOnProgress()(0.9f);
    EXPECT_EQ(Presented(width, height), frame);
}

INSTANTIATE_TEST_SUITE_P(Aspects, LoadingScreenPixels,
                         ::testing::Values(std::make_pair(64u, 48u), std::make_pair(128u, 72u)));

TEST_F(LoadingScreenTest, RecordedFrameSetsItsStatesBeforeTheQuadAndPresents)
{
    ASSERT_NO_FATAL_FAILURE(Open(Platform::GpuDeviceKind_Recording, 64, 48, true));
    ASSERT_TRUE(mFactory.GetOnStartup()(nullptr));
    Platform::RecordingDevice* recorder = Platform::RecordingDevice::From(mDevice);
    ASSERT_NE(recorder, nullptr);
    recorder->ClearCalls();
    mFactory.GetOnProgress()(0.5f);
    const std::vector<std::string> calls = recorder->Calls();

    const long clear = recorder->Find("Clear(0, 0x1, 0x00000000, 1, 0)");
    const long begin = recorder->Find("BeginScene()");
    const long draw = recorder->Find("DrawPrimitiveUP(6, 2, 24)");
    const long end = recorder->Find("EndScene()");
    const long present = recorder->Find("Present()");
    ASSERT_GE(clear, 0);
    EXPECT_LT(clear, begin);
    EXPECT_LT(begin, draw);
    EXPECT_LT(draw, end);
    EXPECT_LT(end, present);
    EXPECT_EQ(recorder->Count("DrawPrimitive"), 1u);

    // Stage 0 the texture alone, no alpha, linear filters; stage 1 off; the quad's render states;
    // the vertex format; all before the draw.
    const char* before[] = {
        "SetTextureStageState(0, 11, 0)",  // texture coordinates 0
        "SetTextureStageState(0, 24, 0)",  // no texture transform
        "SetTextureStageState(0, 1, 2)",   // colour: select argument 1
        "SetTextureStageState(0, 2, 2)",   // ... the texture
        "SetTextureStageState(0, 4, 1)",   // alpha disabled
        "SetSamplerState(0, 5, 2)",        // linear magnification
        "SetSamplerState(0, 6, 2)",        // ... minification
        "SetSamplerState(0, 7, 2)",        // ... mip filter
        "SetTextureStageState(1, 1, 1)",   // stage 1 colour off
        "SetTextureStageState(1, 4, 1)",   // ... alpha off
        "SetTexture(1, #0)",
        "SetRenderState(136, 1)",          // clipping
        "SetRenderState(137, 0)",          // lighting
        "SetRenderState(9, 1)",            // flat shading
        "SetRenderState(28, 0)",           // fog
        "SetRenderState(22, 1)",           // no culling
        "SetRenderState(7, 0)",            // z off
        "SetRenderState(23, 8)",           // z always
        "SetRenderState(14, 0)",           // no z writes
        "SetRenderState(52, 0)",           // no stencil
        "SetRenderState(27, 0)",           // no blending
        "SetPixelShader(#0)",
        "SetFVF(0x142)",
    };
    for (const char* call : before) {
        const long at = recorder->Find(call, size_t(begin));
        EXPECT_GE(at, begin) << call;
        EXPECT_LT(at, draw) << call;
    }
    // A texture is bound for the draw and none is left on stage 0 afterwards.
    long bound = -1;
    for (long i = begin; i < draw; ++i)
        if (calls[size_t(i)].rfind("SetTexture(0, #", 0) == 0 && calls[size_t(i)] != "SetTexture(0, #0)")
            bound = i;
    EXPECT_GE(bound, 0);
    EXPECT_GE(recorder->Find("SetTexture(0, #0)", size_t(draw)), draw);
    EXPECT_LT(recorder->Find("SetTexture(0, #0)", size_t(draw)), end);
    // World, view and projection.
    for (const char* prefix : {"SetTransform(256, [", "SetTransform(2, [", "SetTransform(3, ["}) {
        bool found = false;
        for (long i = begin; i < draw; ++i)
            found = found || calls[size_t(i)].rfind(prefix, 0) == 0;
        EXPECT_TRUE(found) << prefix;
    }
}

} // namespace
} // namespace Kestrivane::ZarvoFx::Test
