#include "scene/importers/LwsScene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Kestrivane::Lightwave;

namespace {

bool Parse(LwsScene& scene, const std::string& text) { return scene.ParseText(text.data(), text.size()); }

// An envelope block with the given key lines.
std::string Envelope(const std::string& keys, const std::string& behaviors = "  Behaviors 1 1\n")
{
    return "{ Envelope\n  1\n" + keys + behaviors + "}\n";
}

// An object block: its motion has one channel (position x) with one key.
std::string Object(const std::string& file, float x, const std::string& extra = "")
{
    return "LoadObjectLayer 1 " + file + "\nShowObject 7 -1\nObjectMotion\nNumChannels 1\nChannel 0\n" +
           Envelope("  Key " + std::to_string(x) + " 0 0 0 0 0 0 0 0\n") + extra + "\n";
}

const std::string Head = "LWSC\n3\n\n";

} // namespace

TEST(LwsScene, HeaderAndVersion)
{
    LwsScene scene;
    EXPECT_TRUE(Parse(scene, "lwsc\n3\n")) << "the magic in any case";
    EXPECT_EQ(scene.version, 3);
    EXPECT_TRUE(Parse(scene, "LWSC\r\n5\r\n"));
    EXPECT_FALSE(Parse(scene, "LWSD\n3\n"));
    EXPECT_FALSE(Parse(scene, ""));
    EXPECT_FALSE(scene.Parse("no/such/scene.lws")) << "a missing file reads as empty";
    // Versions 1 and 2 (LightWave 5) write another syntax; later ones are unknown. Neither
    // becomes an empty scene reported as success.
    for (const char* version : {"1", "2", "6", "", "x"}) {
        EXPECT_FALSE(Parse(scene, std::string("LWSC\n") + version + "\n" + Object("a.lwo", 1))) << version;
        EXPECT_TRUE(scene.items.empty()) << version;
    }
}

TEST(LwsScene, ObjectBlocksAndMotion)
{
    const std::string text = Head +
        "LoadObjectLayer 2 Objects/My Box.lwo\nShowObject 6 3\nObjectMotion\nNumChannels 2\n"
        "Channel 0\n{ Envelope\n  2\n  Key 1.5 0 0 0.1 0.2 0.3 0.4 0.5 0.6\n  Key 2.5 1 3\n  Behaviors 2 4\n}\n"
        "Channel 8\n" + Envelope("  Key 4 0 0 0 0 0 0 0 0\n") +
        "ParentItem 10000001\n"  // inside the block: ignored
        "\nShadowOptions 7\nObjectDissolve 0.25\nUseBonesFrom 1\n";
    LwsScene scene;
    ASSERT_TRUE(Parse(scene, text));
    ASSERT_EQ(scene.meshes.size(), 1u);
    const LwsMesh* mesh = scene.meshes[0];
    EXPECT_EQ(mesh->id, 1);
    EXPECT_EQ(mesh->layer, 2);
    EXPECT_STREQ(mesh->sourceName.c_str(), "Objects/My Box.lwo");
    EXPECT_STREQ(mesh->name.c_str(), "mesh(0).Objects/My Box.lwo");
    EXPECT_EQ(mesh->show[0], 6);
    EXPECT_EQ(mesh->show[1], 3);
    EXPECT_EQ(mesh->parentId, 0u);
    EXPECT_EQ(mesh->shadowOptions, 7);
    EXPECT_FLOAT_EQ(mesh->dissolve.value, 0.25f);
    EXPECT_EQ(mesh->useBonesFromMesh, mesh);
    ASSERT_EQ(mesh->motion.size(), 2u);
    const LwsChannel& x = mesh->motion[0];
    EXPECT_EQ(x.channel, 0);
    EXPECT_EQ(x.preBehavior, 2);
    EXPECT_EQ(x.postBehavior, 4);
    ASSERT_EQ(x.keys.size(), 2u);
    EXPECT_FLOAT_EQ(x.keys[0].value, 1.5f);
    EXPECT_FLOAT_EQ(x.keys[0].p[5], 0.6f);
    EXPECT_FLOAT_EQ(x.keys[1].time, 1.0f);
    EXPECT_EQ(x.keys[1].spanType, 3);
    EXPECT_FLOAT_EQ(x.keys[1].p[0], 0.0f) << "missing key values stay 0";
    EXPECT_EQ(mesh->motion[1].channel, 8);
    EXPECT_NE(mesh->motion[0].id, mesh->motion[1].id);
    EXPECT_EQ(scene.FindItem("MESH(0).objects/my box.lwo"), mesh);
    EXPECT_EQ(scene.FindItem("mesh(1)."), nullptr);
}

