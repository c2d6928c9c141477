// The blur, radial blur, overburn, crossfade and wave effects on llvmpipe: frames of generated
// images drawn into the 64 x 64 back buffer (or into screens), read back and compared with a
// tolerance.
#include "tests/plugins/brel/BrelTestSupport.h"

#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/MaskEffects.h"
#include "plugins/brel/ScreenEffects.h"

#include <algorithm>
#include <memory>

namespace Kestrivane::BrelFx::Test {
namespace {

constexpr uint32_t Black = 0xFF000000, White = 0xFFFFFFFF, Red = 0xFFFF0000, Blue = 0xFF0000FF;

class SmearEffects : public BrelRenderTest {
protected:
    // A size x size image, black with a white square of side size / 4 in the middle.
    void AddSquareImage(unsigned id, unsigned size = 16)
    {
        std::vector<uint32_t> pixels(size * size, Black);
        for (unsigned y = size * 3 / 8; y < size * 5 / 8; ++y)
            for (unsigned x = size * 3 / 8; x < size * 5 / 8; ++x)
                pixels[y * size + x] = White;
        AddImage(id, size, size, pixels);
    }
    void AddSolidImage(unsigned id, uint32_t argb) { AddImage(id, 4, 4, std::vector<uint32_t>(16, argb)); }
    // A render-target screen resource.
    ImageResource* AddScreen(unsigned id, unsigned width, unsigned height)
    {
        auto* screen = new CreateScreen;
        Set(*screen, "width", std::to_string(width).c_str());
        Set(*screen, "height", std::to_string(height).c_str());
        EXPECT_TRUE(screen->Import());
        screen->SetResourceId(id);
        mResources.AddResource(screen);
        return static_cast<ImageResource*>(screen->GetResourceData());
    }
    static void Set(Core::Plugin& plugin, const char* property, const char* value)
    {
        Core::Property* p = plugin.GetProperties()->FindProperty(property);
        ASSERT_NE(p, nullptr) << property;
        p->SetValues(value);
    }
    // Level 0 of a screen as ARGB, row 0 at the top.
    std::vector<uint32_t> ReadScreen(ImageResource* screen)
    {
        D3DSURFACE_DESC desc;
        screen->GetRenderTargetSurface()->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(mDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                       nullptr),
                  D3D_OK);
        EXPECT_EQ(mDevice->GetRenderTargetData(screen->GetRenderTargetSurface(), copy), D3D_OK);
        D3DLOCKED_RECT locked;
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch,
                        desc.Width * 4);
        copy->UnlockRect();
        copy->Release();
        return pixels;
    }
    // An overburn whose nested effects clear image2 and draw the image `image` into it.
    std::unique_ptr<RenderOverburnImage> MakeOverburn(const char* image)
    {
        auto overburn = std::make_unique<RenderOverburnImage>();
        Set(*overburn, "image1", "2");
        Set(*overburn, "image2", "3");
        auto* clear = new ClearScreen;
        Set(*clear, "color", "0,0,0,1");
        auto* picture = new RenderImage;
        Set(*picture, "image", image);
        overburn->AddEffect(clear);
        overburn->AddEffect(picture);
        EXPECT_TRUE(overburn->Initialise());
        return overburn;
    }
    static int Red8(uint32_t argb) { return Unpack(argb).r; }
};

// Blur ------------------------------------------------------------------------------------------

TEST_F(SmearEffects, BlurThresholdOfOneIsBlack)
{
    AddSquareImage(1);
    RenderBlurImage blur;
    Set(blur, "image", "1");
    Set(blur, "sub", "1");
    Set(blur, "blendmode", "0"); // the shader's colour as it is
    Set(blur, "jitterx", "0.05");
    Set(blur, "jittery", "0.05");
    ASSERT_TRUE(blur.Initialise());
    const auto pixels = Frame({&blur}, 0xFF808080);
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Black));
    EXPECT_TRUE(RgbNear(At(pixels, 8, 8), Black));
}

