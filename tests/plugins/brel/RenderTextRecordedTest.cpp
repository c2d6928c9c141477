// The text effect on the recording device: the states it draws with, one fan per letter (its
// shadow first), the letters' colour and alpha, their texture rectangles and their places.
#include "core/application/Resource.h"
#include "core/base/MathUtil.h"
#include "core/base/Randomizer.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/RenderText.h"
#include "platform/gpu/RecordingDevice.h"
#include "tests/plugins/brel/LetterPlacings.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

using Platform::RecordingDevice;

// A resource handing out a data object of the test's making.
template <class Data>
class Held : public Core::Resource {
public:
    Held(Data* data, const char* type) : mpData(data), mType(type) {}
    ~Held() override { delete mpData; }
    const char* GetResourceType() override { return mType; }
    void* GetResourceData() override { return mpData; }
    bool Import() override { return true; }

private:
    Data* mpData;
    const char* mType;
};

// Text effects place their letters with one code while it lives; then with the one before.
class PlacingScope {
public:
    explicit PlacingScope(LetterPlacing placing) : mPlacing(placing), mBefore(GetLetterPlacing())
    {
        EXPECT_TRUE(SetLetterPlacing(placing));
    }
    ~PlacingScope() { SetLetterPlacing(mBefore); }
    PlacingScope(const PlacingScope&) = delete;
    PlacingScope& operator=(const PlacingScope&) = delete;
    const char* Name() const { return PlacingName(mPlacing); }

private:
    LetterPlacing mPlacing, mBefore;
};

class RecordedText : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 48;
        ASSERT_TRUE(mRenderDevice.Open(mode, "Recorded text", nullptr));
        mDevice = mRenderDevice.GetDirect3DDevice();
        Core::ResourceManager::SetActive(&mResources);
    }
    void TearDown() override
    {
        Core::ResourceManager::SetActive(nullptr);
        mResources.RemoveAllResources();
        mRenderDevice.Close();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    }

    // Image 1 of the given size (its texture is small: only the size reaches the effect) and
    // font 2 with 'A' (x 100, width 20, height 32), 'B' (width 20) and the UTF-8 bytes of "é".
    void AddFont(unsigned imageWidth = 512, unsigned imageHeight = 32)
    {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        auto* image = new Held<ImageResource>(new ImageResource(texture, imageWidth, imageHeight), "brel.image");
        image->SetResourceId(1);
        mResources.AddResource(image);
        auto* map = new FontMap;
        map->SetSize(512, 32, 10);
        const struct {
            unsigned code;
            float x, y, w, h;
        } glyphs[] = {{'A', 100, 0, 20, 32}, {'B', 140, 0, 20, 32}, {0xC3, 200, 4, 10, 24}, {0xA9, 256, 16, 12, 16}};
        for (const auto& g : glyphs)
            *map->GetChar(g.code) = {g.x, g.y, g.w, g.h, true};
        auto* font = new Held<FontResource>(new FontResource(map), "{7A3E51C2-9D40-4b6e-9F21-3C8B0A5E7D14}");
        font->SetResourceId(2);
        mResources.AddResource(font);
    }

    // A text effect of 0 ... 5 s (delay 1: T1 2, T2 3) on image 1 and font 2.
    static void Configure(RenderText& text, const char* value, const char* mode = "10",
                          const char* baseColor = "1,1,1,0")
    {
        Set(text, "image", "1");
        Set(text, "font", "2");
        Set(text, "text", value);
        Set(text, "mode", mode);
        Set(text, "basecolor", baseColor);
        text.GetTimeSegment()->SetStart(0);
        text.GetTimeSegment()->SetEnd(5);
    }
    static void Set(Core::Effect& effect, const char* property, const char* value)
    {
        effect.GetProperties()->FindProperty(property)->SetValues(value);
    }

    // One frame of the effect at local time t; the calls and vertices it made.
    void Record(RenderText& text, float t = 2.5f)
    {
        text.Eval(t, 0.02f);
        RecordingDevice::From(mDevice)->ClearCalls();
        text.BeginFrame(t, 0.02f);
        mDevice->GetTransform(D3DTS_WORLD, &mWorld);
        mCalls = RecordingDevice::From(mDevice)->Calls();
        mVertices.clear();
        for (const auto& bytes : RecordingDevice::From(mDevice)->DrawnVertices()) {
            ASSERT_EQ(bytes.size(), 4 * sizeof(LitVertex));
            std::array<LitVertex, 4> quad;
            std::memcpy(quad.data(), bytes.data(), bytes.size());
            mVertices.push_back(quad);
        }
        text.EndFrame(t, 0.02f);
    }
    long Find(const std::string& text) const
    {
        for (size_t i = 0; i < mCalls.size(); ++i)
            if (mCalls[i] == text)
                return long(i);
        return -1;
    }
    size_t Count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& call : mCalls)
            n += call.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    FontMap& Map()
    {
        return *static_cast<FontResource*>(mResources.FindResourceA(2)->GetResourceData())->GetFontMap();
    }
    // Centre of a drawn quad.
    static D3DXVECTOR3 Center(const std::array<LitVertex, 4>& q)
    {
        return {(q[0].x + q[2].x) * 0.5f, (q[0].y + q[2].y) * 0.5f, (q[0].z + q[2].z) * 0.5f};
    }

    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    Core::ResourceManager mResources;
    std::vector<std::string> mCalls;
    std::vector<std::array<LitVertex, 4>> mVertices;
    D3DMATRIX mWorld = {}; // the world transform of the recorded frame
};

