// The library's entry points as the core's loader sees them: the plug-in table by action and
// index, the library's description, and each object's id, description and properties.
#include "core/application/Effect.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrivane::ZarvoFx::Test {
namespace {

using Core::Plugin;

// Zarvo.fx from the output folder, through the loader the application uses.
class ZarvoExports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mFactory.GetExports().pluginAction, nullptr); }

    void* Action(int action, int index) const { return mFactory.GetExports().pluginAction(action, index); }

    Core::PluginFactory mFactory{KESTRIVANE_OUTPUT_DIR "/Zarvo.fx"};
};

TEST_F(ZarvoExports, PluginActionAnswersByActionAndIndex)
{
    // Rows: action, index, the id answered (action 0) or the id of the object made (action 1);
    // null: nothing comes back.
    const struct {
        int action;
        int index;
        const char* id;
    } cases[] = {
        {0, 0, "zarvo.distobj"}, {0, 1, "zarvo.scene"}, {0, 2, nullptr}, {0, -1, nullptr},
        {1, 0, "zarvo.distobj"}, {1, 1, "zarvo.scene"}, {1, 2, nullptr}, {1, -1, nullptr},
        {2, 0, nullptr},         {2, 1, nullptr},       {-1, 0, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << row.action << ", " << row.index << ")");
        void* answer = Action(row.action, row.index);
        if (row.id == nullptr) {
            EXPECT_EQ(answer, nullptr);
        } else if (row.action == 0) {
            ASSERT_NE(answer, nullptr);
            EXPECT_STREQ(static_cast<const char*>(answer), row.id);
        } else {
            std::unique_ptr<Plugin> plugin(static_cast<Plugin*>(answer));
            ASSERT_NE(plugin, nullptr);
            EXPECT_STREQ(plugin->GetId(), row.id);
            EXPECT_EQ(plugin->GetPluginType(), Core::PluginType_Effect);
        }
    }
}

TEST_F(ZarvoExports, TheLoaderSeesTheDescriptionTheTableAndTheLoadingScreen)
{
    EXPECT_STREQ(mFactory.GetDesc(), "Zarvo Plugins");
    EXPECT_EQ(mFactory.GetPluginCount(), 2u);
    EXPECT_TRUE(mFactory.PluginExist("zarvo.scene"));
    EXPECT_FALSE(mFactory.PluginExist("Zarvo.Scene")); // ids match exactly
    EXPECT_NE(mFactory.GetOnStartup(), nullptr);
    EXPECT_NE(mFactory.GetOnProgress(), nullptr);
    EXPECT_NE(mFactory.GetOnProgressDone(), nullptr);
    EXPECT_EQ(mFactory.GetOnSetupDialog(), nullptr);
}

// The channels of a default text ("0,0,0,0.5": four), as the property reads them.
std::vector<double> Channels(const char* text)
{
    std::vector<double> values;
    std::stringstream in(text);
    for (std::string token; std::getline(in, token, ',');)
        values.push_back(std::atof(token.c_str()));
    return values;
}

struct PropertyRow {
    const char* name;
    const char* defaultText;
    Core::PropertyType type;
    const char* hint; // as GetHintString writes it
};

void ExpectProperties(const char* id, const char* description, const std::vector<PropertyRow>& rows,
                      Core::PluginFactory& factory)
{
    SCOPED_TRACE(id);
    std::unique_ptr<Plugin> plugin(factory.CreatePlugin(id));
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->GetId(), id);
    EXPECT_STREQ(plugin->GetDesc(), description);
    Core::PropertyContainer* properties = plugin->GetProperties();
    ASSERT_EQ(properties->GetPropertyCount(), rows.size());
    for (unsigned i = 0; i < rows.size(); ++i) {
        const PropertyRow& row = rows[i];
        const Core::Property* property = properties->GetProperty(i);
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(property->GetName().c_str(), row.name);
        EXPECT_EQ(property->GetType(), row.type);
        EXPECT_STREQ(property->GetHintString().c_str(), row.hint);
        const std::vector<double> channels = Channels(row.defaultText);
        ASSERT_EQ(property->GetChannelCount(), channels.size());
        for (unsigned c = 0; c < channels.size(); ++c) {
            if (row.type == Core::PropertyType_Float)
                EXPECT_FLOAT_EQ(property->AsFloat(c), float(channels[c])) << c;
            else
                EXPECT_EQ(property->AsInt(c), int(channels[c])) << c;
        }
    }
}

constexpr Core::PropertyType Float = Core::PropertyType_Float;
constexpr Core::PropertyType Int = Core::PropertyType_Int;
constexpr Core::PropertyType ResourceId = Core::PropertyType_Resource;

TEST_F(ZarvoExports, DistObjPropertiesInOrderWithDefaultsTypesAndHints)
{
    ExpectProperties("zarvo.distobj", "Tamblor Intro Scene",
                     {
                         {"scene", "0", ResourceId, "resource=brel.scene; "},
                         {"camera", "0", Int, ""},
                         {"speed", "1", Float, ""},
                         {"timeoffset", "0", Float, ""},
                         {"wireframed", "0", Int, ""},
                         {"rotation", "0,0,0", Float, ""},
                         {"position", "0,0,0", Float, ""},
                         {"scale", "1,1,1", Float, ""},
                     },
                     mFactory);
}

TEST_F(ZarvoExports, ScenePropertiesInOrderWithDefaultsTypesAndHints)
{
    ExpectProperties("zarvo.scene", "Render Scene",
                     {
                         {"scene", "0", ResourceId, "resource=brel.scene; "},
                         {"camera", "0", Int, ""},
                         {"speed", "1", Float, ""},
                         {"timeoffset", "0", Float, ""},
                         {"camerafov", "-1", Float, ""},
                         {"lighting", "1", Int, ""},
                         {"frustum", "1", Int, ""},
                         {"zbuffer", "1", Int, ""},
                         {"clipnear", "0.1", Float, ""},
                         {"clipfar", "1024.0", Float, ""},
                         {"wireframed", "0", Int, ""},
                         {"shadows", "0", Int, ""},
                         {"shadowcolor", "0,0,0,0.5", Float, ""},
                         {"reflections", "0", Int, ""},
                         {"reflectionheight", "0.01", Float, ""},
                     },
                     mFactory);
}

} // namespace
} // namespace Kestrivane::ZarvoFx::Test