TEST_F(SmearEffects, BlurGlowLiesAroundTheMeanOfItsTaps)
{
    AddSquareImage(1);
    RenderBlurImage blur;
    Set(blur, "image", "1");
    Set(blur, "sub", "0");
    Set(blur, "mul", "1");
    // Taps at -3, -1 and +1 pixels of the 64 x 64 target along each axis (-jitter, -jitter / 3,
    // jitter / 3 with jitter 3 / 32 of the half height): their mean lies one pixel off the
    // square's centre, to the right and upwards.
    Set(blur, "jitterx", "0.09375");
    Set(blur, "jittery", "0.09375");
    ASSERT_TRUE(blur.Initialise());
    const auto pixels = Frame({&blur});
    // The square spans pixels 24 ... 39: inside it all nine taps of weight 0.1 add up.
    EXPECT_TRUE(RgbNear(At(pixels, 33, 31), Argb(230, 230, 230), 4));
    // The glow is the same on both sides of column 33 and of row 31 (the square's centre lies on
    // pixel 32, 32: Direct3D's pixel centres lie half a pixel off GL's), and not of 32.
    for (unsigned k = 0; k < 14; ++k) {
        EXPECT_TRUE(RgbNear(At(pixels, 33 - k, 31), At(pixels, 33 + k, 31), 6)) << "x " << k;
        EXPECT_TRUE(RgbNear(At(pixels, 33, 31 - k), At(pixels, 33, 31 + k), 6)) << "y " << k;
    }
    EXPECT_FALSE(RgbNear(At(pixels, 32 - 9, 31), At(pixels, 32 + 9, 31), 20)) << "not centred on column 32";
    EXPECT_FALSE(RgbNear(At(pixels, 33, 32 - 9), At(pixels, 33, 32 + 9), 20)) << "not centred on row 32";
    EXPECT_TRUE(RgbNear(At(pixels, 4, 4), Black));
}

// Radial blur -----------------------------------------------------------------------------------

TEST_F(SmearEffects, ZoomBlurStopsOneStepShortOfTheEndScale)
{
    AddSolidImage(1, White);
    RenderRadialBlurImage blur;
    Set(blur, "image", "1");
    Set(blur, "numblurs", "4");
    Set(blur, "startscale", "0.25,0.25");
    Set(blur, "endscale", "0.5,0.5");
    Set(blur, "startcolor", "1,1,1,1");
    Set(blur, "endcolor", "0.5,0.5,0.5,1");
    Set(blur, "blendmode", "0");
    const auto pixels = Frame({&blur});
    // The last of four quads lies three quarters of the way: scale 0.4375 (pixels 18 ... 45) in
    // the colour 0.625; the first (drawn first, so underneath) spans 24 ... 39. Nothing reaches
    // the end scale's 16 ... 47.
    EXPECT_TRUE(RgbNear(At(pixels, 19, 32), Argb(159, 159, 159), 4));
    EXPECT_TRUE(RgbNear(At(pixels, 44, 19), Argb(159, 159, 159), 4));
    EXPECT_TRUE(RgbNear(At(pixels, 16, 32), Black));
    EXPECT_TRUE(RgbNear(At(pixels, 32, 47), Black));
}

// Overburn --------------------------------------------------------------------------------------

TEST_F(SmearEffects, OverburnGlowsWithItsDefaultsAndInModesZeroAndOne)
{
    AddSquareImage(1, 64);
    ImageResource* image1 = AddScreen(2, 64, 64);
    AddScreen(3, 64, 64);
    // Rows: blend mode of the first quad (the default first).
    for (const char* mode : {"6", "1", "0"}) {
        SCOPED_TRACE(std::string("blendmode ") + mode);
        auto overburn = MakeOverburn("1");
        Set(*overburn, "blendmode", mode);
        Frame({overburn.get()});
        const auto glow = ReadScreen(image1);
        auto at = [&](unsigned x, unsigned y) { return glow[y * 64 + x]; };
        // The square (24 ... 39) saturates; the glow spreads past its edges and fades out.
        EXPECT_TRUE(RgbNear(at(32, 32), White, 4));
        EXPECT_GT(Red8(at(21, 32)), 40);
        EXPECT_GT(Red8(at(42, 32)), 40);
        EXPECT_GT(Red8(at(32, 21)), 40);
        EXPECT_GT(Red8(at(21, 32)), Red8(at(17, 32)));
        EXPECT_TRUE(RgbNear(at(4, 4), Black));
        EXPECT_TRUE(RgbNear(at(60, 60), Black));
    }
}

TEST_F(SmearEffects, OverburnIsShownByAnImageEffect)
{
    AddSquareImage(1, 64);
    AddScreen(2, 64, 64);
    AddScreen(3, 64, 64);
    auto overburn = MakeOverburn("1");
    RenderImage show;
    Set(show, "image", "2");
    const auto pixels = Frame({overburn.get(), &show}, 0xFF202020);
    // The square (24 ... 39) glows past both edges. Every full-screen copy, blur pass and the
    // showing quad sample half a texel up and left of their pixels, as Direct3D 9 places pixel
    // centres, so the glow lies a few pixels right of and below the square.
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), White, 4));
    EXPECT_GT(Red8(At(pixels, 22, 32)), 40);
    EXPECT_GT(Red8(At(pixels, 47, 32)), 40);
    EXPECT_TRUE(RgbNear(At(pixels, 4, 4), Black, 4));
}

