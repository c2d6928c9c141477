// The console font: colour conversion, the font description, the device calls of Print on the
// recording device, release and rebuild around a reset, the text limit, and real frames on the
// OpenGL device read back (lines, line breaks, wrapping at the screen's edge).
#include "core/device/ConsoleFont.h"
#include "core/device/RenderDevice.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/gpu/font/D3dxFont.h"
#include "tests/core/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Kestrivane::Core::AppTests {
namespace {

using namespace Kestrivane::Platform;

TEST(ConsoleFontColourTest, ComponentsBecomeBytesClampedAndRounded)
{
    const struct {
        float component;
        uint32_t byte;
    } rows[] = {{0.5f, 128}, {1.2f, 255}, {-0.1f, 0}, {0.0f, 0}, {1.0f, 255}, {0.25f, 64}, {0.999f, 255}, {NAN, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(ConsoleFont::ComponentToByte(row.component), row.byte) << row.component;
    EXPECT_EQ(ConsoleFont::ToArgb(D3DXCOLOR(1, 0.5f, 0, 0.25f)), 0x40FF8000u);
}

TEST(ConsoleFontTest, WithoutARenderDeviceNoFontIsMade)
{
    ConsoleFont font;
    EXPECT_FALSE(font.Create("DejaVu Sans"));
    EXPECT_FALSE(font.HasFont());
    EXPECT_EQ(font.GetFaceName(), String("DejaVu Sans"));
    font.Print(0, 0, D3DXCOLOR(1, 1, 1, 1), "nothing %d", 1); // draws nothing, and does not fail
}

class ConsoleFontRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GpuSetDeviceKind(GpuDeviceKind_Recording);
        RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        ASSERT_TRUE(mDevice.Open(mode, "Console", nullptr));
    }
    void TearDown() override
    {
        mDevice.Close();
        GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    }
    RecordingDevice* Recorder() { return RecordingDevice::From(mDevice.GetDirect3DDevice()); }

    RenderDevice mDevice;
};

TEST_F(ConsoleFontRecordingTest, PrintTurnsOffLightingStencilBlendingAndFogThenDrawsTheText)
{
    ConsoleFont font;
    Recorder()->ClearCalls();
    font.Print(0.01f, 0.01f, D3DXCOLOR(1, 1, 1, 1), "no font yet");
    EXPECT_TRUE(Recorder()->Calls().empty());

    ASSERT_TRUE(font.Create("DejaVu Sans"));
    Recorder()->ClearCalls();
    font.Print(0.01f, 0.01f, D3DXCOLOR(1, 1, 1, 1), "AB");
    const long lighting = Recorder()->Find("SetRenderState(137, 0)");
    const long stencil = Recorder()->Find("SetRenderState(52, 0)", size_t(lighting));
    const long blend = Recorder()->Find("SetRenderState(27, 0)", size_t(stencil));
    const long fog = Recorder()->Find("SetRenderState(28, 0)", size_t(blend));
    const long draw = Recorder()->Find("DrawPrimitiveUP(4, 4, 28)", size_t(fog)); // two glyph quads
    EXPECT_NE(lighting, -1);
    EXPECT_NE(stencil, -1);
    EXPECT_NE(blend, -1);
    EXPECT_NE(fog, -1);
    EXPECT_NE(draw, -1);
    font.Print(0, 0, D3DXCOLOR(1, 1, 1, 1), nullptr); // no format: nothing
    EXPECT_EQ(Recorder()->Count("DrawPrimitiveUP"), 1u);
}

// Coordinates that are no fractions of the screen: NaN counts as 0, so the text is drawn where
// (0, 0) puts it; far-off values put every glyph off the screen.
TEST_F(ConsoleFontRecordingTest, NaNCoordinatesDrawAtTheCornerAndFarOnesOffTheScreen)
{
    ConsoleFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans"));
    auto drawn = [&](float x, float y) {
        Recorder()->ClearCalls();
        font.Print(x, y, D3DXCOLOR(1, 1, 1, 1), "AB");
        return Recorder()->DrawnVertices();
    };
    const auto corner = drawn(0.0f, 0.0f);
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_EQ(drawn(NAN, NAN), corner);
    for (const auto& [x, y] : {std::pair{-1e30f, 0.0f}, std::pair{0.0f, 1e30f}, std::pair{INFINITY, -INFINITY}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        for (const std::vector<BYTE>& vertices : drawn(x, y))
            for (size_t at = 0; at + 28 <= vertices.size(); at += 28) { // x, y, z, 1/w, colour, u, v
                float position[2];
                std::memcpy(position, vertices.data() + at, sizeof position);
                EXPECT_TRUE(position[0] < 0 || position[0] > 64 || position[1] < 0 || position[1] > 64)
                    << position[0] << ", " << position[1];
            }
    }
}

TEST_F(ConsoleFontRecordingTest, EveryFontIsThirteenPixelsBoldWithTheFaceCutToThirtyOneCharacters)
{
    ConsoleFont font;
    const std::string longName = "A Face Name Far Longer Than Thirty-One Characters";
    ASSERT_TRUE(font.Create(longName.c_str())); // not installed: a free face of the same size
    EXPECT_EQ(font.GetFaceName(), String(longName.c_str()));
    LOGFONTA description;
    ASSERT_EQ(font.GetFont()->GetLogFont(&description), D3D_OK);
    EXPECT_EQ(description.lfHeight, 13);
    EXPECT_EQ(description.lfWidth, 0);
    EXPECT_EQ(description.lfWeight, 700);
    EXPECT_EQ(description.lfItalic, 0);
    EXPECT_EQ(description.lfCharSet, 0);
    EXPECT_EQ(description.lfOutPrecision, 5);
    EXPECT_EQ(description.lfClipPrecision, 0);
    EXPECT_EQ(description.lfQuality, 1);
    EXPECT_EQ(description.lfPitchAndFamily, 0);
    EXPECT_EQ(std::string(description.lfFaceName), longName.substr(0, 31));
}

TEST_F(ConsoleFontRecordingTest, TheFontIsReleasedBeforeAResetAndMadeAgainWithTheSameFace)
{
    ConsoleFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans Mono"));
    font.OnLostDeviceBegin();
    EXPECT_FALSE(font.HasFont());
    Recorder()->ClearCalls();
    font.Print(0, 0, D3DXCOLOR(1, 1, 1, 1), "lost");
    EXPECT_EQ(Recorder()->Count("DrawPrimitiveUP"), 0u);
    D3DPRESENT_PARAMETERS params = mDevice.GetPresentParams();
    ASSERT_TRUE(mDevice.Reset(&params));
    ASSERT_TRUE(font.OnLostDeviceEnd());
    EXPECT_EQ(font.GetFaceName(), String("DejaVu Sans Mono"));
    font.Print(0, 0, D3DXCOLOR(1, 1, 1, 1), "back");
    EXPECT_EQ(Recorder()->Count("DrawPrimitiveUP"), 1u);
}

TEST_F(ConsoleFontRecordingTest, ALongTextIsCutToTheLimit)
{
    ConsoleFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans"));
    const std::string text(3000, 'x');
    Recorder()->ClearCalls();
    font.Print(0, 0, D3DXCOLOR(1, 1, 1, 1), "%s", text.c_str());
    // 1,023 glyphs of two triangles each (they wrap on the narrow screen, and all are drawn).
    EXPECT_TRUE(Recorder()->Contains("DrawPrimitiveUP(4, 2046, 28)"));
}

// The font stand-in underneath: sizes, measuring and line breaks (DT_CALCRECT draws nothing).
class D3dxFontTest : public ConsoleFontRecordingTest {
protected:
    ID3DXFont* Make(long height)
    {
        LOGFONTA description;
        description.lfHeight = height;
        std::strcpy(description.lfFaceName, "DejaVu Sans");
        ID3DXFont* font = nullptr;
        return SUCCEEDED(D3DXCreateFontIndirect(mDevice.GetDirect3DDevice(), &description, &font)) ? font : nullptr;
    }
    static RECT Measure(ID3DXFont* font, const char* text, long width, DWORD format = DT_WORDBREAK)
    {
        RECT rect{0, 0, width, 1000};
        font->DrawTextA(text, -1, &rect, format | DT_CALCRECT, 0xFFFFFFFF);
        return rect;
    }
};

TEST_F(D3dxFontTest, HeightsAreTakenWithoutTheirSignAndStopAtTheLargestGlyph)
{
    ID3DXFont* positive = Make(13);
    ID3DXFont* negative = Make(-13);
    ASSERT_NE(positive, nullptr);
    ASSERT_NE(negative, nullptr);
    EXPECT_EQ(Measure(positive, "Ag", 1000).bottom, Measure(negative, "Ag", 1000).bottom);
    positive->Release();
    negative->Release();
    // Heights no glyph atlas holds (and the one whose sign cannot be turned) give the largest
    // size, or no font, never a giant allocation.
    for (long height : {long(1) << 30, -(long(1) << 30), LONG_MIN, LONG_MAX}) {
        ID3DXFont* font = Make(height);
        if (font == nullptr)
            continue;
        EXPECT_LE(Measure(font, "A", 1000).bottom, 2 * 254) << height;
        font->Release();
    }
    EXPECT_EQ(D3DXCreateFontIndirect(mDevice.GetDirect3DDevice(), nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(D3dxFontTest, LinesBreakAtLineFeedsAndBetweenWordsAtTheRightEdge)
{
    ID3DXFont* font = Make(13);
    ASSERT_NE(font, nullptr);
    const long line = Measure(font, "a", 1000).bottom;
    ASSERT_GT(line, 0);
    EXPECT_EQ(Measure(font, "a\nb", 1000).bottom, 2 * line);
    const RECT wide = Measure(font, "ab cd ef gh ij kl", 1000);
    EXPECT_EQ(wide.bottom, line);
    // Narrower than the text: more lines, none wider than the rectangle.
    const RECT narrow = Measure(font, "ab cd ef gh ij kl", wide.right / 2);
    EXPECT_GE(narrow.bottom, 2 * line);
    EXPECT_LE(narrow.right, wide.right / 2);
    // Without DT_WORDBREAK the line runs on.
    EXPECT_EQ(Measure(font, "ab cd ef gh ij kl", wide.right / 2, 0).bottom, line);
    // A word wider than the rectangle is split, and every character still lands on a line.
    const RECT split = Measure(font, "abcdefghijkl", 1);
    EXPECT_EQ(split.bottom, 12 * line);
    EXPECT_EQ(Measure(font, "", 100).bottom, line);
    font->Release();
}

// Real frames: text on a black 160 x 120 back buffer, read back after Present.
class ConsoleFontFrameTest : public ::testing::Test {
protected:
    static constexpr unsigned Width = 160, Height = 120;

    void SetUp() override
    {
        RenderMode mode;
        mode.Width = int(Width);
        mode.Height = int(Height);
        ASSERT_TRUE(mDevice.Open(mode, "Console", nullptr));
        ASSERT_TRUE(mFont.Create("DejaVu Sans"));
    }
    void TearDown() override { mDevice.Close(); }

    // Draws the text and returns the frame as grey levels (the maximum of red, green, blue).
    std::vector<uint8_t> Frame(const char* text, const D3DXCOLOR& colour, float x = 0.01f, float y = 0.01f)
    {
        IDirect3DDevice9* d = mDevice.GetDirect3DDevice();
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        mFont.Print(x, y, colour, "%s", text);
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
        return PresentedGrey(d, Width, Height);
    }
    // The rows that hold a pixel brighter than threshold, and the brightest pixel.
    static std::vector<bool> LitRows(const std::vector<uint8_t>& grey, uint8_t threshold = 64)
    {
        std::vector<bool> rows(Height, false);
        for (unsigned y = 0; y < Height; ++y)
            for (unsigned x = 0; x < Width; ++x)
                rows[y] = rows[y] || grey[y * Width + x] > threshold;
        return rows;
    }
    // Bands of consecutive lit rows (text lines).
    static int Bands(const std::vector<bool>& rows)
    {
        int bands = 0;
        for (unsigned y = 0; y < Height; ++y)
            bands += rows[y] && (y == 0 || !rows[y - 1]) ? 1 : 0;
        return bands;
    }

    RenderDevice mDevice;
    ConsoleFont mFont;
};

TEST_F(ConsoleFontFrameTest, TheOverlayDrawsTwoLinesInTheTopLeftCorner)
{
    const std::vector<uint8_t> grey = Frame("KESTRIVANE-ENGINE\nTIME: 1.000000", D3DXCOLOR(1, 1, 1, 1));
    const std::vector<bool> rows = LitRows(grey);
    EXPECT_EQ(Bands(rows), 2);
    // The text starts at 1% of the screen (pixel 1) and stays within two 13-pixel lines.
    for (unsigned y = 36; y < Height; ++y)
        EXPECT_FALSE(rows[y]) << y;
    EXPECT_TRUE(rows[5]);
    uint8_t brightest = 0;
    unsigned leftmost = Width;
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x)
            if (grey[y * Width + x] > 64) {
                brightest = std::max(brightest, grey[y * Width + x]);
                leftmost = std::min(leftmost, x);
            }
    EXPECT_GE(brightest, 240); // white text
    EXPECT_GE(leftmost, 1u);
    EXPECT_LE(leftmost, 4u);
}

TEST_F(ConsoleFontFrameTest, ALongLineWrapsAtTheRightEdgeAndTheColourFollowsTheArgument)
{
    const std::vector<uint8_t> wrapped =
        Frame("one two three four five six seven eight nine ten eleven twelve", D3DXCOLOR(0.5f, 0.5f, 0.5f, 1));
    EXPECT_GE(Bands(LitRows(wrapped, 40)), 3);
    uint8_t brightest = 0;
    for (uint8_t v : wrapped)
        brightest = std::max(brightest, v);
    EXPECT_NEAR(int(brightest), 128, 8); // grey 0.5 draws at half brightness

    // Placed at half the screen: nothing above the middle row.
    const std::vector<bool> rows = LitRows(Frame("lower half", D3DXCOLOR(1, 1, 1, 1), 0.5f, 0.5f));
    for (unsigned y = 0; y < Height / 2; ++y)
        EXPECT_FALSE(rows[y]) << y;
    EXPECT_EQ(Bands(rows), 1);
}

} // namespace
} // namespace Kestrivane::Core::AppTests
