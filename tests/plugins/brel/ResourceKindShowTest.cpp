// Resource ids of the wrong kind, end to end: a show that names every resource kind in every
// resource property of both plug-in libraries. An effect receives only data of the kind it reads
// (a screen counts as an image), every other combination gives one log line while the show loads
// and the show plays on (under the sanitizers: without touching the data it does not read).
#include "tests/plugins/brel/DemoPlayback.h"

#include "core/base/String.h"
#include "tests/core/device/DeviceTestSupport.h"
#include "tools/scenefixtures/SceneFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Kestrivane::BrelFx::Test {
namespace {

namespace Fixtures = SceneFixtures;

// The resources of the show: one of each kind, with its id and the kind name that the log uses.
struct ResourceRow {
    unsigned id;
    const char* kind;
};
constexpr ResourceRow Resources[] = {
    {1, "brel.image"}, {2, "brel.screen"},  {3, "brel.font"},    {4, "brel.sound"},
    {5, "brel.scene"}, {6, "brel.skybox"}, {7, "brel.skydome"},
};

// Every resource property of both libraries and the kind it reads.
struct PropertyRow {
    const char* effect;
    const char* property;
    const char* expected;
};
constexpr PropertyRow Properties[] = {
    {"brel.renderimage", "image", "brel.image"},
    {"brel.renderlines", "image", "brel.image"},
    {"brel.rendergrid", "image", "brel.image"},
    {"brel.renderblurimage", "image", "brel.image"},
    {"brel.renderradialblurimage", "image", "brel.image"},
    {"brel.renderwaveimage", "image", "brel.image"},
    {"brel.renderoverburnimage", "image1", "brel.image"},
    {"brel.renderoverburnimage", "image2", "brel.image"},
    {"brel.alphacrossfade", "image", "brel.image"},
    {"brel.alphacrossfade", "alphaimage", "brel.image"},
    {"brel.rendertext", "image", "brel.image"},
    {"brel.rendertext", "font", "brel.font"},
    {"brel.setscreen", "screen", "brel.screen"},
    {"brel.playsound", "sound", "brel.sound"},
    {"brel.renderscene", "scene", "brel.scene"},
    {"brel.renderscene", "skybox", "brel.skybox"},
    {"brel.renderscene", "skydome", "brel.skydome"},
    {"zarvo.distobj", "scene", "brel.scene"},
    {"zarvo.scene", "scene", "brel.scene"},
};

bool Reads(const PropertyRow& property, const ResourceRow& resource)
{
    const std::string expected = property.expected, kind = resource.kind;
    if (expected == "brel.image")
        return kind == "brel.image" || kind == "brel.screen";
    return Core::EqualsIgnoreCase(expected.c_str(), kind.c_str());
}

class ResourceKindShow : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        ASSERT_TRUE(Fixtures::WriteAll(mFolder.Path("")));
        mFolder.Write("font.xml", "<font><char ascii=\"65\" x=\"0\" y=\"0\" width=\"16\" height=\"16\"/></font>");
        mStartFolder = std::filesystem::current_path();
        std::filesystem::current_path(KESTRIVANE_OUTPUT_DIR);
    }
    void TearDown() override
    {
        mApplication.reset();
        Core::TextureManager::ReleaseAllTextures();
        std::filesystem::current_path(mStartFolder);
    }

    std::string Property(const char* name, const std::string& value)
    {
        return std::string("<Property name=\"") + name + "\" value=\"" + value + "\"/>";
    }

    std::string ResourcesText()
    {
        std::string text = "<Resources>";
        text += "<Resource pluginid=\"brel.loadimage\" id=\"1\">" + Property("filename", mFolder.Path("skydome.tga")) +
                Property("quality", "1") + "</Resource>";
        text += "<Resource pluginid=\"brel.createscreen\" id=\"2\">" + Property("width", "32") +
                Property("height", "32") + "</Resource>";
        text += "<Resource pluginid=\"brel.loadfont\" id=\"3\">" + Property("filename", mFolder.Path("font.xml")) +
                "</Resource>";
        text += "<Resource pluginid=\"brel.loadsound\" id=\"4\">" + Property("filename", mFolder.Path("none.ogg")) +
                "</Resource>";
        text += "<Resource pluginid=\"brel.loadscene\" id=\"5\">" + Property("filename", mFolder.Path("tri.q3d")) +
                Property("quality", "1") + "</Resource>";
        const char* faces[6] = {"left", "right", "up", "down", "front", "back"};
        text += "<Resource pluginid=\"brel.loadskybox\" id=\"6\">";
        for (unsigned i = 0; i < 6; ++i)
            text += Property(faces[i], mFolder.Path(Fixtures::SkyFaceFiles[i]));
        text += "</Resource>";
        text += "<Resource pluginid=\"brel.loadskydome\" id=\"7\">" + Property("image", mFolder.Path("skydome.tga")) +
                "</Resource>";
        return text + "</Resources>";
    }

    TempFolder mFolder;
    std::filesystem::path mStartFolder;
    Core::XmlDocument mDocument;
    std::unique_ptr<DemoApplication> mApplication;
};