TEST_F(SmearEffects, OverburnFillsScreensTallerThanTheFrame)
{
    AddSolidImage(1, 0xFF808080);
    ImageResource* image1 = AddScreen(2, 64, 128);
    AddScreen(3, 64, 128);
    auto overburn = MakeOverburn("1");
    Set(*overburn, "iterations", "1");
    Set(*overburn, "blurintensity", "0.5");
    Frame({overburn.get()});
    const auto glow = ReadScreen(image1);
    // 128 x 0.3 = 38; one pass of the kernel (1 + 4 x 0.5) x 0.5 = 1.5: 58, on every row.
    for (unsigned y : {8u, 60u, 70u, 120u})
        EXPECT_TRUE(RgbNear(glow[y * 64 + 32], Argb(58, 58, 58), 5)) << "row " << y;
}

// Crossfade -------------------------------------------------------------------------------------

TEST_F(SmearEffects, CrossfadeTakesItsAlphaFromTheMaskPlusTheFade)
{
    AddSolidImage(1, Red);
    AddSolidImage(4, 0xFF000000);  // mask red 0
    AddSolidImage(5, 0xFF800000);  // mask red 0.5
    // Rows: mask, fade, blend mode, expected colour over blue.
    const struct {
        const char* mask;
        const char* fade;
        const char* mode;
        uint32_t expected;
    } cases[] = {
        {"4", "1", "0", Red},                   // opaque
        {"4", "-1", "0", Blue},                 // invisible
        {"5", "0", "0", Argb(128, 0, 127)},     // half, blended although mode 0 does not blend
        {"5", "0", "1", Argb(128, 0, 127)},     // the effect's own blend states hold
        {"5", "0.25", "0", Argb(192, 0, 63)},
    };
    for (const auto& c : cases) {
        AlphaCrossfade fade;
        Set(fade, "image", "1");
        Set(fade, "alphaimage", c.mask);
        Set(fade, "fade", c.fade);
        Set(fade, "blendmode", c.mode);
        ASSERT_TRUE(fade.Initialise());
        const auto pixels = Frame({&fade}, Blue);
        EXPECT_TRUE(RgbNear(At(pixels, 32, 32), c.expected, 4)) << c.mask << " " << c.fade << " " << c.mode;
        EXPECT_TRUE(RgbNear(At(pixels, 5, 58), c.expected, 4)) << c.mask << " " << c.fade << " " << c.mode;
    }
}

TEST_F(SmearEffects, CrossfadeMaskSpansTheQuadWhateverTheUvRect)
{
    AddSolidImage(1, Red);
    // A mask whose red grows from 0 on the left to 255 on the right.
    std::vector<uint32_t> gradient(16);
    for (unsigned i = 0; i < 16; ++i)
        gradient[i] = Argb(int(i * 17), 0, 0);
    AddImage(4, 16, 1, gradient);
    for (const char* uvrect : {"0,0,1,1", "0,0,0.5,0.5"}) {
        AlphaCrossfade fade;
        Set(fade, "image", "1");
        Set(fade, "alphaimage", "4");
        Set(fade, "uvrect", uvrect);
        ASSERT_TRUE(fade.Initialise());
        const auto pixels = Frame({&fade}, Blue);
        int last = -1;
        for (unsigned x : {8u, 24u, 40u, 56u}) {
            const int red = Red8(At(pixels, x, 32));
            EXPECT_GT(red, last) << uvrect << " x " << x;
            last = red;
        }
        // Mid-way the mask is half red.
        EXPECT_NEAR(Red8(At(pixels, 32, 32)), 129, 10) << uvrect;
        EXPECT_LT(Red8(At(pixels, 2, 32)), 20) << uvrect;
        EXPECT_GT(Red8(At(pixels, 61, 32)), 235) << uvrect;
    }
}

// Wave ------------------------------------------------------------------------------------------

