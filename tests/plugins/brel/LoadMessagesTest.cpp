// What the library's resources and effects say when a file or a value lets them down: each case
// a small fixture and the one log line it gives, naming the file or id and the reason, checked by
// its text (on the recording device).
#include "core/application/Resource.h"
#include "core/device/RenderDevice.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/RenderText.h"
#include "plugins/brel/Scroller.h"
#include "platform/gpu/RecordingDevice.h"
#include "tests/core/base/TempFolder.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tools/scrollerletters/LetterObjects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Kestrivane::BrelFx::Test {
namespace {

using Core::Test::CapturedLog;

class LoadMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording device kind is chosen before Open so that the device opens on it; TearDown
        // sets the kind back to OpenGL after Close so the tests that follow start from that kind.
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 48;
        // A fatal failure here stops the test before its body runs, so no case is checked on a
        // device that did not open.
        ASSERT_TRUE(mRenderDevice.Open(mode, "Messages", nullptr));
    }
    void TearDown() override
    {
        mRenderDevice.Close();
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    }

    // Sets a property from text, as a script would write it. The ASSERT only returns from this
    // helper, so a missing property is reported but the calling test goes on with the property
    // left unset.
    static void Set(Core::Plugin& plugin, const char* property, const std::string& value)
    {
        Core::Property* p = plugin.GetProperties()->FindProperty(property);
        ASSERT_NE(p, nullptr) << property;
        p->SetValues(value.c_str());
    }
    // What the log gained since before.
    std::string Added(const std::string& before) const { return mLog.Text().substr(before.size()); }

    // mLog is declared before mFolder because mFolder is a reference into it, and members are
    // constructed in declaration order. Added slices the log at the length it had before, so it
    // relies on the captured text only growing.
    Core::RenderDevice mRenderDevice;
    CapturedLog mLog;
    const TempFolder& mFolder = mLog.Folder();
};