TEST(LwsScene, Versions4And5WriteAnItemIdBeforeTheName)
{
    LwsScene scene;
    ASSERT_TRUE(Parse(scene, "LWSC\n5\n\nLoadObjectLayer 1 10000000 box.lwo\n\nAddNullObject 10000001 Pivot Null\n\n"
                             "LoadObjectLayer 1 Objects/plain.lwo\n\n"));
    ASSERT_EQ(scene.meshes.size(), 3u);
    EXPECT_STREQ(scene.meshes[0]->sourceName.c_str(), "box.lwo");
    EXPECT_STREQ(scene.meshes[1]->sourceName.c_str(), "Pivot Null");
    EXPECT_EQ(scene.meshes[1]->nullObject, 1);
    EXPECT_STREQ(scene.meshes[2]->sourceName.c_str(), "Objects/plain.lwo");
    // Version 3 writes no id: the whole rest is the file name.
    ASSERT_TRUE(Parse(scene, "LWSC\n3\n\nLoadObjectLayer 1 10000000 box.lwo\n\n"));
    EXPECT_STREQ(scene.meshes[0]->sourceName.c_str(), "10000000 box.lwo");
}

TEST(LwsScene, ParentsTargetsAndItemIds)
{
    const std::string text = Head + Object("a.lwo", 1) + Object("b.lwo", 2) +
        "ParentItem 10000000\nTargetItem 20000000\n\n"   // b: child of a, not aimed at the light
        "AddBone\nBoneName Upper Arm\nBoneWeightMapName My Map\nBoneRestLength 2.5\nBoneMaxRange 3\n\n"
        "AddBone\nBoneName Lower\n\nParentItem 40010001\n"  // bone 1 of object 1: itself
        "AddLight\nLightName My Light\n\nParentItem 40000001\nTargetItem 1000002A\n"
        "AddCamera\nCameraName Cam\n\nTargetItem 50000000\nParentItem 30000000\n";
    LwsScene scene;
    ASSERT_TRUE(Parse(scene, text));
    ASSERT_EQ(scene.meshes.size(), 2u);
    ASSERT_EQ(scene.bones.size(), 2u);
    ASSERT_EQ(scene.lights.size(), 1u);
    ASSERT_EQ(scene.cameras.size(), 1u);
    LwsMesh* a = scene.meshes[0];
    LwsMesh* b = scene.meshes[1];
    EXPECT_EQ(b->parent, a);
    ASSERT_EQ(a->children.size(), 1u);
    EXPECT_EQ(a->children[0], b);
    EXPECT_EQ(b->targetId, 0x20000000u);
    EXPECT_EQ(b->target, nullptr) << "an item with a parent and a target has only the parent";

    ASSERT_EQ(b->bones.size(), 2u) << "bones belong to the current object";
    const LwsBone* upper = scene.bones[0];
    EXPECT_STREQ(upper->sourceName.c_str(), "Upper Arm");
    EXPECT_STREQ(upper->weightMapName.c_str(), "My") << "the weight map name is one token";
    EXPECT_FLOAT_EQ(upper->restLength, 2.5f);
    EXPECT_FLOAT_EQ(upper->maxRange, 3.0f);
    EXPECT_FLOAT_EQ(scene.bones[1]->maxRange, 1.0f);
    // 40010001: bone 1 of object 1 (b), which is the lower bone itself: no parent of its own.
    EXPECT_EQ(scene.bones[1]->parent, nullptr);

    const LwsLight* light = scene.lights[0];
    EXPECT_STREQ(light->sourceName.c_str(), "My Light");
    EXPECT_STREQ(light->name.c_str(), "light(0).My Light");
    EXPECT_EQ(light->parent, scene.bones[0]) << "40000001: bone 0 of object 1";
    EXPECT_EQ(light->targetId, 0x1000002Au);
    EXPECT_EQ(light->target, nullptr) << "object 42 does not exist";
    const LwsCamera* camera = scene.cameras[0];
    EXPECT_EQ(camera->target, nullptr) << "type 5 names nothing";
    EXPECT_EQ(camera->parent, nullptr) << "an item is not its own parent";
    EXPECT_STREQ(scene.bones[0]->name.c_str(), "bone(0).Upper Arm");
    EXPECT_STREQ(camera->name.c_str(), "camera(0).Cam");
    EXPECT_EQ(scene.FindItem("Camera(0).CAM"), camera);

    // Item ids: hexadecimal, at most 8 digits, either case; reading stops at other characters.
    const struct {
        const char* text;
        unsigned id;
    } ids[] = {{"10000000", 0x10000000}, {"4001000a", 0x4001000A}, {"4001000A", 0x4001000A},
               {"123456789", 0x12345678}, {"12g4", 0x12}, {"", 0}, {"zz", 0}};
    for (const auto& id : ids)
        EXPECT_EQ(LwsItemId::Parse(id.text), id.id) << id.text;
    EXPECT_EQ(LwsItemId::Type(0x4001000A), 4);
    EXPECT_EQ(LwsItemId::Index(0x4001000A), 10);
    EXPECT_EQ(LwsItemId::BoneIndex(0x4001000A), 1);
}

