// The sine scroller without pixels: the description reader, the layout and motion of the row on
// letters made of boxes, and the states it sets, all through the recording device.
#include "core/application/Resource.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/ScrollDescription.h"
#include "plugins/brel/Scroller.h"
#include "platform/gpu/RecordingDevice.h"
#include "scene/Geom.h"
#include "scene/GeomFragment.h"
#include "scene/Light.h"
#include "scene/Shader.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tools/scrollerletters/LetterObjects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

using Platform::RecordingDevice;

// A fresh folder for one test's files, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/kestrivane-scroller-XXXXXX";
        const char* made = mkdtemp(pattern);
        mPath = made != nullptr ? made : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    std::string Write(const std::string& name, const std::string& data) const
    {
        const std::string path = mPath + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    bool Valid() const { return !mPath.empty(); }

private:
    std::string mPath;
};

// Description reader ------------------------------------------------------------------------------

TEST(ScrollDescriptionReader, KeepsCharElementsWithCodesOfTheGlyphTable)
{
    // Rows: document, parses, the glyphs read as "code:file" joined by spaces.
    const struct {
        const char* document;
        bool parses;
        const char* glyphs;
    } cases[] = {
        {"<d><char ascii=\"65\" file=\"a.lwo\"/></d>", true, "65:a.lwo"},
        // The root's name does not matter; "char" is matched ignoring case; other elements,
        // comments and text are skipped.
        {"<Scroll><CHAR ascii=\"66\" file=\"b\"/><X ascii=\"67\" file=\"c\"/><!-- c -->t<Char ascii=\"68\" file=\"d\"/>"
         "</Scroll>",
         true, "66:b 68:d"},
        // A repeated code is listed twice, in document order.
        {"<d><char ascii=\"65\" file=\"1\"/><char ascii=\"65\" file=\"2\"/></d>", true, "65:1 65:2"},
        // Codes outside 0 ... 254 have no glyph entry: 255 is the one text byte without a glyph.
        {"<d><char ascii=\"321\" file=\"x\"/><char ascii=\"255\" file=\"y\"/><char ascii=\"-1\" file=\"z\"/>"
         "<char ascii=\"254\" file=\"w\"/><char ascii=\"0\" file=\"v\"/></d>",
         true, "254:w 0:v"},
        // No "ascii" is code 0; no "file" an empty path; a number with trailing text counts its digits.
        {"<d><char file=\"n\"/><char ascii=\"70\"/><char ascii=\"71px\" file=\"p\"/></d>", true, "0:n 70: 71:p"},
        // Only the root's own children are glyphs.
        {"<d><group><char ascii=\"65\" file=\"deep\"/></group></d>", true, ""},
        {"<d/>", true, ""},
        // No root, or no XML.
        {"", false, ""},
        {"<!-- only a comment -->", false, ""},
        {"<d><char ascii=\"65\" file=\"a\"></d>", false, ""},
        {"not xml at all", false, ""},
    };
    for (const auto& c : cases) {
        ScrollDescription description;
        EXPECT_EQ(description.Parse(c.document, unsigned(std::strlen(c.document))), c.parses) << c.document;
        std::string glyphs;
        for (const ScrollDescription::Glyph& glyph : description.GetGlyphs())
            glyphs += (glyphs.empty() ? "" : " ") + std::to_string(glyph.code) + ":" + glyph.file.c_str();
        EXPECT_EQ(glyphs, c.glyphs) << c.document;
    }
}

TEST(ScrollDescriptionReader, ReadsAFileAndFailsOnAMissingOne)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    const std::string path = folder.Write("desc.xml", "<d><char ascii=\"90\" file=\"z.lwo\"/></d>");
    ScrollDescription description;
    ASSERT_TRUE(description.Load(path.c_str()));
    ASSERT_EQ(description.GetGlyphs().size(), 1u);
    EXPECT_EQ(description.GetGlyphs()[0].code, 90);
    EXPECT_FALSE(description.Load((path + ".missing").c_str()));
    EXPECT_TRUE(description.GetGlyphs().empty());
    EXPECT_FALSE(description.Load(nullptr));
}

// Layout, motion and states on the recording device ------------------------------------------------