TEST_F(LoadMessages, ScrollerNamesItsDescriptionLettersAndShader)
{
    // A directory named like a description, so that opening it fails with "Is a directory" rather
    // than "No such file".
    std::filesystem::create_directory(mFolder.Path("folder.xml"));
    mFolder.Write("empty.xml", "");
    mFolder.Write("damaged.xml", "<ScrollDesc><char ascii=\"65\"");
    mFolder.Write("rootless.xml", "<!-- nothing -->");
    mFolder.Write("none.xml", "<ScrollDesc><other/></ScrollDesc>");
    // The one good letter: a single unit box written as an LWO2 object.
    mFolder.Write("A.lwo", ScrollerLetters::BoxObject({{0, 0, 0, 1, 1, 1}}));
    // The explicit lengths keep the embedded zero bytes; built from the literal alone, each string
    // would end after "FORM".
    mFolder.Write("garbage.lwo", std::string("FORM\0\0\0\x08LWO2junk", 16));
    mFolder.Write("other.lwo", std::string("FORM\0\0\0\x04ILBM", 12));
    mFolder.Write("old.lwo", std::string("FORM\0\0\0\x04LWOB", 12));
    // The box cut ten bytes into its polygon chunk.
    const std::string box = ScrollerLetters::BoxObject({{0, 0, 0, 1, 1, 1}});
    // The cut keeps the 4-byte id and 4-byte size of the POLS chunk plus 2 data bytes. If POLS
    // starts at byte 100, the file is 110 bytes long, and the line names byte 108, where the
    // chunk's data begins.
    const size_t polygons = box.find("POLS");
    ASSERT_NE(polygons, std::string::npos);
    mFolder.Write("cut.lwo", box.substr(0, polygons + 10));
    // A box object with no boxes, whose layer therefore has nothing to triangulate.
    mFolder.Write("hollow.lwo", ScrollerLetters::BoxObject({}));
    mFolder.Write("broken.fx", "technique {");
    // Writes a description whose only letter is ascii 66 ('B'), matching the scroller's text "B",
    // and which points at the letter file by its full path. It returns the description's own path.
    auto description = [&](const std::string& name, const std::string& letter) {
        mFolder.Write(name, "<ScrollDesc><char ascii=\"66\" file=\"" + mFolder.Path(letter) + "\"/></ScrollDesc>");
        return mFolder.Path(name);
    };
    const std::string good = description("good.xml", "A.lwo");
    auto letterLine = [&](const std::string& letter, const std::string& reason) {
        return "Unable to load the scroller's letter 66 from '" + mFolder.Path(letter) + "': " + reason + "\n";
    };
    // An empty line means the case must log nothing. A line without a final newline is only a
    // prefix, for the damaged XML, whose parser detail after "not valid XML: " is not fixed here.
    const struct {
        std::string description, shader, line;
    } cases[] = {
        {mFolder.Path("missing.xml"), "",
         "Unable to load the scroll description '" + mFolder.Path("missing.xml") + "': No such file or directory\n"},
        {mFolder.Path("folder.xml"), "",
         "Unable to load the scroll description '" + mFolder.Path("folder.xml") + "': Is a directory\n"},
        {"", "", "Unable to load the scroll description '': no file is named\n"},
        {mFolder.Path("empty.xml"), "",
         "Unable to load the scroll description '" + mFolder.Path("empty.xml") + "': the file is empty\n"},
        {mFolder.Path("damaged.xml"), "",
         "Unable to load the scroll description '" + mFolder.Path("damaged.xml") + "': not valid XML: "},
        {mFolder.Path("rootless.xml"), "",
         "Unable to load the scroll description '" + mFolder.Path("rootless.xml") + "': it has no root element\n"},
        {mFolder.Path("none.xml"), "", "The scroll description '" + mFolder.Path("none.xml") + "' lists no letters\n"},
        {description("d1.xml", "missing.lwo"), "",
         letterLine("missing.lwo", "it does not open: No such file or directory")},
        {description("d2.xml", "garbage.lwo"), "",
         letterLine("garbage.lwo", "it is a FORM of type 'junk', not an LWO2 object")},
        {description("d4.xml", "other.lwo"), "",
         letterLine("other.lwo", "it is a FORM of type 'ILBM', not an LWO2 object")},
        {description("d5.xml", "old.lwo"), "",
         letterLine("old.lwo", "it is an LWOB object (LightWave 5); only LWO2 objects are read")},
        // The chunk's byte is where its data starts, after its id and size.
        {description("d6.xml", "cut.lwo"), "",
         letterLine("cut.lwo", "it is damaged: chunk 'POLS' at byte " + std::to_string(polygons + 8) + " does not read")},
        {description("d3.xml", "hollow.lwo"), "", letterLine("hollow.lwo", "the layer has no triangles")},
        {good, mFolder.Path("missing.fx"),
         "Unable to load the scroller's shader '" + mFolder.Path("missing.fx") + "': No such file or directory\n"},
        {good, mFolder.Path("broken.fx"),
         "Unable to load the scroller's shader '" + mFolder.Path("broken.fx") + "': it does not compile as an effect\n"},
        {good, "", ""},
    };
    // Each case gets a fresh Scroller, so no description, letter or shader is carried over from
    // the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string before = mLog.Text();
        Scroller scroller;
        Set(scroller, "ScrollDescFile", c.description);
        Set(scroller, "ShaderFile", c.shader);
        Set(scroller, "Text", "B");
        // Initialise succeeds in every case; a file that lets the scroller down shows up only as a
        // log line.
        ASSERT_TRUE(scroller.Initialise());
        // Without the scroller's shader the object conversion probes for a ".shader" file beside
        // each letter, with a line of its own; those are not the scroller's.
        std::string added;
        const std::string all = Added(before);
        // Each added line is kept together with its newline, unless it starts with "Unable to load
        // shader '". The rfind at position 0 is a starts-with test.
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            const std::string line = all.substr(at, end - at + 1);
            if (line.rfind("Unable to load shader '", 0) != 0)
                added += line;
        }
        // Whole lines are compared exactly. A prefix must start the added text, and the added text
        // must then be one line whose only newline is its last character.
        if (c.line.empty() || c.line.back() == '\n')
            EXPECT_EQ(added, c.line);
        else
            EXPECT_TRUE(added.rfind(c.line, 0) == 0 && added.find('\n') == added.size() - 1) << added;
    }
}

