// The font resource: font descriptions read from files into the 255-entry map, and the
// documents it refuses.
#include "core/base/Log.h"
#include "plugins/brel/FontResource.h"
#include "tests/core/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Kestrivane::BrelFx::Test {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards.
class FontFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "brel-font-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    void TearDown() override
    {
        Core::Log::Close();
        fs::remove_all(mFolder);
    }

    std::string Write(const char* name, const std::string& text)
    {
        const std::string path = (mFolder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Imports the file through "brel.loadfont" with a log open; the lines it logged.
    bool Import(LoadFont& font, const std::string& path, std::string* log)
    {
        Core::Test::CapturedLog captured;
        font.GetProperties()->FindProperty("filename")->SetValues(path.c_str());
        const bool imported = font.Import();
        *log = captured.Body();
        return imported;
    }

    fs::path mFolder;
};

struct Glyph {
    unsigned code;
    float x, y, width, height;
};

TEST_F(FontFiles, DescriptionsGiveTheirGlyphsOrFailWithALogLine)
{
    // Rows: the document (null: no file at all), whether the import succeeds, the entries that are
    // defined afterwards with their values (every other entry stays undefined), a text of the one
    // line the log must hold (null: the log stays empty).
    const struct {
        const char* what;
        const char* document;
        bool imported;
        std::vector<Glyph> glyphs;
        const char* logged;
    } cases[] = {
        {"all four attributes", R"(<Font><char ascii="65" x="1" y="2" width="20" height="30"/></Font>)", true,
         {{65, 1, 2, 20, 30}}, nullptr},
        {"a repeated code keeps the last value of each attribute",
         R"(<Font><char ascii="65" x="1" y="2" width="3" height="4"/><char ascii="65" x="10" width="30"/></Font>)",
         true, {{65, 10, 2, 30, 4}}, nullptr},
        {"\"CHAR\" is a glyph; \"X\" is not its x", R"(<Font><CHAR ascii="66" X="7" width="9"/></Font>)", true,
         {{66, 0, 0, 9, 0}}, nullptr},
        {"ascii 321 is code 65", R"(<Font><char ascii="321" x="5"/></Font>)", true, {{65, 5, 0, 0, 0}}, nullptr},
        {"no ascii is code 0", R"(<Font><char y="3"/></Font>)", true, {{0, 0, 3, 0, 0}}, nullptr},
        {"fractional texels", R"(<Font><char ascii="97" x="0.5" width="10.25"/></Font>)", true,
         {{97, 0.5f, 0, 10.25f, 0}}, nullptr},
        {"ascii 255 has no entry and is skipped", R"(<Font><char ascii="255" x="5"/><char ascii="254" x="6"/></Font>)",
         true, {{254, 6, 0, 0, 0}}, "has no entry"},
        {"ascii -1 is code 255, skipped", R"(<Font><char ascii="-1" x="5"/></Font>)", true, {}, "has no entry"},
        {"other elements, text and comments are skipped",
         R"(<Font Width="512" Height="32" spacewidth="20">text<glyph ascii="67"/><!-- c --><char ascii="68"/></Font>)",
         true, {{68, 0, 0, 0, 0}}, nullptr},
        // The map is 512 x 32 texels whatever the root says: a size of the image's own is named.
        {"a root size other than the map's", R"(<Font Width="1024" Height="64"><char ascii="68" x="4"/></Font>)", true,
         {{68, 4, 0, 0, 0}},
         "': the root's \"Width\" 1024 and \"Height\" 64 are not used; glyph rectangles are read in the font map's 512 x "
         "32 texels whatever the image's size\n"},
        {"a root height other than the map's", R"(<Font Width="512.0" Height="256"/>)", true, {},
         "': the root's \"Height\" 256 is not used; glyph"},
        {"an empty root", R"(<?xml version="1.0"?><Font/>)", true, {}, nullptr},
        {"no root element", R"(<?xml version="1.0"?><!-- only a comment -->)", false, {}, "no root element"},
        {"not XML", R"(<Font><char ascii="65"></Font>)", false, {}, "does not parse"},
        {"an empty file", "", false, {}, "is empty; the font is not loaded"},
        {"only text", "a font", false, {}, "holds no XML element; the font is not loaded"},
        {"no file", nullptr, false, {}, "does not open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.document != nullptr ? Write("font.xml", c.document) : (mFolder / "none.xml").string();
        LoadFont font;
        std::string log;
        ASSERT_EQ(Import(font, path, &log), c.imported);
        if (c.logged == nullptr) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        }
        auto* data = static_cast<FontResource*>(font.GetResourceData());
        if (!c.imported) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(data, nullptr);
        const FontMap& map = *data->GetFontMap();
        // Every loaded font is laid out in 512 x 32 texels with 10-unit spaces, whatever its root says.
        EXPECT_EQ(map.GetWidth(), 512u);
        EXPECT_EQ(map.GetHeight(), 32u);
        EXPECT_EQ(map.GetSpaceWidth(), 10u);
        EXPECT_EQ(map.GetChar(255), nullptr);
        unsigned defined = 0;
        for (unsigned code = 0; code < FontMap::CharCount; ++code)
            defined += map.GetChar(code)->defined;
        EXPECT_EQ(defined, c.glyphs.size());
        for (const Glyph& g : c.glyphs) {
            const Char* entry = map.GetChar(g.code);
            EXPECT_TRUE(entry->defined) << g.code;
            EXPECT_EQ(entry->x, g.x) << g.code;
            EXPECT_EQ(entry->y, g.y) << g.code;
            EXPECT_EQ(entry->width, g.width) << g.code;
            EXPECT_EQ(entry->height, g.height) << g.code;
        }
    }
}

TEST_F(FontFiles, AFailedImportDropsTheFontOfTheLastOne)
{
    LoadFont font;
    std::string log;
    ASSERT_TRUE(Import(font, Write("good.xml", R"(<Font><char ascii="65"/></Font>)"), &log));
    ASSERT_NE(font.GetResourceData(), nullptr);
    EXPECT_FALSE(Import(font, Write("bad.xml", "<Font>"), &log));
    EXPECT_EQ(font.GetResourceData(), nullptr);
}

TEST(FontMapEntries, StartClearedWithTheDefaultSize)
{
    const FontMap map;
    EXPECT_EQ(map.GetWidth(), 640u);
    EXPECT_EQ(map.GetHeight(), 480u);
    EXPECT_EQ(map.GetSpaceWidth(), 10u);
    for (unsigned code : {0u, 65u, 254u}) {
        const Char* c = map.GetChar(code);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->defined);
        EXPECT_EQ(c->x + c->y + c->width + c->height, 0.0f);
    }
    EXPECT_EQ(map.GetChar(255), nullptr);
    EXPECT_EQ(map.GetChar(1000), nullptr);
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