class ScrollerRecorded : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 48;
        ASSERT_TRUE(mRenderDevice.Open(mode, "Scroller", nullptr));
        mDevice = mRenderDevice.GetDirect3DDevice();
        ASSERT_TRUE(mFolder.Valid());
    }
    void TearDown() override
    {
        mRenderDevice.Close();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    }

    // A letter of one box spanning x0 ... x1 (one unit high and deep).
    std::string Letter(const std::string& name, float x0, float x1)
    {
        return mFolder.Write(name, ScrollerLetters::BoxObject({{x0, 0, 0, x1, 1, 0.5f}}));
    }
    // A description of (code, path) pairs.
    std::string Description(const std::vector<std::pair<int, std::string>>& glyphs)
    {
        std::string text = "<ScrollDesc>";
        for (const auto& glyph : glyphs)
            text += "<char ascii=\"" + std::to_string(glyph.first) + "\" file=\"" + glyph.second + "\"/>";
        return mFolder.Write("scroller.xml", text + "</ScrollDesc>");
    }

    static void Set(Core::Effect& effect, const char* property, const std::string& value)
    {
        Core::Property* p = effect.GetProperties()->FindProperty(property);
        ASSERT_NE(p, nullptr) << property;
        p->SetValues(value.c_str());
    }

    // One frame of delta seconds; returns the calls of BeginFrame.
    const std::vector<std::string>& Frame(Scroller& scroller, float time, float delta)
    {
        scroller.Eval(time, delta);
        RecordingDevice::From(mDevice)->ClearCalls();
        scroller.BeginFrame(time, delta);
        mCalls = RecordingDevice::From(mDevice)->Calls();
        scroller.EndFrame(time, delta);
        return mCalls;
    }

    long Find(const std::string& text, size_t from = 0) const
    {
        for (size_t i = from; i < mCalls.size(); ++i)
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
    static std::string State(unsigned state, unsigned value)
    {
        return "SetRenderState(" + std::to_string(state) + ", " + std::to_string(value) + ")";
    }

    static std::vector<float> Xs(const Scroller& scroller)
    {
        std::vector<float> xs;
        for (const ScrollItem& item : scroller.GetItems())
            xs.push_back(item.x);
        return xs;
    }
    static std::string Codes(const Scroller& scroller)
    {
        std::string codes;
        for (const ScrollItem& item : scroller.GetItems())
            codes += item.glyph != nullptr ? char(item.glyph->code) : '#';
        return codes;
    }

    Core::RenderDevice mRenderDevice;
    IDirect3DDevice9* mDevice = nullptr;
    TempFolder mFolder;
    std::vector<std::string> mCalls;
};

TEST_F(ScrollerRecorded, GlyphWidthIsTheExtentAlongXPlusTheGap)
{
    // Rows: x span of the letter's box, expected width.
    const struct {
        float x0, x1, width;
    } cases[] = {{-0.4f, 0.6f, 1.1f}, {-1.0f, -0.2f, 0.9f}, {0.0f, 1.9f, 2.0f}, {3.0f, 3.0f, 0.1f}};
    std::vector<std::pair<int, std::string>> glyphs;
    for (int i = 0; i < 4; ++i)
        glyphs.push_back({'a' + i, Letter(std::string(1, char('a' + i)) + ".lwo", cases[i].x0, cases[i].x1)});
    Scroller scroller;
    Set(scroller, "ScrollDescFile", Description(glyphs));
    ASSERT_TRUE(scroller.Initialise());
    for (int i = 0; i < 4; ++i) {
        const ScrollGlyph& glyph = scroller.GetGlyph('a' + i);
        ASSERT_NE(glyph.geom, nullptr) << i;
        EXPECT_EQ(glyph.code, 'a' + i);
        EXPECT_NEAR(glyph.width, cases[i].width, 1e-5f) << i;
    }
    // Codes without a glyph, and a letter file that does not open, have no geometry.
    EXPECT_EQ(scroller.GetGlyph('e').geom, nullptr);
    EXPECT_EQ(scroller.GetGlyph('e').width, 0.0f);
    EXPECT_EQ(scroller.GetGlyph(0).code, 0);
    EXPECT_EQ(scroller.GetGlyph(254).code, 254);
}