// Items without a parent are aimed at what their target id names: a target of an unknown type
// (5, 7) or past its list names nothing, and a target that exists is found.
TEST(LwsScene, TargetsOfItemsWithoutAParent)
{
    const struct {
        const char* target;
        int found; // index of the object found, -1 for none
    } rows[] = {{"10000000", 0}, {"10000001", 1}, {"1000002A", -1}, {"50000000", -1}, {"70000000", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const std::string aim = std::string("TargetItem ") + row.target + "\n";
        const std::string text = Head + Object("a.lwo", 1) + Object("b.lwo", 2) +
                                 "AddLight\nLightName Lamp\n\n" + aim +
                                 "AddCamera\nCameraName Cam\n\n" + aim;
        LwsScene scene;
        ASSERT_TRUE(Parse(scene, text));
        ASSERT_EQ(scene.lights.size(), 1u);
        ASSERT_EQ(scene.cameras.size(), 1u);
        const LwsItem* expected = row.found < 0 ? nullptr : scene.meshes[size_t(row.found)];
        for (const LwsItem* item : {static_cast<const LwsItem*>(scene.lights[0]),
                                    static_cast<const LwsItem*>(scene.cameras[0])}) {
            EXPECT_EQ(item->parent, nullptr);
            EXPECT_EQ(item->targetId, LwsItemId::Parse(row.target));
            EXPECT_EQ(item->target, expected) << item->name.c_str();
        }
    }
}

// A target that names a bone is found as a bone parent is: the object at the low 16 bits, then
// the bone at bits 16 to 23 among that object's bones (not the scene's bone list).
TEST(LwsScene, BoneTargetsResolveLikeBoneParents)
{
    const std::string text = Head + Object("a.lwo", 1) +
        "AddBone\nBoneName Root\n\n" +
        Object("b.lwo", 2) +
        "AddBone\nBoneName Upper\n\n"
        "AddBone\nBoneName Lower\n\nTargetItem 40000001\n"   // aimed at b's first bone
        "AddLight\nLightName Spot\n\nTargetItem 40010001\n"  // b's second bone
        "AddLight\nLightName Fill\n\nTargetItem 40000000\n"  // a's only bone
        "AddLight\nLightName Lost\n\nTargetItem 40050001\n"  // b has no sixth bone
        "AddCamera\nCameraName Cam\n\nTargetItem 40000007\n"; // there is no object 7
    LwsScene scene;
    ASSERT_TRUE(Parse(scene, text));
    ASSERT_EQ(scene.meshes.size(), 2u);
    ASSERT_EQ(scene.bones.size(), 3u);
    ASSERT_EQ(scene.lights.size(), 3u);
    ASSERT_EQ(scene.meshes[1]->bones.size(), 2u);
    const LwsBone* root = scene.meshes[0]->bones[0];
    const LwsBone* upper = scene.meshes[1]->bones[0];
    const LwsBone* lower = scene.meshes[1]->bones[1];
    EXPECT_STREQ(lower->sourceName.c_str(), "Lower");
    EXPECT_EQ(lower->target, upper) << "a bone aimed at another bone";
    EXPECT_EQ(scene.lights[0]->target, lower);
    EXPECT_NE(scene.lights[0]->target, scene.bones[1]) << "the scene's bone 1 is Upper";
    EXPECT_EQ(scene.lights[1]->target, root);
    EXPECT_EQ(scene.lights[2]->target, nullptr);
    EXPECT_EQ(scene.cameras[0]->target, nullptr);
    EXPECT_EQ(upper->target, nullptr);
}

TEST(LwsScene, LightsCamerasAndSceneChannels)
{
    const std::string text = Head + "AddLight\nLightName Key\nLightMotion\nNumChannels 0\n\n"
        "LightColor (envelope)\n" + Envelope("  Key 0.5 0 0 0 0 0 0 0 0\n  Key 0.7 1 0 0 0 0 0 0 0\n") +
        Envelope("  Key 0.25 0 0 0 0 0 0 0 0\n") + Envelope("  Key 0.125 0 0 0 0 0 0 0 0\n") +
        "LightIntensity (envelope)\n{ Envelope\n  0\n  Behaviors 1 1\n}\n"  // no keys: value stays
        "LightType 2\nShadowType 1\nShadowColor 0.1 0.2 0.3\nLightFalloffType 1\nLightRange 50\n"
        "LightConeAngle 20\nLightEdgeAngle 5\nLensFlare 1\nFlareIntensity 0.8\n"
        "AddCamera\nCameraName Main\n\n"
        "AddCamera\n\nZoomFactor 2\nFrameSize 320 240\n"
        "FogType 1\nFogMinDistance 2\nFogMaxDistance (envelope)\n" + Envelope("  Key 9 0 0 0 0 0 0 0 0\n") +
        "FogColor 0.1 0.2 0.3\nAmbientColor 1 0.5 0\nAmbientIntensity 0.05\n";
    LwsScene scene;
    ASSERT_TRUE(Parse(scene, text));
    ASSERT_EQ(scene.lights.size(), 1u);
    const LwsLight* light = scene.lights[0];
    EXPECT_TRUE(light->motion.empty());
    EXPECT_FLOAT_EQ(light->color[0].value, 0.5f);
    EXPECT_EQ(light->color[0].keys.size(), 2u);
    EXPECT_FLOAT_EQ(light->color[1].value, 0.25f);
    EXPECT_FLOAT_EQ(light->color[2].value, 0.125f);
    EXPECT_FLOAT_EQ(light->intensity.value, 1.0f) << "an envelope with no keys keeps the value";
    EXPECT_TRUE(light->intensity.keys.empty());
    EXPECT_EQ(light->lightType, 2);
    EXPECT_EQ(light->shadowType, 1);
    EXPECT_FLOAT_EQ(light->shadowColor[2], 0.3f);
    EXPECT_EQ(light->falloffType, 1);
    EXPECT_FLOAT_EQ(light->range.value, 50.0f);
    EXPECT_FLOAT_EQ(light->coneAngle.value, 20.0f);
    EXPECT_FLOAT_EQ(light->edgeAngle.value, 5.0f);
    EXPECT_EQ(light->lensFlare, 1);
    EXPECT_FLOAT_EQ(light->flareIntensity.value, 0.8f);
    EXPECT_FLOAT_EQ(light->flareDissolve.value, 0.0f);

    ASSERT_EQ(scene.cameras.size(), 2u);
    EXPECT_FLOAT_EQ(scene.cameras[0]->zoomFactor.value, 3.2f) << "defaults of a camera";
    EXPECT_FLOAT_EQ(scene.cameras[0]->frameWidth, 640.0f);
    EXPECT_FLOAT_EQ(scene.cameras[0]->frameHeight, 480.0f);
    EXPECT_FLOAT_EQ(scene.cameras[1]->zoomFactor.value, 2.0f);
    EXPECT_FLOAT_EQ(scene.cameras[1]->frameWidth, 320.0f);
    EXPECT_STREQ(scene.cameras[1]->name.c_str(), "camera(1).");

    EXPECT_EQ(scene.fogType, 1);
    EXPECT_FLOAT_EQ(scene.fogMinDistance.value, 2.0f);
    EXPECT_FLOAT_EQ(scene.fogMaxDistance.value, 9.0f);
    EXPECT_FLOAT_EQ(scene.fogColor[1].value, 0.2f);
    EXPECT_FLOAT_EQ(scene.ambientColor[1].value, 0.5f);
    EXPECT_FLOAT_EQ(scene.ambientIntensity.value, 0.05f);

    // Defaults of a scene without these lines, and keywords before any item of their kind.
    ASSERT_TRUE(Parse(scene, Head + "LightColor 0 0 0\nZoomFactor 9\nShadowOptions 1\nParentItem 10000000\n"));
    EXPECT_TRUE(scene.items.empty());
    EXPECT_FLOAT_EQ(scene.ambientIntensity.value, 1.0f);
    EXPECT_FLOAT_EQ(scene.ambientColor[0].value, 0.25f);
    EXPECT_FLOAT_EQ(scene.fogMaxAmount.value, 0.0f);
}

TEST(LwsScene, PluginBlocksAndTheMorphMixer)
{
    const std::string text = Head + Object("face.lwo", 0) +
        "Plugin CustomObjHandler 1 Spline\n  Data 1\n  Plugin inside\nEndPlugin\n"
        "Plugin DisplacementHandler 1 LW_MorphMixer\n"
        "2\n"                        // targets
        "skipped\n"
        "{ Group\n  { Inner\n  }\n}\n" // a skipped group
        "skipped\n\"Smile\"\n0.75\n" + Envelope("  Key 0.5 0 0 0 0 0 0 0 0\n") + "skipped\n"
        "skipped\nBrow \"Up\"\n0.25\n" + Envelope("") + "skipped\n"
        "EndPlugin\n"
        "ShadowOptions 3\n";
    LwsScene scene;
    ASSERT_TRUE(Parse(scene, text));
    ASSERT_EQ(scene.meshes.size(), 1u);
    const LwsMesh* mesh = scene.meshes[0];
    EXPECT_EQ(mesh->shadowOptions, 3) << "the lines after EndPlugin are read again";
    ASSERT_EQ(mesh->plugins.size(), 1u);
    EXPECT_EQ(mesh->plugins[0]->GetType(), 1);
    EXPECT_STREQ(mesh->plugins[0]->GetName(), "LW_MorphMixer");
    const auto* mixer = static_cast<const LwsMorphMixer*>(mesh->plugins[0].get());
    ASSERT_EQ(mixer->targets.size(), 2u);
    EXPECT_STREQ(mixer->targets[0].name.c_str(), "Smile");
    EXPECT_FLOAT_EQ(mixer->targets[0].weight.value, 0.75f) << "the weight line, not the first key";
    EXPECT_EQ(mixer->targets[0].weight.keys.size(), 1u);
    EXPECT_STREQ(mixer->targets[1].name.c_str(), "Brow Up");
    EXPECT_FLOAT_EQ(mixer->targets[1].weight.value, 0.25f);
}

// Damaged text: counts that run past the data, endless lines, missing tokens.
TEST(LwsScene, DamagedTextIsSafe)
{
    LwsScene scene;
    // Channel and target counts far beyond the data stop at its end.
    EXPECT_TRUE(Parse(scene, Head + "LoadObjectLayer 1 a.lwo\nObjectMotion\nNumChannels 2000000000\nChannel 0\n{ Envelope\n"));
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.meshes[0]->motion.size(), 1u);
    EXPECT_TRUE(Parse(scene, Head + Object("a.lwo", 0) + "Plugin DisplacementHandler 1 LW_MorphMixer\n2000000000\nx\n{\n"));
    EXPECT_TRUE(Parse(scene, Head + Object("a.lwo", 0) + "Plugin DisplacementHandler 1 LW_MorphMixer\n3\nx\ny\n"));
    // A line far longer than the work buffer, and a name longer than the name buffer.
    const std::string longName(5000, 'n');
    ASSERT_TRUE(Parse(scene, Head + "LoadObjectLayer 1 " + longName + "\n\nAddLight\nLightName " + std::string(300, 'a') + " " +
                             std::string(300, 'b') + "\n\n"));
    EXPECT_EQ(scene.meshes[0]->sourceName.Size(), LwsNameLimit);
    EXPECT_EQ(scene.lights[0]->sourceName.Size(), LwsNameLimit);
    // Keywords without their arguments.
    ASSERT_TRUE(Parse(scene, Head + "LoadObjectLayer\n\nAddLight\nLightMotion\n\nLightColor\nLightIntensity\nParentItem\n"
                             "FrameSize\nPlugin\n"));
    EXPECT_STREQ(scene.meshes[0]->sourceName.c_str(), "");
    EXPECT_FLOAT_EQ(scene.lights[0]->intensity.value, 1.0f);
    EXPECT_FLOAT_EQ(scene.lights[0]->color[0].value, 1.0f);
    // Tabs are not separators; binary bytes are just text.
    EXPECT_TRUE(Parse(scene, Head + "LoadObjectLayer\t1 a.lwo\n" + std::string("\x01\xFF\0\x7F", 4) + "\n"));
    EXPECT_TRUE(scene.meshes.empty());
}