TEST_F(RecordedText, SetsItsStatesAndCameraBeforeTheLettersAndUnbindsTheTextureAfter)
{
    AddFont();
    RenderText text;
    Configure(text, "AB");
    ASSERT_TRUE(text.Initialise());
    Record(text);
    const long first = Find("DrawPrimitiveUP(6, 2, 24)");
    ASSERT_GE(first, 0);
    EXPECT_EQ(Count("DrawPrimitiveUP"), 2u);
    // Vertex format, no shaders, texture and stage 1, clipping, lighting, flat shading, fog,
    // culling, depth off, alpha blending, stage 0 modulate, linear filters.
    for (const char* call :
         {"SetFVF(0x142)", "SetPixelShader(#0)", "SetTexture(1, #0)", "SetTextureStageState(1, 1, 1)",
          "SetTextureStageState(1, 4, 1)", "SetRenderState(136, 1)", "SetRenderState(137, 0)", "SetRenderState(9, 1)",
          "SetRenderState(28, 0)", "SetRenderState(22, 1)", "SetRenderState(7, 0)", "SetRenderState(23, 8)",
          "SetRenderState(14, 0)", "SetRenderState(27, 1)", "SetRenderState(19, 5)", "SetRenderState(20, 6)",
          "SetRenderState(171, 1)", "SetTextureStageState(0, 1, 4)", "SetTextureStageState(0, 2, 2)",
          "SetTextureStageState(0, 3, 0)", "SetTextureStageState(0, 4, 4)", "SetTextureStageState(0, 5, 2)",
          "SetTextureStageState(0, 6, 0)", "SetTextureStageState(0, 11, 0)", "SetSamplerState(0, 5, 2)",
          "SetSamplerState(0, 6, 2)", "SetSamplerState(0, 7, 2)"}) {
        const long at = Find(call);
        EXPECT_GE(at, 0) << call;
        EXPECT_LT(at, first) << call;
    }
    EXPECT_EQ(Count("SetTransform"), 3u); // world, view, projection
    EXPECT_EQ(Count("SetRenderState(52,"), 0u); // the stencil is left alone
    EXPECT_EQ(mCalls.back(), "SetTexture(0, #0)");
}