TEST_F(SmearEffects, WaveMovesStripesByAtMostTheBumpScaleAndTakesAlphaFromTheColour)
{
    // Vertical stripes 8 texels wide over a 64 x 64 image: texel for pixel.
    std::vector<uint32_t> stripes(64 * 64);
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 64; ++x)
            stripes[y * 64 + x] = (x / 8) % 2 == 0 ? White : Black;
    AddImage(1, 64, 64, stripes);
    RenderImage plain;
    Set(plain, "image", "1");
    const auto still = Frame({&plain});

    RenderWaveImage wave;
    Set(wave, "image", "1");
    Set(wave, "color", "0,0,0,1"); // colour channels are not used
    ASSERT_TRUE(wave.Initialise());
    // The wave sets no sampler state: it samples with the filters that were set before it. The
    // image moves by at most 0.005 of its width (0.32 pixels): away from the stripe edges the
    // pixels stay as they were; at the edges, filtered linearly, they mix by up to a third, and
    // sampled by point they differ from the linear frame.
    std::vector<uint32_t> frames[2];
    for (const D3DTEXTUREFILTERTYPE filter : {D3DTEXF_LINEAR, D3DTEXF_POINT}) {
        SCOPED_TRACE(filter == D3DTEXF_LINEAR ? "linear" : "point");
        for (DWORD sampler = 0; sampler < 2; ++sampler)
            for (D3DSAMPLERSTATETYPE state : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
                mDevice->SetSamplerState(sampler, state, filter);
        const auto waved = Frame({&wave});
        int moved = 0;
        for (unsigned y = 2; y < 62; ++y)
            for (unsigned x = 2; x < 62; ++x) {
                const int d = std::abs(Red8(At(waved, x, y)) - Red8(At(still, x, y)));
                const bool edge = x % 8 == 0 || x % 8 == 7;
                if (!edge) {
                    EXPECT_LE(d, 6) << x << "," << y;
                } else if (filter == D3DTEXF_LINEAR) {
                    EXPECT_LE(d, 0.005 * 64 * 255 + 12) << x << "," << y;
                }
                moved += d > 20;
            }
        EXPECT_GT(moved, 50) << "the waves moved the stripes' edges";
        frames[filter == D3DTEXF_LINEAR ? 0 : 1] = waved;
    }
    int filtered = 0;
    for (size_t i = 0; i < frames[0].size(); ++i)
        filtered += std::abs(Red8(frames[0][i]) - Red8(frames[1][i])) > 20;
    EXPECT_GT(filtered, 50) << "the filters set before the wave decide its sampling";

    // Alpha from the colour under alpha blending.
    Set(wave, "color", "1,1,1,0.5");
    Set(wave, "blendmode", "4");
    const auto half = Frame({&wave});
    EXPECT_TRUE(RgbNear(At(half, 4, 32), Argb(128, 128, 128), 4));
    EXPECT_TRUE(RgbNear(At(half, 12, 32), Black, 4));
}

// Device loss -----------------------------------------------------------------------------------

TEST_F(SmearEffects, EveryEffectDrawsAfterADeviceReset)
{
    AddSolidImage(1, White);
    AddSolidImage(4, 0xFF000000);
    AddScreen(2, 64, 64);
    AddScreen(3, 64, 64);
    RenderBlurImage blur;
    Set(blur, "image", "1");
    Set(blur, "sub", "0");
    Set(blur, "mul", "1");
    Set(blur, "blendmode", "0");
    Set(blur, "jitterx", "0.01");
    Set(blur, "jittery", "0.01");
    RenderRadialBlurImage radial;
    Set(radial, "image", "1");
    Set(radial, "blendmode", "1");
    AlphaCrossfade fade;
    Set(fade, "image", "1");
    Set(fade, "alphaimage", "4");
    Set(fade, "fade", "1");
    RenderWaveImage wave;
    Set(wave, "image", "1");
    auto overburn = MakeOverburn("1");
    RenderImage show;
    Set(show, "image", "2");
    Core::Effect* all[] = {&blur, &radial, &fade, &wave, overburn.get(), &show};
    for (Core::Effect* effect : all)
        ASSERT_TRUE(effect->Initialise());
    Frame({&blur, &radial, &fade, &wave, overburn.get(), &show});

    D3DPRESENT_PARAMETERS params = spRenderDevice->GetPresentParams();
    Platform::GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    mResources.OnLostDeviceBegin();
    for (Core::Effect* effect : all)
        effect->OnLostDeviceBegin();
    ASSERT_TRUE(spRenderDevice->Reset(&params));
    ASSERT_TRUE(mResources.OnLostDeviceEnd());
    for (Core::Effect* effect : all)
        ASSERT_TRUE(effect->OnLostDeviceEnd());

    // Each effect alone over a grey background.
    const struct {
        Core::Effect* effect;
        Core::Effect* second;
        uint32_t centre;
    } cases[] = {
        {&blur, nullptr, White}, {&radial, nullptr, White}, {&fade, nullptr, White},
        {&wave, nullptr, White}, {overburn.get(), &show, White},
    };
    for (const auto& c : cases) {
        const auto pixels = c.second ? Frame({c.effect, c.second}, 0xFF404040) : Frame({c.effect}, 0xFF404040);
        EXPECT_TRUE(RgbNear(At(pixels, 32, 32), c.centre, 6)) << c.effect->GetDesc();
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