TEST_F(LoadMessages, FontsSayWhyTheyDoNotLoadAndTakeAnInternalDtd)
{
    // A font description with an internal DTD subset must load like any other. Its one char, ascii
    // 65, gives 'A' a width of 5, which is checked once the font has loaded.
    mFolder.Write("dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE font [\n  <!ELEMENT font (char*)>\n"
                             "  <!ELEMENT char EMPTY>\n  <!ATTLIST char ascii CDATA #REQUIRED>\n]>\n"
                             "<font><char ascii=\"65\" x=\"1\" y=\"2\" width=\"5\" height=\"6\"/></font>\n");
    std::filesystem::create_directory(mFolder.Path("folder.xml"));
    mFolder.Write("empty.xml", "");
    // Plain text with no element in it, as opposed to an empty file.
    mFolder.Write("words.xml", "A font of twelve points");
    const struct {
        std::string file, line;
        bool loads;
    } cases[] = {
        {mFolder.Path("empty.xml"), "Font description '" + mFolder.Path("empty.xml") + "' is empty; the font is not loaded\n", false},
        {mFolder.Path("words.xml"),
         "Font description '" + mFolder.Path("words.xml") + "' holds no XML element; the font is not loaded\n", false},
        {mFolder.Path("dtd.xml"), "", true},
        {mFolder.Path("missing.xml"),
         "Font description '" + mFolder.Path("missing.xml") + "' does not open: No such file or directory; the font is "
                                                               "not loaded\n",
         false},
        {mFolder.Path("folder.xml"),
         "Font description '" + mFolder.Path("folder.xml") + "' does not open: Is a directory; the font is not loaded\n",
         false},
        {"", "Font description '' does not open: no file is named; the font is not loaded\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string before = mLog.Text();
        LoadFont font;
        Set(font, "filename", c.file);
        // Import reports failure for every case with a line, and success only for the DTD file.
        EXPECT_EQ(font.Import(), c.loads);
        EXPECT_EQ(Added(before), c.line);
        if (c.loads) {
            // Only after a successful import is there font data to read; 'A' must then be defined
            // with the width given in the XML.
            const auto* data = static_cast<FontResource*>(font.GetResourceData());
            ASSERT_NE(data, nullptr);
            const Char* a = data->GetFontMap()->GetChar('A');
            EXPECT_TRUE(a->defined);
            EXPECT_EQ(a->width, 5.0f);
        }
    }
}

// Resources that the tests make in memory, of the kinds the text effect reads.
class Held : public Core::Resource {
public:
    // Wraps memory made by the test as a resource under a chosen id and type string. It frees the
    // data through the given function when the resource is destroyed.
    Held(unsigned id, const char* type, void* data, void (*free)(void*)) : mpType(type), mpData(data), mpFree(free)
    {
        SetResourceId(id);
    }
    ~Held() override { mpFree(mpData); }
    const char* GetResourceType() override { return mpType; }
    void* GetResourceData() override { return mpData; }
    // There is nothing to read from disk, so importing always succeeds.
    bool Import() override { return true; }

private:
    const char* mpType;
    void* mpData;
    void (*mpFree)(void*);
};

TEST_F(LoadMessages, TextSaysOnceHowManyCharactersHaveNoGlyph)
{
    Core::ResourceManager resources;
    // The text effect finds its image and font by id in the active manager. The manager is made
    // inactive again at the end of the test.
    Core::ResourceManager::SetActive(&resources);
    // Image resource 1, which the text's "image" property names: 512 x 32 with no texture.
    resources.AddResource(new Held(1, "brel.image", new ImageResource(nullptr, 512, 32),
                                   [](void* p) { delete static_cast<ImageResource*>(p); }));
    // Only 'A' and 'B' are defined, at 10 x 10; every other character of the map has no glyph.
    auto* map = new FontMap;
    for (char c : {'A', 'B'}) {
        Char* entry = map->GetChar(unsigned(c));
        entry->width = 10;
        entry->height = 10;
        entry->defined = true;
    }
    // Font resource 3, the id that the text's "font" property names.
    resources.AddResource(new Held(3, "{7A3E51C2-9D40-4b6e-9F21-3C8B0A5E7D14}", new FontResource(map),
                                   [](void* p) { delete static_cast<FontResource*>(p); }));
    // Spaces in "AB BA" and "AB Z?" are not counted as missing. 'Z' and '?' make 2 in the second
    // case. The two bytes of "é" in UTF-8 also count as 2, so characters are counted per byte.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"AB BA", ""},
        {"AB Z?", "Effect brel.rendertext: 2 characters of the text 'AB Z?' have no glyph in font 3 and are skipped\n"},
        {"\xc3\xa9", "Effect brel.rendertext: 2 characters of the text '\xc3\xa9' have no glyph in font 3 and are "
                     "skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = mLog.Text();
        RenderText text;
        text.SetId("brel.rendertext");
        Set(text, "image", "1");
        Set(text, "font", "3");
        Set(text, "text", c.text);
        ASSERT_TRUE(text.Initialise());
        // Three frames are evaluated and drawn, yet the expected text holds the line at most once.
        for (float time : {0.1f, 0.2f, 0.3f}) { // said once, not every frame
            text.Eval(time, 0.1f);
            text.BeginFrame(time, 0.1f);
            text.EndFrame(time, 0.1f);
        }
        EXPECT_EQ(Added(before), c.line);
    }
    Core::ResourceManager::SetActive(nullptr);
}

TEST_F(LoadMessages, ImagesAndScreensNameTheFileOrSizeAndTheReason)
{
    // The texture limits come from the device itself. wide is one past the width limit and is
    // given as a screen's height.
    D3DCAPS9 caps{};
    ASSERT_EQ(mRenderDevice.GetDirect3DDevice()->GetDeviceCaps(&caps), D3D_OK);
    const std::string limit = std::to_string(caps.MaxTextureWidth) + " x " + std::to_string(caps.MaxTextureHeight);
    const std::string wide = std::to_string(caps.MaxTextureWidth + 1);
    {
        const struct {
            std::string file, alpha, line;
        } cases[] = {
            {mFolder.Path("picture.bmp"), "",
             "Unable to load image '" + mFolder.Path("picture.bmp") + "': only .jpg, .png and .tga files are read\n"},
            {mFolder.Path("picture.jpeg"), "",
             "Unable to load image '" + mFolder.Path("picture.jpeg") + "': only .jpg, .png and .tga files are read\n"},
            {"", "", "Unable to load image: the resource names no file\n"},
        };
        // None of these files exists. .bmp and .jpeg (as opposed to .jpg) are refused by their
        // extension alone, and an empty filename is refused before any extension is looked at.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.line);
            const std::string before = mLog.Text();
            LoadImage image;
            Set(image, "filename", c.file);
            EXPECT_FALSE(image.Import());
            EXPECT_EQ(Added(before), c.line);
        }
    }
    {
        // An alpha image of another type is left out, and the image loads with its own alpha.
        const std::string color = mFolder.Path("color.png"), alpha = mFolder.Path("alpha.gif");
        // The colour image is a real 2 x 2 PNG. The GIF alpha file is never written: its extension
        // alone keeps it out, and the import still succeeds, logging two lines in this order.
        ASSERT_TRUE(Core::Test::WriteImage(color, 2, 2, Core::Test::Solid(2, 2, 9, 9, 9), IL_PNG));
        const std::string before = mLog.Text();
        LoadImage image;
        Set(image, "filename", color);
        Set(image, "alphafilename", alpha);
        EXPECT_TRUE(image.Import());
        EXPECT_EQ(Added(before), "Alpha image '" + alpha +
                                     "' is not read (only .jpg, .png and .tga files are): the image keeps its own alpha\n"
                                     "Texture '" + color + "' loaded\n");
    }
    // The width is a literal, while the height is a string so that it can hold the computed
    // one-past-the-limit value.
    const struct {
        const char* width;
        std::string height;
        bool imports;
        std::string line;
    } screens[] = {
        {"32", "16", true, ""},
        {"0", "16", true, "Screen 0 x 16: an edge of 0 is made 1 pixel, so the screen is 1 x 16\n"},
        {"0", "0", true, "Screen 0 x 0: an edge of 0 is made 1 pixel, so the screen is 1 x 1\n"},
        {"16", wide, false, "Unable to create screen 16 x " + wide + ": the device takes screens of up to " + limit + "\n"},
        {"-4", "16", false, "Unable to create screen -4 x 16: the device takes screens of up to " + limit + "\n"},
    };
    for (const auto& c : screens) {
        SCOPED_TRACE(c.line);
        const std::string before = mLog.Text();
        CreateScreen screen;
        Set(screen, "width", c.width);
        Set(screen, "height", c.height);
        // Every case checks both the import result and the exact added log text.
        EXPECT_EQ(screen.Import(), c.imports);
        EXPECT_EQ(Added(before), c.line);
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