TEST_F(RecordedText, EachLetterIsItsGlyphRectangleAtItsPlace)
{
    AddFont();
    RenderText text;
    Configure(text, "A B");
    Set(text, "centertext", "1");
    ASSERT_TRUE(text.Initialise());
    Record(text);
    ASSERT_EQ(mVertices.size(), 2u);
    // A at -15, B at 15; 20 x 32 quads at depth 0 (mode 10 rests at the origin).
    const float centers[] = {-15, 15};
    const float left[] = {100, 140};
    for (int i = 0; i < 2; ++i) {
        const auto& q = mVertices[i];
        EXPECT_NEAR(Center(q).x, centers[i], 1e-4f) << i;
        EXPECT_NEAR(Center(q).y, 0, 1e-4f) << i;
        EXPECT_NEAR(q[0].x, centers[i] - 10, 1e-4f);
        EXPECT_NEAR(q[0].y, -16, 1e-4f);
        EXPECT_NEAR(q[2].x, centers[i] + 10, 1e-4f);
        EXPECT_NEAR(q[2].y, 16, 1e-4f);
        // Texture rectangle in a 512 x 32 image: x / 512, (x + w) / 512, 0 ... 1.
        EXPECT_FLOAT_EQ(q[0].u, left[i] / 512);
        EXPECT_FLOAT_EQ(q[0].v, 0);
        EXPECT_FLOAT_EQ(q[2].u, (left[i] + 20) / 512);
        EXPECT_FLOAT_EQ(q[2].v, 1);
        EXPECT_FLOAT_EQ(q[1].u, q[2].u);
        EXPECT_FLOAT_EQ(q[3].v, q[2].v);
    }
}

TEST_F(RecordedText, LettersTurnByTheirRotationThenScaleByTheEffectsScale)
{
    // Mode 9 at local time 0: the letter is away, turned 120 degrees about y. Its corner
    // (-10, -16, 0) turns to (-10 cos 120, -16, 10 sin 120) = (5, -16, 8.66) and is then scaled
    // by 2, 3, 1. Scaling first would give (10, -48, 17.3).
    AddFont();
    RenderText text;
    Configure(text, "A", "9");
    Set(text, "scale", "2,3,1");
    Set(text, "centertext", "1"); // the letter's place is the origin
    ASSERT_TRUE(text.Initialise());
    Record(text, 0.0f);
    ASSERT_EQ(mVertices.size(), 1u);
    EXPECT_NEAR(mVertices[0][0].x, 10, 1e-3f);
    EXPECT_NEAR(mVertices[0][0].y, -48, 1e-3f);
    EXPECT_NEAR(mVertices[0][0].z, 8.660f, 1e-3f);
    EXPECT_NEAR(mVertices[0][2].x, -10, 1e-3f);
    EXPECT_NEAR(mVertices[0][2].z, -8.660f, 1e-3f);
    // At rest (t 2.5) the same letter is upright: 40 x 96 around its place.
    Record(text, 2.5f);
    EXPECT_NEAR(mVertices[0][0].x, -20, 1e-3f);
    EXPECT_NEAR(mVertices[0][0].y, -48, 1e-3f);
    EXPECT_NEAR(mVertices[0][2].x, 20, 1e-3f);
    EXPECT_NEAR(mVertices[0][0].z, 0, 1e-3f);
}

TEST_F(RecordedText, TextureCoordinatesAreTexelsOfTheFontMapWhateverTheImageSize)
{
    // The glyph rectangle divides by the map's 512 x 32, for an image of another size and for
    // one that reports no size at all.
    const struct {
        unsigned width, height;
    } images[] = {{1024, 64}, {256, 16}, {0, 0}};
    for (const auto& image : images) {
        SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height));
        mResources.RemoveAllResources();
        AddFont(image.width, image.height);
        RenderText text;
        Configure(text, "A");
        ASSERT_TRUE(text.Initialise());
        Record(text);
        ASSERT_EQ(mVertices.size(), 1u);
        EXPECT_FLOAT_EQ(mVertices[0][0].u, 100.0f / 512);
        EXPECT_FLOAT_EQ(mVertices[0][0].v, 0.0f);
        EXPECT_FLOAT_EQ(mVertices[0][2].u, 120.0f / 512);
        EXPECT_FLOAT_EQ(mVertices[0][2].v, 32.0f / 32);
    }
}

