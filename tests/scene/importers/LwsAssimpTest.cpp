// LightWave scenes of the assimp test models converted by Lws on the recording device, against
// assimp's import of the same files (triangulation only): items, links and position keys.
#include "scene/importers/Lws.h"

#include "core/base/Keyframe.h"
#include "core/device/TextureManager.h"
#include "scene/Camera.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "tests/scene/SceneDeviceFixture.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

const std::filesystem::path Scenes = "/usr/share/assimp/models/LWS";

class LwsConversionAssimp : public RecordingSceneTest {
protected:
    void TearDown() override
    {
        Core::TextureManager::ReleaseAllTextures();
        RecordingSceneTest::TearDown();
    }
};

// An item as both importers name it: its kind (LightWave's item id digit: 1 object, 2 light,
// 3 camera, 4 bone) and its number among the items of that kind. The conversion names nodes
// "mesh(0).simple_cube.lwo", "light(0).Light"; assimp names them "simple_cube_(10000000)",
// "Light_(20000000)" (the item id in hexadecimal), with a "Pivot:" node above each object.
struct ItemKey {
    int kind = 0;
    long number = -1;
    bool operator<(const ItemKey& o) const { return kind != o.kind ? kind < o.kind : number < o.number; }
    bool operator==(const ItemKey& o) const { return kind == o.kind && number == o.number; }
};

ItemKey NodeKey(const Node* node)
{
    static const struct {
        const char* prefix;
        int kind;
    } Kinds[] = {{"mesh(", 1}, {"helper(", 1}, {"light(", 2}, {"camera(", 3}, {"bone(", 4}};
    const std::string name = node->GetName();
    for (const auto& k : Kinds)
        if (name.rfind(k.prefix, 0) == 0)
            return {k.kind, std::strtol(name.c_str() + std::strlen(k.prefix), nullptr, 10)};
    return {};
}

// The key of an assimp item node, or kind 0 for the other nodes (root, pivots, layers).
ItemKey AssimpKey(const aiNode* node)
{
    const std::string name = node->mName.C_Str();
    const size_t open = name.rfind("_(");
    if (name.rfind("Pivot:", 0) == 0 || open == std::string::npos || name.back() != ')')
        return {};
    const unsigned long id = std::strtoul(name.c_str() + open + 2, nullptr, 16);
    return {int(id >> 28), long(id & 0x0FFFFFFF)};
}

// The nearest item above an assimp node.
ItemKey AssimpParent(const aiNode* node)
{
    for (const aiNode* up = node->mParent; up != nullptr; up = up->mParent)
        if (AssimpKey(up).kind != 0)
            return AssimpKey(up);
    return {};
}

void AssimpItems(const aiNode* node, std::map<ItemKey, const aiNode*>& items)
{
    if (AssimpKey(node).kind != 0)
        items[AssimpKey(node)] = node;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        AssimpItems(node->mChildren[i], items);
}

// assimp bakes a repeating pre behaviour (repeat, oscillate, offset repeat) into extra keys
// whose times are wrong: move_y_pre_ofrep_post_osc gives frames 0, -72, -51, -21, 0, -21, 0, 30,
// 51, two of the keys at frame 0 holding the offset value 1.978 instead of the key's 0. Such
// channels' keys are not compared; repeating post behaviours bake correctly and are.
bool RepeatsBeforeFirstKey(const Core::Keyframe* curve)
{
    const Core::KeyframeBehavior pre = curve->GetPreBehavior();
    return pre == Core::KeyframeBehavior_Repeat || pre == Core::KeyframeBehavior_Oscillate || pre == Core::KeyframeBehavior_Offset;
}

int SceneVersion(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string magic;
    int version = 0;
    in >> magic >> version;
    return magic == "LWSC" ? version : 0;
}