TEST_F(ScrollerRecorded, RowOfAWithSpacesStartsAtStartXAndAdvancesByGlyphOrSpaceWidth)
{
    Scroller scroller;
    Set(scroller, "ScrollDescFile", Description({{'A', Letter("A.lwo", 0.0f, 1.9f)}}));
    Set(scroller, "Text", "A A");
    Set(scroller, "NumItems", "7");
    ASSERT_TRUE(scroller.Initialise());
    const std::vector<float> expected = {5, 7, 8, 10, 12, 13, 15};
    const std::vector<float> xs = Xs(scroller);
    ASSERT_EQ(xs.size(), expected.size());
    for (size_t i = 0; i < xs.size(); ++i)
        EXPECT_NEAR(xs[i], expected[i], 1e-4f) << i;
    EXPECT_EQ(Codes(scroller), "A AA AA");
}

TEST_F(ScrollerRecorded, PhasesStepFromLetterToLetter)
{
    Scroller scroller;
    Set(scroller, "Text", "ab");
    Set(scroller, "NumItems", "3");
    Set(scroller, "YDiff", "0.5");
    Set(scroller, "ZDiff", "0.25");
    Set(scroller, "RotDiff", "10,20,30");
    Set(scroller, "ScaleDiff", "1,2,3");
    Set(scroller, "ScrollDescFile", Description({}));
    ASSERT_TRUE(scroller.Initialise());
    const auto& items = scroller.GetItems();
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const float k = float(i);
        EXPECT_FLOAT_EQ(items[i].yPhase, 0.5f * k);
        EXPECT_FLOAT_EQ(items[i].zPhase, 0.25f * k);
        EXPECT_FLOAT_EQ(items[i].rotationPhase[2], 30.0f * k);
        EXPECT_FLOAT_EQ(items[i].scalePhase[1], 2.0f * k);
        EXPECT_FLOAT_EQ(items[i].x, 5.0f + k); // no glyphs: the space width, 1
    }
}

TEST_F(ScrollerRecorded, EmptyTextFillsEveryItemWithCodeZero)
{
    Scroller scroller;
    Set(scroller, "ScrollDescFile", Description({{0, Letter("zero.lwo", 0.0f, 0.4f)}}));
    Set(scroller, "NumItems", "4");
    ASSERT_TRUE(scroller.Initialise());
    ASSERT_EQ(scroller.GetItems().size(), 4u);
    for (const ScrollItem& item : scroller.GetItems())
        EXPECT_EQ(item.glyph, &scroller.GetGlyph(0));
    EXPECT_NEAR(scroller.GetItems()[3].x, 5.0f + 3 * 0.5f, 1e-5f);
    EXPECT_EQ(scroller.NextChar(), 0);
}

TEST_F(ScrollerRecorded, TextBytesAreUnsignedAndCode255AdvancesAsASpace)
{
    // Bytes 200 and 255: 200 has its own glyph, 255 never has one (the description's entry for
    // it is skipped), so it advances by "SpaceWidth".
    Scroller scroller;
    Set(scroller, "ScrollDescFile",
        Description({{200, Letter("200.lwo", 0.0f, 2.9f)}, {255, Letter("255.lwo", 0.0f, 4.9f)}}));
    Set(scroller, "Text", "\xC8\xFF");
    Set(scroller, "NumItems", "3");
    Set(scroller, "SpaceWidth", "0.5");
    ASSERT_TRUE(scroller.Initialise());
    const auto& items = scroller.GetItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].glyph, &scroller.GetGlyph(200));
    EXPECT_EQ(items[1].glyph, nullptr);
    EXPECT_NEAR(items[1].x, 8.0f, 1e-5f);
    EXPECT_NEAR(items[2].x, 8.5f, 1e-5f);
}