TEST_F(RecordedText, TheShadowIsDrawnFirstInBlackAtFourRightThreeDown)
{
    AddFont();
    RenderText text;
    Configure(text, "A", "10", "1,0.5,0.25,0");
    Set(text, "shadow", "1");
    ASSERT_TRUE(text.Initialise());
    Record(text);
    ASSERT_EQ(mVertices.size(), 2u);
    const D3DXVECTOR3 shadow = Center(mVertices[0]), letter = Center(mVertices[1]);
    EXPECT_NEAR(shadow.x - letter.x, 4, 1e-4f);
    EXPECT_NEAR(shadow.y - letter.y, 3, 1e-4f);
    EXPECT_NEAR(shadow.z, letter.z, 1e-4f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mVertices[0][i].color, 0xFF000000u) << i;
        EXPECT_EQ(mVertices[1][i].color, 0xFFFF8040u) << i;
        EXPECT_EQ(mVertices[0][i].u, mVertices[1][i].u) << i;
    }
}

TEST_F(RecordedText, BaseColorGivesTheColourAndTakesItsAlphaFromTheLetters)
{
    // Rows: mode, "basecolor", local time, colour of the letter. The default 1,1,1,1 leaves no
    // alpha at all; mode 4 is halfway faded in at t = 1 (T1 = 2).
    const struct {
        const char* mode;
        const char* baseColor;
        float t;
        D3DCOLOR color;
    } cases[] = {
        {"10", "1,1,1,1", 2.5f, 0x00FFFFFF}, {"10", "1,1,1,0", 2.5f, 0xFFFFFFFF},
        {"10", "1,0,0,0", 2.5f, 0xFFFF0000}, {"10", "1,1,1,0.25", 2.5f, 0xBFFFFFFF},
        {"4", "0,0,1,0", 1.0f, 0x800000FF},  {"4", "0,0,1,0", 4.5f, 0x400000FF},
        {"4", "1,1,1,0.5", 1.0f, 0x00FFFFFF}, {"4", "1,1,1,-1", 2.5f, 0xFFFFFFFF}, // clamped to 0 ... 1
    };
    AddFont();
    for (const auto& c : cases) {
        RenderText text;
        Configure(text, "A", c.mode, c.baseColor);
        ASSERT_TRUE(text.Initialise());
        Record(text, c.t);
        ASSERT_EQ(mVertices.size(), 1u) << c.baseColor;
        EXPECT_EQ(mVertices[0][0].color, c.color) << c.mode << " " << c.baseColor << " " << c.t;
    }
}

TEST_F(RecordedText, Utf8BytesAreLettersOfTheirOwnAndByte255HasNone)
{
    AddFont();
    RenderText text;
    Configure(text, "A\xC3\xA9\xFF");
    ASSERT_TRUE(text.Initialise());
    Record(text);
    ASSERT_EQ(mVertices.size(), 3u);
    EXPECT_FLOAT_EQ(mVertices[1][0].u, 200.0f / 512);
    EXPECT_FLOAT_EQ(mVertices[1][0].v, 4.0f / 32);
    EXPECT_FLOAT_EQ(mVertices[2][0].u, 256.0f / 512);
    EXPECT_NEAR(Center(mVertices[2]).x, 20 + 10 + 6, 1e-4f);
}

TEST_F(RecordedText, ATextLongerThanAtInitialiseDrawsOnlyTheLettersItHasRecordsFor)
{
    AddFont();
    RenderText text;
    Configure(text, "AB");
    ASSERT_TRUE(text.Initialise());
    Set(text, "text", "ABABAB");
    Record(text);
    EXPECT_EQ(mVertices.size(), 2u);
    Set(text, "text", "B");
    Record(text);
    EXPECT_EQ(mVertices.size(), 1u);
}

TEST_F(RecordedText, NoImageOrFontOrAnEmptyTextDrawsNothing)
{
    AddFont();
    const struct {
        const char* what;
        const char* image;
        const char* font;
        const char* value;
    } cases[] = {
        {"no image", "7", "2", "AB"},
        {"no font", "1", "7", "AB"},
        {"an empty text", "1", "2", ""},
    };
    for (const auto& c : cases) {
        RenderText text;
        Configure(text, c.value);
        Set(text, "image", c.image);
        Set(text, "font", c.font);
        ASSERT_TRUE(text.Initialise());
        EXPECT_EQ(text.GetLetters().size(), std::strlen(c.value)) << c.what;
        Record(text);
        EXPECT_EQ(Count("DrawPrimitiveUP"), 0u) << c.what;
    }
}

