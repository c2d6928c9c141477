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

} // namespace
} // namespace Kestrivane::BrelFx::Test