TEST_F(ScrollerRecorded, RowMovesByDeltaAndReusesOneItemPerFrameAfterTheLastLetter)
{
    // "A A" as above, Speed 2, frames of 0.5 s: one unit per frame. EndX 4: the first item
    // (x 5) passes below 4 in the second frame (x 3), the next one (x 7) in the fourth.
    Scroller scroller;
    Set(scroller, "ScrollDescFile", Description({{'A', Letter("A.lwo", 0.0f, 1.9f)}}));
    Set(scroller, "Text", "A A");
    Set(scroller, "NumItems", "3");
    Set(scroller, "Speed", "2");
    Set(scroller, "EndX", "4");
    Set(scroller, "YDiff", "0.5");
    ASSERT_TRUE(scroller.Initialise());
    EXPECT_EQ(Codes(scroller), "A A");

    Frame(scroller, 0.5f, 0.5f); // 4, 6, 7: 4 is not below 4
    EXPECT_EQ(Codes(scroller), "A A");
    EXPECT_NEAR(scroller.GetItems()[0].x, 4.0f, 1e-5f);

    Frame(scroller, 1.0f, 0.5f); // 3, 5, 6: the A at 3 goes; the next letter follows the last A
    ASSERT_EQ(scroller.GetItems().size(), 3u);
    EXPECT_EQ(Codes(scroller), " AA");
    EXPECT_NEAR(scroller.GetItems()[0].x, 5.0f, 1e-5f);
    EXPECT_NEAR(scroller.GetItems()[1].x, 6.0f, 1e-5f);
    // The new letter is an A (width 2): it follows the former last letter at 6 + 2, and its y
    // phase continues the row's steps (0, 0.5, 1, then 1.5).
    EXPECT_NEAR(scroller.GetItems()[2].x, 8.0f, 1e-5f);
    EXPECT_FLOAT_EQ(scroller.GetItems()[2].yPhase, 1.5f);

    Frame(scroller, 1.5f, 0.5f); // 4, 5, 7: nothing below 4
    EXPECT_EQ(Codes(scroller), " AA");
    Frame(scroller, 2.0f, 0.5f); // 3, 4, 6: the space goes; the new space follows the A at 6 by
                                 // its own width 1, not by the A's 2
    EXPECT_EQ(Codes(scroller), "AA ");
    EXPECT_NEAR(scroller.GetItems()[2].x, 7.0f, 1e-5f);
    Frame(scroller, 2.5f, 0.5f); // 3, 5, 6
    EXPECT_EQ(Codes(scroller), "A A");
    // The space (width 1) is the former last letter: the new A follows it by its own 2, not by 1.
    EXPECT_NEAR(scroller.GetItems()[1].x, 6.0f, 1e-5f);
    EXPECT_NEAR(scroller.GetItems()[2].x, 8.0f, 1e-5f);
    // 4 and 5 below EndX 7.5: only one item goes per frame.
    Set(scroller, "EndX", "7.5");
    Frame(scroller, 3.0f, 0.5f);
    EXPECT_EQ(scroller.GetItems().size(), 3u);
    EXPECT_NEAR(scroller.GetItems()[0].x, 5.0f, 1e-5f);
}

TEST_F(ScrollerRecorded, SeekMovesNothingAndAZeroDeltaFrameKeepsTheRow)
{
    Scroller scroller;
    Set(scroller, "ScrollDescFile", Description({}));
    Set(scroller, "NumItems", "2");
    ASSERT_TRUE(scroller.Initialise());
    Frame(scroller, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ(scroller.GetItems()[0].x, 5.0f);
    Frame(scroller, 100.0f, 0.25f);
    EXPECT_FLOAT_EQ(scroller.GetItems()[0].x, 4.75f);
}

TEST_F(ScrollerRecorded, EveryPassDrawsEveryLetterInRowOrder)
{
    Scroller scroller;
    Set(scroller, "ScrollDescFile", Description({{'A', Letter("A.lwo", 0.0f, 1.0f)}}));
    Set(scroller, "Text", "A A");
    Set(scroller, "NumItems", "3");
    ASSERT_TRUE(scroller.Initialise());
    Frame(scroller, 0.0f, 0.0f);
    // Two letters with one solid fragment of 12 triangles each: drawn in the solid pass only
    // (their generated shaders are solid), each after its world matrix.
    EXPECT_EQ(Count("DrawIndexedPrimitive(4, 0, 0, 36, 0, 12)"), 2u);
    EXPECT_EQ(Count("SetTransform(256"), 3u * 2u);
    const long zfunc = Find(State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL));
    const long draw = Find("DrawIndexedPrimitive(4, 0, 0, 36, 0, 12)");
    EXPECT_GE(zfunc, 0);
    EXPECT_LT(zfunc, draw);
}