TEST_F(RecordedText, EveryCornerIsTheGlyphCornerTimesItsLetterMatrix)
{
    // Modes 0 and 7 scatter the letters over turns of up to 900 degrees about each axis (7 also
    // at depth 500). At times across the fly-in and the fly-out each corner of each letter and
    // shadow is (+-w/2, +-h/2, z) times rotation x the effect's scale x translation, made with
    // the D3DX matrices, within the rounding of single precision, with each placing code the
    // processor runs. Ten letters fill a block of eight and two lanes of the next (for SSE2,
    // halves of four, four, two and none).
    AddFont();
    const char* value = "ABBA BAABAB";
    std::vector<PlacedLetter> layout;
    LayOutText(value, Map(), false, layout);
    ASSERT_EQ(layout.size(), 10u);
    for (const LetterPlacing placing : Placings())
    for (const char* mode : {"0", "7"}) {
        const PlacingScope scope(placing);
        RenderText text;
        Configure(text, value, mode);
        Set(text, "scale", "1.5,0.75,2");
        Set(text, "shadow", "1");
        Core::Randomizer::Seed(7);
        ASSERT_TRUE(text.Initialise());
        const TextPhases phases = GetTextPhases(*text.GetTimeSegment(), 1.0f);
        D3DXMATRIX scaling;
        D3DXMatrixScaling(&scaling, 1.5f, 0.75f, 2.0f);
        for (const float t : {0.0f, 0.4f, 1.1f, 1.9f, 3.3f, 3.9f, 4.6f}) {
            Record(text, t);
            ASSERT_EQ(mVertices.size(), 2 * layout.size()) << scope.Name() << " " << mode << " " << t;
            for (size_t i = 0; i < layout.size(); ++i) {
                const LetterMotion& m = text.GetLetters()[layout[i].index];
                float degrees[3], position[3];
                for (int k = 0; k < 3; ++k) {
                    degrees[k] = LetterValue(m.awayRotation[k], m.restRotation[k], t, phases, m);
                    position[k] = LetterValue(m.awayPosition[k], m.restPosition[k], t, phases, m);
                }
                D3DXMATRIX rotation, translation;
                Core::MatrixRotationAngles(&rotation, Core::DegreesToRadians(degrees[0]),
                                           Core::DegreesToRadians(degrees[1]), Core::DegreesToRadians(degrees[2]));
                const float hw = layout[i].glyph->width * 0.5f, hh = layout[i].glyph->height * 0.5f;
                const float corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
                for (int shadow = 0; shadow < 2; ++shadow) {
                    D3DXMatrixTranslation(&translation, layout[i].center + position[0] + 4.0f * shadow,
                                          position[1] + 3.0f * shadow, position[2]);
                    const D3DXMATRIX letter = rotation * scaling * translation;
                    const std::array<LitVertex, 4>& quad = mVertices[2 * i + (shadow ? 0 : 1)];
                    for (int c = 0; c < 4; ++c) {
                        const D3DXVECTOR3 corner(corners[c][0], corners[c][1], position[2]);
                        D3DXVECTOR3 expected;
                        D3DXVec3TransformCoord(&expected, &corner, &letter);
                        const float drawn[3] = {quad[c].x, quad[c].y, quad[c].z};
                        const float want[3] = {expected.x, expected.y, expected.z};
                        for (int k = 0; k < 3; ++k)
                            EXPECT_NEAR(drawn[k], want[k], 1e-3f + 1e-5f * std::fabs(want[k]))
                                << scope.Name() << " mode " << mode << " t " << t << " letter " << i << " shadow " << shadow
                                << " corner " << c << " axis " << k;
                    }
                }
            }
        }
    }
}

