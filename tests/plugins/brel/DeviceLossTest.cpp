// Every effect of the library through one device loss on llvmpipe: each plug-in the table lists
// is created by its index (so effects added to the table join by themselves), drawn, taken
// through the fault hook's lost device and the reset, and drawn again. A scroller without
// "ShaderFile" is among them.
#include "core/application/PluginFactory.h"
#include "plugins/brel/Scroller.h"
#include "tests/plugins/brel/BrelTestSupport.h"
#include "tools/scrollerletters/LetterObjects.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index);

namespace Kestrivane::BrelFx::Test {
namespace {

class BrelDeviceLoss : public BrelRenderTest {
protected:
    // Resource ids: a white image, and two screens for effects that draw through screens.
    static constexpr unsigned ImageId = 1, ScreenId1 = 2, ScreenId2 = 3;

    void SetUp() override
    {
        BrelRenderTest::SetUp();
        char pattern[] = "/tmp/kestrivane-device-loss-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        mFolder = made;
    }
    void TearDown() override
    {
        mEffects.clear();
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
        BrelRenderTest::TearDown();
    }

    static void SetProperty(Core::Plugin& plugin, const char* name, const std::string& value)
    {
        Core::Property* p = plugin.GetProperties()->FindProperty(name);
        ASSERT_NE(p, nullptr) << name;
        p->SetValues(value.c_str());
    }

    // The plug-in of the table with this id, created through the library's entry point.
    static Core::Plugin* CreateById(const char* id)
    {
        for (int i = 0; PluginAction(Core::PluginActionType_GetId, i) != nullptr; ++i)
            if (std::string(static_cast<const char*>(PluginAction(Core::PluginActionType_GetId, i))) == id)
                return static_cast<Core::Plugin*>(PluginAction(Core::PluginActionType_Create, i));
        return nullptr;
    }

    void AddScreen(unsigned id)
    {
        auto* screen = dynamic_cast<Core::Resource*>(CreateById("brel.createscreen"));
        ASSERT_NE(screen, nullptr);
        SetProperty(*screen, "width", "64");
        SetProperty(*screen, "height", "64");
        ASSERT_TRUE(screen->Import());
        screen->SetResourceId(id);
        mResources.AddResource(screen);
    }

    // Image properties name the white image, the first and second of an effect's "image1" and
    // "image2" pair the two screens, screen properties the first screen.
    static void PointAtResources(Core::Plugin& plugin)
    {
        Core::PropertyContainer* properties = plugin.GetProperties();
        for (unsigned i = 0; i < properties->GetPropertyCount(); ++i) {
            Core::Property* p = properties->GetProperty(i);
            const std::string kind = p->GetHint("resource").c_str();
            const std::string name = p->GetName().c_str();
            if (kind == "brel.screen" || name == "image1")
                p->SetValues(std::to_string(ScreenId1).c_str());
            else if (name == "image2")
                p->SetValues(std::to_string(ScreenId2).c_str());
            else if (kind == "brel.image")
                p->SetValues(std::to_string(ImageId).c_str());
        }
    }

    // The letter "#": a flat square 0.8 x 0.9 at the origin, described for the scroller.
    std::string ScrollDescription()
    {
        const std::string letter = mFolder + "/square.lwo";
        std::ofstream(letter, std::ios::binary) << ScrollerLetters::BoxObject({{0, -0.45f, -0.02f, 0.8f, 0.45f, 0.02f}});
        const std::string description = mFolder + "/scroller.xml";
        std::ofstream(description) << "<d><char ascii=\"35\" file=\"" << letter << "\"/></d>";
        return description;
    }

    void DrawAll(float time)
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        mDevice->BeginScene();
        for (auto& effect : mEffects) {
            effect->Eval(time, 0.02f);
            effect->BeginFrame(time, 0.02f);
            effect->EndFrame(time, 0.02f);
        }
        mDevice->EndScene();
    }

    std::string mFolder;
    std::vector<std::unique_ptr<Core::Effect>> mEffects;
};

TEST_F(BrelDeviceLoss, EveryEffectOfTheTableLivesThroughALostDevice)
{
    AddImage(ImageId, 2, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    AddScreen(ScreenId1);
    AddScreen(ScreenId2);
    Scroller* scroller = nullptr;
    std::string names;
    for (int i = 0; PluginAction(Core::PluginActionType_GetId, i) != nullptr; ++i) {
        Core::Plugin* plugin = static_cast<Core::Plugin*>(PluginAction(Core::PluginActionType_Create, i));
        if (plugin == nullptr)
            continue; // listed, not part of the library yet
        if (plugin->GetPluginType() != Core::PluginType_Effect) {
            delete plugin;
            continue;
        }
        auto* effect = static_cast<Core::Effect*>(plugin);
        PointAtResources(*effect);
        if (auto* s = dynamic_cast<Scroller*>(effect)) {
            SetProperty(*s, "ScrollDescFile", ScrollDescription());
            SetProperty(*s, "Text", "#");
            SetProperty(*s, "NumItems", "3");
            SetProperty(*s, "StartX", "-1.2");
            SetProperty(*s, "ShaderFile", "");
            scroller = s;
        }
        ASSERT_TRUE(effect->Initialise()) << effect->GetId();
        names += std::string(" ") + effect->GetId();
        mEffects.emplace_back(effect);
    }
    ASSERT_NE(scroller, nullptr) << "the table creates no scroller";
    EXPECT_EQ(scroller->GetDefaultShader(), nullptr);
    SCOPED_TRACE("effects:" + names);
    DrawAll(0.5f);

    D3DPRESENT_PARAMETERS params = spRenderDevice->GetPresentParams();
    Platform::GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    mResources.OnLostDeviceBegin();
    for (auto& effect : mEffects)
        effect->OnLostDeviceBegin();
    ASSERT_TRUE(spRenderDevice->Reset(&params));
    ASSERT_TRUE(mResources.OnLostDeviceEnd());
    for (auto& effect : mEffects)
        EXPECT_TRUE(effect->OnLostDeviceEnd()) << effect->GetId();
    DrawAll(0.6f);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // The scroller alone still draws its letters: the middle one covers the centre.
    mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const auto pixels = Frame({scroller}, 0xFF000000);
    const Rgba centre = Unpack(At(pixels, Width / 2, Height / 2));
    EXPECT_GT(centre.r + centre.g + centre.b, 3 * 64);
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
