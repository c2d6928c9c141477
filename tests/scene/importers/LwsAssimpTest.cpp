// The LightWave scene importer against assimp's import of the LWS scenes of the assimp test
// models (formats 3 and 5, read in place with their object beside them): the nodes, their
// hierarchy and the object's position curves at its key times; the items one by one with their
// links and static positions.
#include "scene/importers/Lws.h"

#include "core/base/Keyframe.h"
#include "scene/Geom.h"
#include "scene/Mesh.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/importers/LwsScene.h"
#include "tests/scene/SceneDeviceFixture.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

struct SceneDeleter {
    void operator()(Scene* scene) const { delete scene; }
};
using ScenePtr = std::unique_ptr<Scene, SceneDeleter>;

// Node depths of a tree: how many nodes sit at each depth below the roots.
void CountDepths(const aiNode* node, unsigned depth, std::map<unsigned, unsigned>& depths)
{
    ++depths[depth];
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        CountDepths(node->mChildren[i], depth + 1, depths);
}

void CountDepths(const Node* node, unsigned depth, std::map<unsigned, unsigned>& depths)
{
    ++depths[depth];
    for (unsigned i = 0; i < node->GetChildCount(); ++i)
        CountDepths(node->GetChild(i), depth + 1, depths);
}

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

class LwsConvertAssimp : public RecordingSceneTest {};

} // namespace

TEST_F(LwsConvertAssimp, ScenesMatchAssimpsNodesHierarchyAndKeys)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(Scenes))
        for (const auto& entry : std::filesystem::directory_iterator(Scenes))
            if (entry.path().extension() == ".lws")
                files.push_back(entry.path());
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    std::sort(files.begin(), files.end());

    unsigned scenes = 0, keys = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        Lws lws;
        if (!lws.Open(path.c_str()))
            continue; // the LightWave 5 scene (format 2), which is not read
        ++scenes;
        ScenePtr scene(lws.Convert(unsigned(-1), 1, unsigned(-1), false, false));
        ASSERT_TRUE(scene);
        Assimp::Importer importer;
        const aiScene* reference = importer.ReadFile(path.string(), 0);
        ASSERT_NE(reference, nullptr) << importer.GetErrorString();

        // Every item is a node: assimp hangs them under a root node of its own.
        const aiNode* root = reference->mRootNode;
        EXPECT_EQ(scene->GetNodeCount(), root->mNumChildren);
        EXPECT_EQ(scene->GetRootNodeCount(), root->mNumChildren);
        EXPECT_EQ(scene->GetLightCount(), reference->mNumLights);
        EXPECT_EQ(scene->GetCameraCount(), reference->mNumCameras);
        ASSERT_EQ(scene->GetMeshCount(), 1u) << "the object is found beside the scene";
        ASSERT_NE(scene->GetMesh(0)->GetGeom(), nullptr);
        // The items' hierarchy: every item is a root in these scenes. assimp also hangs the
        // object file's own nodes under the object's item node; those are not items.
        std::map<unsigned, unsigned> ours, theirs;
        for (unsigned i = 0; i < scene->GetRootNodeCount(); ++i)
            CountDepths(scene->GetRootNode(i), 0, ours);
        for (unsigned i = 0; i < root->mNumChildren; ++i) {
            const aiNode* item = root->mChildren[i];
            if (std::string(item->mName.C_Str()).find("simple_cube") != std::string::npos)
                ++theirs[0];
            else
                CountDepths(item, 0, theirs);
        }
        EXPECT_EQ(ours, theirs);
        // The object's position curves at their own key times against assimp's keys there
        // (assimp turns LightWave's left-handed z around).
        ASSERT_EQ(reference->mNumAnimations, 1u);
        const aiAnimation* animation = reference->mAnimations[0];
        ASSERT_EQ(animation->mNumChannels, 1u);
        const aiNodeAnim* track = animation->mChannels[0];
        const double ticks = animation->mTicksPerSecond != 0 ? animation->mTicksPerSecond : 30.0;
        Mesh* mesh = scene->GetMesh(0);
        for (unsigned axis = 0; axis < 3; ++axis) {
            Core::Keyframe* curve = mesh->GetPosition()->GetChannel(axis);
            ASSERT_NE(curve, nullptr);
            // assimp bakes repeating behaviours into keys of its own, which replace the file's.
            if (curve->GetPreBehavior() != Core::KeyframeBehavior_Constant ||
                curve->GetPostBehavior() != Core::KeyframeBehavior_Constant)
                continue;
            for (unsigned k = 0; k < curve->GetKeyCount(); ++k) {
                const float time = curve->GetKey(k)->GetTime();
                for (unsigned r = 0; r < track->mNumPositionKeys; ++r) {
                    const aiVectorKey& key = track->mPositionKeys[r];
                    if (std::fabs(time * ticks - key.mTime) > 1e-3)
                        continue;
                    const float values[3] = {key.mValue.x, key.mValue.y, -key.mValue.z};
                    EXPECT_NEAR(curve->Eval(time), values[axis], 1e-4) << "axis " << axis << " at frame " << key.mTime;
                    ++keys;
                }
            }
        }
    }
    EXPECT_GE(scenes, 10u) << "the format 3 and 5 scenes are read";
    EXPECT_GT(keys, 20u);
}

// The items matched one to one by kind and number (assimp names each after its item id), the
// parent item of each, the positions of the static lights and cameras, and the position keys of
// channels with other than constant behaviours. assimp samples the three position channels of
// an object at the union of their key times (frames, 30 per second); where a converted channel
// has a key at such a time, the curve evaluated there must give assimp's value. Static items
// have their one key's value in assimp's node translation. Both scene versions must be there,
// and the LightWave 5 scene (format 2) is refused.
TEST_F(LwsConvertAssimp, ItemsByIdTheirLinksStaticPositionsAndRepeatingChannels)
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

        // Items of each kind, one node each.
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

        // Links: the same parent item for every item.
        for (const auto& [key, item] : items) {
            const auto found = nodes.find(key);
            ASSERT_NE(found, nodes.end()) << item->mName.C_Str();
            Node* node = found->second;
            const ItemKey parent = node->GetParent() != nullptr ? NodeKey(node->GetParent()) : ItemKey{};
            EXPECT_TRUE(parent == AssimpParent(item)) << node->GetName();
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
                        // Channels of constant behaviours are compared by the case above.
                        if (curve == nullptr || RepeatsBeforeFirstKey(curve) ||
                            (curve->GetPreBehavior() == Core::KeyframeBehavior_Constant &&
                             curve->GetPostBehavior() == Core::KeyframeBehavior_Constant))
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

} // namespace Kestrivane::Vaskelorn::Test