TEST_F(ResourceKindShow, EveryPropertyKindAgainstEveryResourceKind)
{
    // One effect per property and resource, each in a layer of its own so that the frames draw
    // all of them.
    std::string script = "<KestrivaneDoc><Settings/>" + ResourcesText() + "<Layers>";
    for (const PropertyRow& property : Properties)
        for (const ResourceRow& resource : Resources) {
            script += "<Layer start=\"0\" end=\"10\"><Effect pluginid=\"" + std::string(property.effect) +
                      "\" start=\"0\" end=\"10\">" + Property(property.property, std::to_string(resource.id));
            if (std::string(property.effect) == "brel.rendertext")
                script += Property("text", "A A") + Property("basecolor", "1,1,1,0");
            script += "<Effect pluginid=\"brel.clearscreen\" start=\"0\" end=\"10\"/></Effect></Layer>";
        }
    script += "</Layers></KestrivaneDoc>";
    ASSERT_TRUE(mDocument.ParseText(script.data(), unsigned(script.size())));
    Core::Test::CapturedLog log;
    mApplication = std::make_unique<DemoApplication>(64, 48);
    ASSERT_TRUE(mApplication->Init(mDocument, nullptr)) << log.Text();
    ASSERT_EQ(log.Count("No plug-in library offers"), 0u) << "both libraries load: " << log.Text();

    for (const PropertyRow& property : Properties)
        for (const ResourceRow& resource : Resources) {
            const std::string line = std::string("Effect ") + property.effect + ", property '" + property.property +
                                     "': resource " + std::to_string(resource.id) + " is of kind " + resource.kind +
                                     ", expected " + property.expected + "; the effect does not use it\n";
            SCOPED_TRACE(line);
            EXPECT_EQ(log.Count(line), Reads(property, resource) ? 0u : 1u) << log.Text();
        }

    // The show plays: every effect draws with the data of its own kind or with none.
    for (int frame = 0; frame < 3; ++frame)
        mApplication->Render(0.5f + 0.5f * float(frame), 0.02f);
    EXPECT_EQ(log.Count("Unable"), 0u) << log.Text();
}