TEST_F(ScrollerRecorded, WithNoItemsTheCameraPassLightAndFogStatesAreStillSet)
{
    // Rows of states in the order BeginFrame sets them, for "Lighting" 1 and "Fog" 1 with
    // "NumItems" 0 (nothing to draw, move or reuse).
    Scroller scroller;
    Set(scroller, "NumItems", "0");
    Set(scroller, "Lighting", "1");
    Set(scroller, "LightDiffuse", "1,0.5,0.25,1");
    Set(scroller, "LightPos", "1,2,3");
    Set(scroller, "LightRange", "50");
    Set(scroller, "Fog", "1");
    Set(scroller, "FogNear", "2");
    Set(scroller, "FogFar", "8");
    Set(scroller, "FogColor", "1,0,0.5,1");
    ASSERT_TRUE(scroller.Initialise());
    Frame(scroller, 0.0f, 0.1f);
    EXPECT_TRUE(scroller.GetItems().empty());
    EXPECT_EQ(Count("Draw"), 0u);

    const float two = 2.0f, eight = 8.0f;
    unsigned twoBits, eightBits;
    std::memcpy(&twoBits, &two, 4);
    std::memcpy(&eightBits, &eight, 4);
    const std::vector<std::string> ordered = {
        State(D3DRS_ZENABLE, 1), State(D3DRS_ZWRITEENABLE, 1), State(D3DRS_LIGHTING, 0),
        State(D3DRS_CULLMODE, D3DCULL_NONE), State(D3DRS_ALPHABLENDENABLE, 0), State(D3DRS_STENCILENABLE, 0),
        // The light in slot 0, the render states of lighting.
        "SetLight(0, type 1, d 1 0.5 0.25, pos 1 2 3, dir 0 0 1, range 50)", "LightEnable(0, 1)",
        State(D3DRS_LIGHTING, 1), State(D3DRS_AMBIENT, 0),
        // Fog: colour as ARGB, linear, range based.
        State(D3DRS_FOGENABLE, 1), State(D3DRS_FOGCOLOR, 0xFFFF0080), State(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR),
        State(D3DRS_RANGEFOGENABLE, 1), State(D3DRS_FOGSTART, twoBits), State(D3DRS_FOGEND, eightBits),
        // Three passes: depth test on, writes in the solid pass only, no lighting for particles.
        State(D3DRS_ZENABLE, 1), State(D3DRS_ZWRITEENABLE, 1), State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),
        State(D3DRS_ZENABLE, 1), State(D3DRS_ZWRITEENABLE, 0), State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),
        State(D3DRS_ZENABLE, 1), State(D3DRS_ZWRITEENABLE, 0), State(D3DRS_LIGHTING, 0),
        State(D3DRS_ZFUNC, D3DCMP_LESSEQUAL),
        // The light's slot is switched off again.
        "LightEnable(0, 0)",
    };
    size_t from = 0;
    for (const std::string& call : ordered) {
        const long at = Find(call, from);
        ASSERT_GE(at, 0) << call;
        from = size_t(at) + 1;
    }
    EXPECT_EQ(Count("SetTransform(2,"), 1u); // view
    EXPECT_EQ(Count("SetTransform(3,"), 1u); // projection

    // Off: lighting and fog disabled, no light slot touched but the final switch-off.
    Set(scroller, "Lighting", "0");
    Set(scroller, "Fog", "0");
    Frame(scroller, 0.1f, 0.1f);
    EXPECT_EQ(Count("SetLight("), 0u);
    EXPECT_GE(Find(State(D3DRS_FOGENABLE, 0)), 0);
    EXPECT_EQ(Count(State(D3DRS_LIGHTING, 1)), 0u);
    EXPECT_EQ(mCalls.back(), "LightEnable(0, 0)");
}

