// The glyph sheet tool: whatever the sheet's size, the description it writes gives every glyph's
// rectangle in the font map's 512 x 32 texels (the root says so, and the font loader has nothing
// to say about it), and a sheet whose letters cannot keep their proportions there is named.
#include "plugins/brel/FontResource.h"
#include "tests/core/base/TempFolder.h"
#include "tests/core/device/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace Kestrivane;

TEST(FontSheetTool, WritesEverySheetsRectanglesInTheFontMapsSpace)
{
    const struct {
        int width, height;
        float toMap;            // the map's texels per sheet texel across
        const char* stderrLine; // null: the tool says nothing
    } sheets[] = {
        {512, 32, 1.0f, nullptr},
        {1024, 64, 0.5f, nullptr},
        {512, 256, 1.0f, "FontSheet: a sheet of 512 x 256 texels is not 16 times as wide as tall; its letters draw 0.125 "
                         "times as tall for their width as in the sheet\n"},
    };
    for (const auto& s : sheets) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        TempFolder folder;
        const std::string command = std::string(FONTSHEET_PATH) + " " + folder.Path("") + " sheet " + std::to_string(s.width) +
                                    " " + std::to_string(s.height) + " IOH 20 2>" + folder.Path("stderr.txt");
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << folder.ReadAll("stderr.txt");
        EXPECT_EQ(folder.ReadAll("stderr.txt"), s.stderrLine != nullptr ? s.stderrLine : "");

        Core::Test::CapturedLog log;
        BrelFx::LoadFont font;
        font.GetProperties()->FindProperty("filename")->SetValues(folder.Path("sheet.xml").c_str());
        ASSERT_TRUE(font.Import());
        EXPECT_EQ(log.Body(), "") << "the root gives the map's own size";
        const auto* data = static_cast<BrelFx::FontResource*>(font.GetResourceData());
        ASSERT_NE(data, nullptr);
        float right = 0;
        for (char c : std::string("IOH")) {
            const BrelFx::Char* glyph = data->GetFontMap()->GetChar(unsigned(c));
            ASSERT_TRUE(glyph->defined) << c;
            EXPECT_EQ(glyph->y, 0.0f) << c;
            EXPECT_EQ(glyph->height, 32.0f) << c;
            EXPECT_GT(glyph->width, 0.0f) << c;
            // Cells follow each other one sheet texel apart, in map texels.
            EXPECT_NEAR(glyph->x, right == 0 ? 0.0f : right + s.toMap, 1e-3f) << c;
            right = glyph->x + glyph->width;
        }
        EXPECT_LE(right, 512.0f);
    }
}

} // namespace