// Ids that name no resource: one line while the show loads for every id that a Property element
// sets, none for an untouched default (even with a resource 0 of another kind), and one line per
// effect and property, the first time, for an id that an animation reaches while the show plays.
TEST_F(ResourceKindShow, IdsThatNameNoResourceAreNamedOnce)
{
    const std::string image = "<Resource pluginid=\"brel.loadimage\" id=\"0\">" +
                              Property("filename", mFolder.Path("skydome.tga")) + "</Resource>";
    // An id that steps from first to 12 at 1 s.
    auto keyframe = [](const char* name, const char* first) {
        return std::string("<Property name=\"") + name + "\"><Keyframe channel=\"0\"><Key time=\"0\" value=\"" + first +
               "\" interpolation=\"4\"/><Key time=\"1\" value=\"12\" interpolation=\"4\"/></Keyframe></Property>";
    };
    const std::string expression = "<Property name=\"image\" value=\"0\"><Expression channel=\"0\" value=\"TIME*0+7\"/></Property>";
    const std::string bothLate = "<Property name=\"image\" value=\"12\"><Expression channel=\"0\" value=\"13\"/></Property>";
    // A flip-book: the static id 12 names nothing, but the keys step from 0 (the image) to 5 at
    // 0.2 s; the effect never asks for 12, and asks for 5 from 0.2 s on.
    const std::string flipBook = "<Property name=\"image\" value=\"12\"><Keyframe channel=\"0\">"
                                 "<Key time=\"0\" value=\"0\" interpolation=\"4\"/><Key time=\"0.2\" value=\"5\" "
                                 "interpolation=\"4\"/></Keyframe></Property>";
    const struct {
        const char* effect;
        std::string properties;
        const char* loading;  // the line while the show loads, or null
        const char* playing;  // the line while it plays, or null
    } cases[] = {
        {"brel.renderimage", Property("image", "12"),
         "Effect brel.renderimage, property 'image': resource 12 does not exist; the effect does not use it\n", nullptr},
        {"brel.renderlines", Property("image", "-3"),
         // A negative id names the unsigned id of its bits, as a Resource element's does.
         "Effect brel.renderlines, property 'image': resource 4294967293 does not exist; the effect does not use it\n",
         nullptr},
        {"zarvo.scene", Property("scene", "0"),
         "Effect zarvo.scene, property 'scene': resource 0 is of kind brel.image, expected brel.scene; the effect does not use "
         "it\n",
         nullptr},
        // "skybox" and "skydome" stay at their default 0, which resource 0 (an image) does not
        // serve: only the animated "scene" is named.
        {"brel.renderscene", keyframe("scene", "12"), nullptr,
         "Effect brel.renderscene, property 'scene': resource 12, reached by its animation, does not exist; the effect does "
         "not use it\n"},
        {"brel.rendergrid", Property("image", "0"), nullptr, nullptr},
        {"brel.renderblurimage", keyframe("image", "0"), nullptr,
         "Effect brel.renderblurimage, property 'image': resource 12, reached by its animation, does not exist; the effect "
         "does not use it\n"},
        {"brel.renderwaveimage", expression, nullptr,
         "Effect brel.renderwaveimage, property 'image': resource 7, reached by its animation, does not exist; the effect "
         "does not use it\n"},
        // An animated id is named by the animation's line, with the id the effect reaches; the
        // static id it replaces in every frame is not named.
        {"brel.renderradialblurimage", bothLate, nullptr,
         "Effect brel.renderradialblurimage, property 'image': resource 13, reached by its animation, does not exist; the "
         "effect does not use it\n"},
        {"brel.alphacrossfade", flipBook, nullptr,
         "Effect brel.alphacrossfade, property 'image': resource 5, reached by its animation, does not exist; the effect "
         "does not use it\n"},
    };
    std::string script = "<KestrivaneDoc><Settings/><Resources>" + image + "</Resources><Layers>";
    for (const auto& c : cases)
        script += "<Layer start=\"0\" end=\"10\"><Effect pluginid=\"" + std::string(c.effect) + "\" start=\"0\" end=\"10\">" +
                  c.properties + "</Effect></Layer>";
    script += "</Layers></KestrivaneDoc>";
    ASSERT_TRUE(mDocument.ParseText(script.data(), unsigned(script.size())));
    Core::Test::CapturedLog log;
    mApplication = std::make_unique<DemoApplication>(64, 48);
    ASSERT_TRUE(mApplication->Init(mDocument, nullptr)) << log.Text();
    const std::string loaded = log.Text();
    for (int frame = 0; frame < 4; ++frame)
        mApplication->Render(0.5f + 0.5f * float(frame), 0.02f);
    const std::string played = log.Text().substr(loaded.size());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        const std::string named = std::string("Effect ") + c.effect + ", property";
        auto count = [&named](const std::string& text) {
            size_t n = 0;
            for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(loaded), c.loading != nullptr ? 1u : 0u) << loaded;
        if (c.loading != nullptr) {
            EXPECT_NE(loaded.find(c.loading), std::string::npos) << loaded;
        }
        EXPECT_EQ(count(played), c.playing != nullptr ? 1u : 0u) << played;
        if (c.playing != nullptr) {
            EXPECT_NE(played.find(c.playing), std::string::npos) << played;
        }
    }
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