// LightWave 6 (LWSC 3) and later (LWSC 5) scenes: the items, their links and the position keys
// of assimp's import. assimp turns LightWave's left-handed z around and samples the three
// position channels of an object at the union of their key times (frames, 30 per second);
// where a channel of the conversion has a key at such a time, the converted curve evaluated
// there must give assimp's value. Static items (lights, cameras) have their one key's value in
// assimp's node translation.
TEST_F(LwsConversionAssimp, ItemsLinksAndKeysMatchAssimp)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(Scenes))
        for (const auto& entry : std::filesystem::directory_iterator(Scenes))
            if (entry.path().extension() == ".lws")
                files.push_back(entry.path());
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    std::sort(files.begin(), files.end());
    std::set<int> versions;
    unsigned comparedKeys = 0, comparedStatics = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const int version = SceneVersion(path);
        Lws lws;
        if (version < 3) {
            EXPECT_FALSE(lws.Open(path.c_str())) << "a LightWave 5 scene is refused";
            continue;
        }
        versions.insert(version);
        ASSERT_TRUE(lws.Open(path.c_str()));
        std::unique_ptr<Scene> scene(lws.Convert(unsigned(-1), 1, unsigned(-1), true, false));
        ASSERT_TRUE(scene);
        Assimp::Importer importer;
        const aiScene* reference = importer.ReadFile(path.string(), aiProcess_Triangulate);
        ASSERT_NE(reference, nullptr) << importer.GetErrorString();

        // Items and kinds.
        EXPECT_EQ(scene->GetLightCount(), reference->mNumLights);
        EXPECT_EQ(scene->GetCameraCount(), reference->mNumCameras);
        std::map<ItemKey, const aiNode*> items;
        AssimpItems(reference->mRootNode, items);
        ASSERT_EQ(scene->GetNodeCount(), items.size());
        std::map<ItemKey, Node*> nodes;
        for (unsigned i = 0; i < scene->GetNodeCount(); ++i) {
            Node* node = scene->GetNode(i);
            ASSERT_NE(NodeKey(node).kind, 0) << node->GetName();
            nodes[NodeKey(node)] = node;
        }
        ASSERT_EQ(nodes.size(), items.size());

        // Links: the same parent item for every item; the meshes carry geometry.
        for (const auto& [key, item] : items) {
            const auto found = nodes.find(key);
            ASSERT_NE(found, nodes.end()) << item->mName.C_Str();
            Node* node = found->second;
            const ItemKey parent = node->GetParent() != nullptr ? NodeKey(node->GetParent()) : ItemKey{};
            EXPECT_TRUE(parent == AssimpParent(item)) << node->GetName();
            if (key.kind == 1 && node->GetNodeType() == NodeType_Mesh)
                EXPECT_NE(static_cast<Mesh*>(node)->GetGeom(), nullptr) << node->GetName();
        }

        // Static items: their position is assimp's translation.
        for (const auto& [key, item] : items) {
            if (key.kind != 2 && key.kind != 3)
                continue;
            Node* node = nodes[key];
            const aiVector3D t(item->mTransformation.a4, item->mTransformation.b4, item->mTransformation.c4);
            const float expected[3] = {t.x, t.y, -t.z};
            for (unsigned axis = 0; axis < 3; ++axis) {
                Core::Keyframe* curve = node->GetPosition()->GetChannel(axis);
                const float ours = curve != nullptr ? curve->Eval(0.0f) : (&node->GetPosition()->value.x)[axis];
                EXPECT_NEAR(ours, expected[axis], 1e-4f) << node->GetName() << " axis " << axis;
                ++comparedStatics;
            }
        }

        // Animated objects: the converted curves at assimp's key times.
        for (unsigned a = 0; a < reference->mNumAnimations; ++a) {
            const aiAnimation* animation = reference->mAnimations[a];
            const double ticks = animation->mTicksPerSecond != 0 ? animation->mTicksPerSecond : 30.0;
            for (unsigned c = 0; c < animation->mNumChannels; ++c) {
                const aiNodeAnim* track = animation->mChannels[c];
                const aiNode* item = reference->mRootNode->FindNode(track->mNodeName);
                ASSERT_NE(item, nullptr);
                // assimp animates the pivot node above the object.
                for (; item != nullptr && AssimpKey(item).kind == 0 && item->mNumChildren == 1;)
                    item = item->mChildren[0];
                ASSERT_NE(item, nullptr);
                ASSERT_EQ(nodes.count(AssimpKey(item)), 1u) << track->mNodeName.C_Str();
                Node* node = nodes[AssimpKey(item)];
                for (unsigned k = 0; k < track->mNumPositionKeys; ++k) {
                    const aiVectorKey& key = track->mPositionKeys[k];
                    const float values[3] = {key.mValue.x, key.mValue.y, -key.mValue.z};
                    for (unsigned axis = 0; axis < 3; ++axis) {
                        Core::Keyframe* curve = node->GetPosition()->GetChannel(axis);
                        if (curve == nullptr || RepeatsBeforeFirstKey(curve))
                            continue;
                        for (unsigned q = 0; q < curve->GetKeyCount(); ++q) {
                            const float time = curve->GetKey(q)->GetTime();
                            if (std::fabs(time * ticks - key.mTime) > 1e-3)
                                continue;
                            EXPECT_NEAR(curve->Eval(time), values[axis], 1e-4f)
                                << node->GetName() << " axis " << axis << " at frame " << key.mTime;
                            ++comparedKeys;
                        }
                    }
                }
            }
        }
    }
    // Both scene versions were there, and keys and static positions were compared.
    EXPECT_EQ(versions, (std::set<int>{3, 5}));
    EXPECT_GT(comparedKeys, 0u);
    EXPECT_GT(comparedStatics, 0u);
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test