TEST_F(ScrollerRecorded, LostDeviceCallsWithoutShaderReachNestedEffects)
{
    // A nested scroller counts as the nested effect; neither has a shader ("ShaderFile" empty
    // and one that does not load).
    Scroller outer;
    auto* inner = new Scroller;
    Set(outer, "ShaderFile", "");
    Set(*inner, "ShaderFile", mFolder.Write("broken.fx", "technique {"));
    ASSERT_TRUE(outer.Initialise());
    ASSERT_TRUE(inner->Initialise());
    EXPECT_EQ(outer.GetDefaultShader(), nullptr);
    EXPECT_EQ(inner->GetDefaultShader(), nullptr);
    outer.AddEffect(inner);
    outer.OnLostDeviceBegin();
    EXPECT_TRUE(outer.OnLostDeviceEnd());

    // A nested effect that fails its rebuild fails the scroller's.
    struct FailingReset : Core::Effect {
        bool OnLostDeviceEnd() override { return false; }
    };
    inner->AddEffect(new FailingReset);
    outer.OnLostDeviceBegin();
    EXPECT_FALSE(outer.OnLostDeviceEnd());
}

TEST_F(ScrollerRecorded, ShaderFileGoesToEveryLetterAndThroughTheLostDevice)
{
    const std::string effect = mFolder.Write("letters.fx", "string RenderPass = \"Solid\";\n"
                                                           "technique Plain { pass P0 { Lighting = FALSE; } }\n");
    Scroller scroller;
    Set(scroller, "ScrollDescFile",
        Description({{'A', Letter("A.lwo", 0.0f, 1.0f)}, {'B', Letter("B.lwo", 0.0f, 1.0f)}}));
    Set(scroller, "ShaderFile", effect);
    Set(scroller, "Text", "AB");
    Set(scroller, "NumItems", "2");
    ASSERT_TRUE(scroller.Initialise());
    Vaskelorn::Shader* shader = scroller.GetDefaultShader();
    ASSERT_NE(shader, nullptr);
    for (int code : {'A', 'B'}) {
        const Vaskelorn::Geom* geom = scroller.GetGlyph(code).geom;
        ASSERT_NE(geom, nullptr);
        ASSERT_EQ(geom->GetFragmentCount(), 1u);
        EXPECT_EQ(geom->GetFragment(0)->GetShader(), shader);
    }
    Frame(scroller, 0.0f, 0.0f);
    EXPECT_EQ(Count("DrawIndexedPrimitive(4, 0, 0, 36, 0, 12)"), 2u);
    scroller.OnLostDeviceBegin();
    EXPECT_TRUE(scroller.OnLostDeviceEnd());
    Frame(scroller, 0.0f, 0.0f);
    EXPECT_EQ(Count("DrawIndexedPrimitive(4, 0, 0, 36, 0, 12)"), 2u);
}

TEST_F(ScrollerRecorded, WithoutADescriptionThereAreNoItems)
{
    // Rows: "ScrollDescFile" text; none of them gives a row.
    const std::string rootless = mFolder.Write("rootless.xml", "<!-- nothing -->");
    for (const std::string& file : {std::string(), mFolder.Write("x", "") + ".missing", rootless}) {
        Scroller scroller;
        Set(scroller, "ScrollDescFile", file);
        ASSERT_TRUE(scroller.Initialise());
        EXPECT_TRUE(scroller.GetItems().empty()) << file;
        Frame(scroller, 0.0f, 1.0f);
        EXPECT_EQ(Count("Draw"), 0u);
    }
}

TEST_F(ScrollerRecorded, HugeItemCountIsCutToTheLimit)
{
    Core::Test::CapturedLog log;
    Scroller scroller;
    scroller.SetId("brel.scroller");
    Set(scroller, "ScrollDescFile", Description({}));
    Set(scroller, "NumItems", "100000000");
    ASSERT_TRUE(scroller.Initialise());
    EXPECT_EQ(scroller.GetItems().size(), size_t(Scroller::MaxItems));
    ASSERT_TRUE(scroller.Initialise());
    EXPECT_EQ(log.Count("Effect brel.scroller: \"NumItems\" 100000000 is more than 4096; 4096 is used\n"), 1u)
        << log.Body();
    Set(scroller, "NumItems", "-3");
    ASSERT_TRUE(scroller.Initialise());
    EXPECT_TRUE(scroller.GetItems().empty());
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