TEST_F(RecordedText, AFrameIsTheFrameOfANewEffectWhateverFramesAndChangesCameBefore)
{
    // One effect runs through fly-in, hold, fly-out and away while its properties, its font's
    // glyphs and its records change between frames. After each step its frame (world transform
    // and vertices) is, bit for bit, the frame that a new effect with the same settings (records made after the same changes)
    // draws at that time, with each placing code the processor runs. Rows: time, then a property
    // and its value, "#" and a character for a glyph of the font (a width, or "" to undefine
    // it), "@" and a character for the glyph's x (its texture coordinates only), or "init" to
    // make the records again.
    AddFont();
    const struct {
        float t;
        const char* property;
        const char* value;
    } steps[] = {
        {0.5f, nullptr, nullptr},   {1.2f, nullptr, nullptr},       {2.5f, nullptr, nullptr},
        {2.6f, nullptr, nullptr},   {2.62f, "scale", "2,1,0.5"},     {2.64f, "basecolor", "1,0,0.5,0.25"},
        {2.66f, "shadow", "1"},     {2.68f, "centertext", "1"},      {2.7f, "text", "BABBA AB"},
        {2.72f, "#A", "30"},        {2.74f, "#B", ""},               {2.76f, "#B", "20"},
        {2.765f, "@B", "300"},
        {2.77f, "rotation", "10,-20,30"}, {2.78f, "position", "5,6,-7"},
        {3.4f, nullptr, nullptr},   {4.4f, nullptr, nullptr},        {4.8f, nullptr, nullptr},
        {4.9f, nullptr, nullptr},   {5.0f, nullptr, nullptr},        {5.1f, nullptr, nullptr},
        {2.5f, nullptr, nullptr},   {4.9f, "mode", "7"},             {4.9f, "init", nullptr},
        {1.0f, nullptr, nullptr},   {2.8f, "text", "AB"},            {2.9f, "shadow", "0"},
    };
    const Char glyphA = *Map().GetChar('A'), glyphB = *Map().GetChar('B');
    for (const LetterPlacing placing : Placings()) {
        const PlacingScope scope(placing);
        *Map().GetChar('A') = glyphA;
        *Map().GetChar('B') = glyphB;
        const char* value = "ABABBA BAB";
        RenderText text;
        Configure(text, value, "0");
        Core::Randomizer::Seed(3);
        ASSERT_TRUE(text.Initialise());
        std::vector<std::pair<const char*, const char*>> changes; // properties set so far
        size_t atInit = 0;                                         // how many of them the records saw
        for (const auto& step : steps) {
            const std::string what = std::string(scope.Name()) + ": " + (step.property ? step.property : "-") + " " +
                                     (step.value ? step.value : "") + " at " + std::to_string(step.t);
            if (step.property != nullptr && step.property[0] == '@') {
                Map().GetChar(static_cast<unsigned char>(step.property[1]))->x = std::stof(step.value);
            } else if (step.property != nullptr && step.property[0] == '#') {
                Char& glyph = *Map().GetChar(static_cast<unsigned char>(step.property[1]));
                glyph.defined = step.value[0] != '\0';
                if (glyph.defined)
                    glyph.width = std::stof(step.value);
            } else if (step.property != nullptr && std::strcmp(step.property, "init") == 0) {
                Core::Randomizer::Seed(3);
                ASSERT_TRUE(text.Initialise());
                atInit = changes.size();
            } else if (step.property != nullptr) {
                Set(text, step.property, step.value);
                changes.emplace_back(step.property, step.value);
            }
            Record(text, step.t);
            const std::vector<std::array<LitVertex, 4>> drawn = mVertices;
            const D3DMATRIX world = mWorld;

            RenderText fresh;
            Configure(fresh, value, "0");
            for (size_t i = 0; i < atInit; ++i)
                Set(fresh, changes[i].first, changes[i].second);
            Core::Randomizer::Seed(3);
            ASSERT_TRUE(fresh.Initialise());
            for (size_t i = atInit; i < changes.size(); ++i)
                Set(fresh, changes[i].first, changes[i].second);
            Record(fresh, step.t);
            EXPECT_EQ(std::memcmp(&world, &mWorld, sizeof world), 0) << what;
            ASSERT_EQ(drawn.size(), mVertices.size()) << what;
            ASSERT_FALSE(drawn.empty()) << what;
            for (size_t q = 0; q < drawn.size(); ++q)
                EXPECT_EQ(std::memcmp(drawn[q].data(), mVertices[q].data(), sizeof drawn[q]), 0)
                    << what << ", quad " << q;
        }
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
