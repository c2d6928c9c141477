// The scroller's letter tool: every letter it writes is an LWO2 object of whole boxes (eight
// points and six four-cornered faces each, normals pointing out of the box), the description
// lists each letter under its code and path prefix, and a bad pixel size is refused.
#include "plugins/brel/ScrollDescription.h"
#include "scene/importers/Lwo2Reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace Kestrivane;

class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/kestrivane-letters-XXXXXX";
        const char* made = mkdtemp(pattern);
        mPath = made != nullptr ? made : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

int RunTool(const std::string& arguments)
{
    const int status = std::system((std::string(SCROLLERLETTERS_PATH) + " " + arguments + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ScrollerLettersTool, WritesBoxLettersAndTheirDescription)
{
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_EQ(RunTool(folder.Path() + " data/letters 12"), 0);

    BrelFx::ScrollDescription description;
    ASSERT_TRUE(description.Load((folder.Path() + "/scroller.xml").c_str()));
    ASSERT_GE(description.GetGlyphs().size(), 36u); // A to Z, 0 to 9 and some punctuation
    bool hasA = false;
    for (const BrelFx::ScrollDescription::Glyph& glyph : description.GetGlyphs()) {
        const std::string file = glyph.file.c_str();
        EXPECT_EQ(file, "data/letters/" + std::to_string(glyph.code) + ".lwo");
        hasA = hasA || glyph.code == 'A';

        const std::string path = folder.Path() + "/" + std::to_string(glyph.code) + ".lwo";
        Lightwave::st_lwModel* object = Lightwave::LoadLwObject(path.c_str(), nullptr, nullptr);
        ASSERT_NE(object, nullptr) << path;
        ASSERT_EQ(object->layerCount, 1) << path;
        const Lightwave::st_lwLayerData* layer = object->layers;
        EXPECT_EQ(layer->number, 0);
        ASSERT_GT(layer->points.count, 0) << path;
        EXPECT_EQ(layer->points.count % 8, 0) << path;
        EXPECT_EQ(layer->polygons.count, layer->points.count / 8 * 6) << path;
        ASSERT_EQ(object->surfaceCount, 1);
        EXPECT_STREQ(object->surfaces->name, "Letter");
        // Each face's normal points away from its box's centre.
        for (int f = 0; f < layer->polygons.count; ++f) {
            const Lightwave::st_lwFaceData& face = layer->polygons.faces[f];
            ASSERT_EQ(face.cornerCount, 4);
            const int box = face.corners[0].point / 8;
            float centre[3] = {0, 0, 0}, corner[3] = {0, 0, 0};
            for (int k = 0; k < 8; ++k)
                for (int a = 0; a < 3; ++a)
                    centre[a] += layer->points.points[box * 8 + k].position[a] / 8;
            for (int c = 0; c < 4; ++c)
                for (int a = 0; a < 3; ++a)
                    corner[a] += layer->points.points[face.corners[c].point].position[a] / 4;
            float outward = 0;
            for (int a = 0; a < 3; ++a)
                outward += (corner[a] - centre[a]) * face.normal[a];
            EXPECT_GT(outward, 0.0f) << path << " face " << f;
        }
        // 12 pixels of 0.1: no letter is taller than the em.
        EXPECT_LE(layer->bbox[4] - layer->bbox[1], 1.2f + 1e-4f) << path;
        Lightwave::FreeLwObject(object);
    }
    EXPECT_TRUE(hasA);
}

TEST(ScrollerLettersTool, RefusesBadArguments)
{
    TempFolder folder;
    EXPECT_EQ(RunTool(""), 2);
    EXPECT_EQ(RunTool(folder.Path() + " data 2"), 2);
    EXPECT_EQ(RunTool(folder.Path() + " data 1000"), 2);
    EXPECT_EQ(RunTool(folder.Path() + "/missing/folder data 12"), 1);
}

} // namespace
