// The LightWave scene importer against assimp's import of the LWS scenes of the assimp test
// models (formats 3 and 5, read in place with their object beside them): the nodes, their
// hierarchy and the object's position curves at its key times.
#include "scene/importers/Lws.h"

#include "core/base/Keyframe.h"
#include "scene/Geom.h"
#include "scene/Mesh.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/importers/LwsScene.h"
#include "tests/scene/SceneDeviceFixture.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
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

} // namespace Kestrivane::Vaskelorn::Test
