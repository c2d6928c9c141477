// End to end: the bundled demo show plays offscreen at 160 x 120 through the application and
// the plug-in library it loads; frames at known times are compared with stored references
// (made by DemoReferences) with a tolerance for the rasteriser's rounding.
#include "tests/plugins/brel/DemoPlayback.h"
#include "tests/plugins/brel/BrelTestSupport.h"

#include <IL/il.h>

#include <cmath>

namespace Kestrivane::BrelFx::Test {
namespace {

// A PNG as ARGB, row 0 at the top; empty when it does not load.
std::vector<uint32_t> LoadReference(const std::string& path, unsigned* width, unsigned* height)
{
    ilInit();
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    std::vector<uint32_t> pixels;
    if (ilLoadImage(path.c_str()) == IL_TRUE && ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE) {
        *width = unsigned(ilGetInteger(IL_IMAGE_WIDTH));
        *height = unsigned(ilGetInteger(IL_IMAGE_HEIGHT));
        pixels.resize(size_t(*width) * *height);
        std::memcpy(pixels.data(), ilGetData(), pixels.size() * 4);
    }
    ilDeleteImages(1, &image);
    return pixels;
}

TEST(DemoShow, PlaysAndMatchesItsReferenceFrames)
{
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    DemoPlayback playback;
    ASSERT_TRUE(playback.Start(DemoPlayback::Width, DemoPlayback::Height));
    // Every effect of the show was created: eighteen layers, none of their effects dropped; the
    // scenes and the skies are among the resources.
    ASSERT_EQ(playback.GetApplication()->GetLayerManager()->GetLayerCount(), 18u);
    EXPECT_EQ(playback.GetApplication()->GetResourceManager()->GetResourceCount(), 19u);
    // Loading reads nothing back from GL: static buffers are written into their storage and
    // mipmaps are built from the decoder's pixels.
    IDirect3DDevice9* device = playback.GetApplication()->GetDirect3DDevice();
    const Platform::GpuDeviceCounters loaded = Platform::GpuGetCounters(device);
    EXPECT_EQ(loaded.BufferReadBacks, 0u);
    EXPECT_EQ(loaded.TextureReadBacks, 0u);

    for (float time : DemoPlayback::CheckTimes) {
        playback.PlayTo(time);
        unsigned width = 0, height = 0, refWidth = 0, refHeight = 0;
        const auto frame = playback.ReadFrame(&width, &height);
        const std::string name = DemoPlayback::ReferenceName(time);
        const auto reference = LoadReference(KESTRIVANE_TEST_SOURCE_DIR "/plugins/brel/demo/" + name, &refWidth, &refHeight);
        ASSERT_FALSE(reference.empty()) << name;
        ASSERT_EQ(refWidth, width) << name;
        ASSERT_EQ(refHeight, height) << name;
        // A pixel may differ by 24 per channel (filtering and rounding of the rasteriser); at most
        // one in a hundred may differ more, and the mean difference stays below 2.
        size_t far = 0;
        double sum = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            const Rgba a = Unpack(frame[i]), b = Unpack(reference[i]);
            const int d[3] = {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)};
            sum += d[0] + d[1] + d[2];
            if (std::max({d[0], d[1], d[2]}) > 24)
                ++far;
        }
        EXPECT_LE(far, frame.size() / 100) << name;
        EXPECT_LT(sum / (3.0 * double(frame.size())), 2.0) << name;
        // The frame is not empty: the show covers the target from its first frame on.
        const auto dark = std::count_if(frame.begin(), frame.end(), [](uint32_t c) { return (c & 0xFFFFFF) == 0; });
        EXPECT_LT(size_t(dark), frame.size() / 2) << name;
    }
    // No frame reads a buffer or texture back. The only buffer access on the CPU while playing
    // is the first frame with shadows (41 s): the shadow volumes of the cube and the floor read
    // their index and vertex buffers once, through mapped storage.
    const Platform::GpuDeviceCounters played = Platform::GpuGetCounters(device);
    EXPECT_EQ(played.BufferReadBacks, 0u);
    EXPECT_EQ(played.TextureReadBacks, loaded.TextureReadBacks);
    EXPECT_LE(played.BufferMaps - loaded.BufferMaps, 4u);
    // Every picture went to the GPU while the show loaded: no frame uploads a texture level.
    EXPECT_GT(loaded.TextureUploads, 0u);
    EXPECT_EQ(played.TextureUploads, loaded.TextureUploads);
    EXPECT_GT(played.DrawCalls, loaded.DrawCalls);
}

// The images the show adds to the picture (blend mode 1) are black where they show nothing, so
// that no lighter box appears around them.
TEST(DemoShow, AddedImagesAreBlackAroundTheirShapes)
{
    for (const char* name : {"logo.jpg"}) {
        unsigned width = 0, height = 0;
        const auto pixels = LoadReference(std::string(KESTRIVANE_OUTPUT_DIR) + "/data/" + name, &width, &height);
        ASSERT_FALSE(pixels.empty()) << name;
        int brightest = 0;
        for (unsigned x = 0; x < width; ++x)
            for (unsigned y : {0u, height - 1}) {
                const Rgba c = Unpack(pixels[size_t(y) * width + x]);
                brightest = std::max({brightest, c.r, c.g, c.b});
            }
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x : {0u, width - 1}) {
                const Rgba c = Unpack(pixels[size_t(y) * width + x]);
                brightest = std::max({brightest, c.r, c.g, c.b});
            }
        EXPECT_LE(brightest, 3) << name; // JPEG's rounding only
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