// The assimp test scenes, read in place.
TEST(LwsScene, AssimpTestScenes)
{
    const std::filesystem::path folder = "/usr/share/assimp/models/LWS";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".lws")
            continue;
        const std::string name = entry.path().filename().string();
        LwsScene scene;
        const bool ok = scene.Parse(entry.path().c_str());
        if (name == "move_x_oldformat_56.lws") {
            EXPECT_FALSE(ok) << "version 2: LightWave 5 syntax";
            continue;
        }
        ASSERT_TRUE(ok) << name;
        ASSERT_EQ(scene.meshes.size(), 1u) << name;
        EXPECT_STREQ(scene.meshes[0]->sourceName.c_str(), "simple_cube.lwo") << name;
        EXPECT_EQ(scene.meshes[0]->motion.size(), 9u) << name;
        ASSERT_EQ(scene.lights.size(), 1u) << name;
        EXPECT_STREQ(scene.lights[0]->sourceName.c_str(), "Light") << name;
        EXPECT_EQ(scene.lights[0]->motion.size(), 9u) << name;
        ASSERT_EQ(scene.cameras.size(), 1u) << name;
        EXPECT_STREQ(scene.cameras[0]->name.c_str(), "camera(0).Camera") << name;
        EXPECT_FLOAT_EQ(scene.ambientIntensity.value, 0.05f) << name;
    }
}
