// The sine scroller on llvmpipe: a row of flat square letters on a standing sine wave, drawn
// unlit, lit by the effect's light and fogged, read back at the letters' centres and between them.
#include "plugins/brel/Scroller.h"
#include "tests/plugins/brel/BrelTestSupport.h"
#include "tools/scrollerletters/LetterObjects.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Kestrivane::BrelFx::Test {
namespace {

class ScrollerPixels : public BrelRenderTest {
protected:
    // The default camera: at z = -5 looking along +z, 60 degrees high, aspect 1.33.
    static constexpr float CameraDistance = 5.0f;
    static constexpr float HalfHeight = CameraDistance * 0.57735027f; // tan(30 degrees), at z = 0
    static constexpr float Aspect = 1.33f;
    // Letters: flat squares 0.8 wide and 0.9 high; with the 0.1 gap the row's pitch is 0.9.
    static constexpr float LetterSize = 0.9f;
    static constexpr float StartX = -2.0f;
    static constexpr int Letters = 5;
    static constexpr float Pi = 3.14159265f;

    void SetUp() override
    {
        BrelRenderTest::SetUp();
        char pattern[] = "/tmp/kestrivane-scroller-pixels-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        mFolder = made;
        // A flat white square from x 0 to 0.8, y -0.45 to 0.45: centred on the row's line.
        const std::string letter = mFolder + "/square.lwo";
        std::ofstream(letter, std::ios::binary)
            << ScrollerLetters::BoxObject({{0, -LetterSize / 2, -0.02f, LetterSize - 0.1f, LetterSize / 2, 0.02f}});
        mDescription = mFolder + "/scroller.xml";
        std::ofstream(mDescription) << "<d><char ascii=\"35\" file=\"" << letter << "\"/></d>";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
        BrelRenderTest::TearDown();
    }

    // Five letters "#" from x = -2 at a pitch of 0.9, y = sin(k * pi / 2): 0, 1, 0, -1, 0.
    void MakeRow(Scroller& scroller)
    {
        Set(scroller, "ScrollDescFile", mDescription.c_str());
        Set(scroller, "Text", "#");
        Set(scroller, "NumItems", "5");
        Set(scroller, "StartX", "-2");
        Set(scroller, "EndX", "-100");
        Set(scroller, "YRange", "1");
        Set(scroller, "YDiff", "1.5707963");
        ASSERT_TRUE(scroller.Initialise());
        ASSERT_EQ(scroller.GetItems().size(), size_t(Letters));
        ASSERT_NEAR(scroller.GetGlyph('#').width, 0.9f, 1e-5f);
    }

    std::vector<uint32_t> Draw(Scroller& scroller, uint32_t background)
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
        mDevice->BeginScene();
        scroller.Eval(0, 0);
        scroller.BeginFrame(0, 0);
        scroller.EndFrame(0, 0);
        mDevice->EndScene();
        return ReadBack();
    }

    // The pixel of a point on the plane z = 0.
    static unsigned PixelX(float x) { return unsigned((x / (HalfHeight * Aspect) + 1.0f) * 0.5f * Width); }
    static unsigned PixelY(float y) { return unsigned((1.0f - y / HalfHeight) * 0.5f * Height); }

    // Centre of letter k on the wave, and the same x on the other side of the row's line.
    static float CentreX(int k) { return StartX + 0.9f * float(k) + 0.4f; }
    static float WaveY(int k) { return std::sin(float(k) * Pi / 2); }

    std::string mFolder, mDescription;
};

TEST_F(ScrollerPixels, LettersSitOnTheSineWave)
{
    Scroller scroller;
    MakeRow(scroller);
    const auto pixels = Draw(scroller, 0xFF000000);
    const uint32_t letter = At(pixels, PixelX(CentreX(0)), PixelY(WaveY(0)));
    EXPECT_GT(Unpack(letter).r + Unpack(letter).g + Unpack(letter).b, 3 * 128) << std::hex << letter;
    for (int k = 0; k < Letters; ++k) {
        const unsigned x = PixelX(CentreX(k));
        EXPECT_TRUE(RgbNear(At(pixels, x, PixelY(WaveY(k))), letter, 8)) << "letter " << k;
        // Half a unit beyond the square's edges above and below: background.
        EXPECT_TRUE(RgbNear(At(pixels, x, PixelY(WaveY(k) + 0.95f)), 0xFF000000, 8)) << "above " << k;
        EXPECT_TRUE(RgbNear(At(pixels, x, PixelY(WaveY(k) - 0.95f)), 0xFF000000, 8)) << "below " << k;
    }
}

TEST_F(ScrollerPixels, LightScalesTheLettersAndFogCoversThem)
{
    Scroller plain;
    MakeRow(plain);
    const auto unlit = Draw(plain, 0xFF000000);
    const Rgba base = Unpack(At(unlit, PixelX(CentreX(2)), PixelY(0)));

    // A directional light along +z (facing the letters' fronts), diffuse grey 0.5 and no
    // ambient: the fronts at half the unlit colour; diffuse 0 leaves them black.
    Scroller lit;
    MakeRow(lit);
    Set(lit, "Lighting", "1");
    Set(lit, "LightType", "1");
    Set(lit, "LightDiffuse", "0.5,0.5,0.5,1");
    const auto half = Draw(lit, 0xFF000000);
    EXPECT_TRUE(RgbNear(At(half, PixelX(CentreX(2)), PixelY(0)), Argb(base.r / 2, base.g / 2, base.b / 2), 10));
    Set(lit, "LightDiffuse", "0,0,0,1");
    const auto dark = Draw(lit, 0xFF404040);
    EXPECT_TRUE(RgbNear(At(dark, PixelX(CentreX(2)), PixelY(0)), 0xFF000000, 8));
    EXPECT_TRUE(RgbNear(At(dark, PixelX(CentreX(2)), PixelY(0.95f)), 0xFF404040, 8));

    // Fog ending before the letters (they lie about 5 units away): the letters take the fog
    // colour, the background stays.
    Scroller fogged;
    MakeRow(fogged);
    Set(fogged, "Fog", "1");
    Set(fogged, "FogNear", "0");
    Set(fogged, "FogFar", "1");
    Set(fogged, "FogColor", "1,0,0,1");
    const auto red = Draw(fogged, 0xFF000040);
    for (int k = 0; k < Letters; ++k)
        EXPECT_TRUE(RgbNear(At(red, PixelX(CentreX(k)), PixelY(WaveY(k))), 0xFFFF0000, 8)) << "letter " << k;
    EXPECT_TRUE(RgbNear(At(red, PixelX(CentreX(1)), PixelY(0)), 0xFF000040, 8));
    // Fog far beyond them leaves them as unlit.
    Set(fogged, "FogNear", "100");
    Set(fogged, "FogFar", "200");
    const auto clear = Draw(fogged, 0xFF000000);
    EXPECT_TRUE(RgbNear(At(clear, PixelX(CentreX(2)), PixelY(0)), Argb(base.r, base.g, base.b), 8));
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
