// The LightWave readers against the LightWave files of the assimp test models, read in place, with
// assimp's own import of each file (post-processing off) as the reference for the counts.
#include "scene/importers/Lwo2Reader.h"
#include "scene/importers/LwsScene.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace Kestrivane::Lightwave;

namespace {

const std::filesystem::path Models = "/usr/share/assimp/models";

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

struct Counts {
    unsigned polygons = 0;
    unsigned corners = 0;
    unsigned layerSurfacePairs = 0; // assimp makes one mesh per layer and surface in use
    unsigned uvMaps = 0;
    unsigned colorMaps = 0;
};

Counts Count(const st_lwModel* m)
{
    Counts c;
    for (const st_lwLayerData* l = m->layers; l != nullptr; l = l->next) {
        c.polygons += unsigned(l->polygons.count);
        c.corners += unsigned(l->polygons.cornerCount);
        std::set<const st_lwSurface*> used;
        for (int p = 0; p < l->polygons.count; ++p)
            used.insert(l->polygons.faces[p].surface);
        c.layerSurfacePairs += unsigned(used.size());
        for (const st_lwVMap* v = l->vmaps; v != nullptr; v = v->next) {
            if (v->type == LwId('T', 'X', 'U', 'V'))
                ++c.uvMaps;
            if (v->type == LwId('R', 'G', 'B', ' ') || v->type == LwId('R', 'G', 'B', 'A'))
                ++c.colorMaps;
        }
    }
    return c;
}

} // namespace

TEST(Lwo2Assimp, EveryLwo2FileReadsAsAssimpReadsIt)
{
    const auto files = FilesUnder(Models / "LWO" / "LWO2", ".lwo");
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        st_lwModel* m = LoadLwObject(path.c_str(), nullptr, nullptr);
        ASSERT_NE(m, nullptr);
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path.string(), 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();

        unsigned faces = 0, vertices = 0, uvChannels = 0, colorChannels = 0;
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[i];
            faces += mesh->mNumFaces;
            vertices += mesh->mNumVertices;
            uvChannels = std::max(uvChannels, mesh->GetNumUVChannels());
            colorChannels = std::max(colorChannels, mesh->GetNumColorChannels());
        }
        const Counts c = Count(m);
        EXPECT_EQ(c.polygons, faces);
        EXPECT_EQ(c.corners, vertices);
        EXPECT_EQ(c.layerSurfacePairs, scene->mNumMeshes);
        EXPECT_EQ(unsigned(m->surfaceCount), scene->mNumMaterials);
        // assimp keeps only the maps that a surface uses; the reader keeps every map.
        EXPECT_GE(c.uvMaps, uvChannels);
        EXPECT_EQ(c.uvMaps > 0, uvChannels > 0);
        EXPECT_GE(c.colorMaps, colorChannels);
        EXPECT_EQ(c.colorMaps > 0, colorChannels > 0);

        // Surface names are the material names.
        std::set<std::string> surfaces, materials;
        for (const st_lwSurface* s = m->surfaces; s != nullptr; s = s->next)
            surfaces.insert(s->name != nullptr ? s->name : "");
        for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
            aiString name;
            scene->mMaterials[i]->Get(AI_MATKEY_NAME, name);
            materials.insert(name.C_Str());
        }
        EXPECT_EQ(surfaces, materials);
        FreeLwObject(m);
    }
}

TEST(Lwo2Assimp, LayerHierarchyOfARealFile)
{
    const std::filesystem::path path = Models / "LWO" / "LWO2" / "hierarchy.lwo";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    st_lwModel* m = LoadLwObject(path.c_str(), nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    ASSERT_NE(scene, nullptr);
    // Each layer becomes a node of that name, under its parent layer's node (assimp puts a
    // "Pivot-" node between them).
    EXPECT_EQ(m->layerCount, 4);
    int children = 0;
    for (const st_lwLayerData* l = m->layers; l != nullptr; l = l->next) {
        ASSERT_NE(l->name, nullptr);
        const aiNode* node = scene->mRootNode->FindNode(l->name);
        ASSERT_NE(node, nullptr) << l->name;
        EXPECT_EQ(node->mNumMeshes > 0, l->polygons.count > 0) << l->name;
        const st_lwLayerData* parent = nullptr;
        for (const st_lwLayerData* p = m->layers; p != nullptr; p = p->next)
            if (l->parent != 0 && p->number == l->parent)
                parent = p;
        const aiNode* up = node->mParent;
        while (up != nullptr && std::string(up->mName.C_Str()).rfind("Pivot-", 0) == 0)
            up = up->mParent;
        if (parent == nullptr)
            continue;
        ++children;
        ASSERT_NE(up, nullptr) << l->name;
        EXPECT_STREQ(up->mName.C_Str(), parent->name) << l->name;
    }
    EXPECT_EQ(children, 3);
    FreeLwObject(m);
}

TEST(Lwo2Assimp, OlderAndForeignObjectsAndDamagedFilesGiveNoObject)
{
    std::vector<std::filesystem::path> files = FilesUnder(Models / "LWO" / "LWOB", ".lwo");
    const auto modo = FilesUnder(Models / "LWO" / "LXOB_Modo", ".lxo");
    files.insert(files.end(), modo.begin(), modo.end());
    files.push_back(Models / "invalid" / "empty.lwo");
    if (!std::filesystem::exists(files.back()))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const auto& path : files) {
        int position = -1;
        EXPECT_EQ(LoadLwObject(path.c_str(), nullptr, &position), nullptr) << path;
    }
}

// Every prefix of a real file: each read either fails or gives a consistent object.
TEST(Lwo2Assimp, TruncatedRealFilesAreSafe)
{
    const std::filesystem::path path = Models / "LWO" / "LWO2" / "box_2vc_1unused.lwo";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t length = 0; length < bytes.size(); length += 7) {
        st_lwModel* m = LoadLwObjectFromMemory(bytes.data(), length, nullptr, nullptr);
        if (m != nullptr) {
            for (const st_lwLayerData* l = m->layers; l != nullptr; l = l->next)
                for (int p = 0; p < l->polygons.count; ++p)
                    for (int c = 0; c < l->polygons.faces[p].cornerCount; ++c)
                        EXPECT_LT(l->polygons.faces[p].corners[c].point, l->points.count);
        }
        FreeLwObject(m);
    }
}

// Scenes: the items and the position keys that assimp makes of the same files. assimp samples
// the three position channels at the union of their key times (in frames, 30 per second) and
// turns LightWave's left-handed z around; where a channel has a key at such a time, the key's
// value must be the one assimp reports. Channels with other than constant behaviours are left
// out: assimp bakes repeats and offsets into extra keys.
TEST(LwsAssimp, ItemsAndKeyValuesMatchAssimp)
{
    const auto files = FilesUnder(Models / "LWS", ".lws");
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    int compared = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        LwsScene scene;
        if (!scene.Parse(path.c_str()))
            continue; // the LightWave 5 scene, refused on purpose
        Assimp::Importer importer;
        const aiScene* reference = importer.ReadFile(path.string(), 0);
        ASSERT_NE(reference, nullptr) << importer.GetErrorString();
        EXPECT_EQ(scene.lights.size(), reference->mNumLights);
        EXPECT_EQ(scene.cameras.size(), reference->mNumCameras);
        ASSERT_EQ(scene.meshes.size(), 1u);
        // assimp names the object node after its file and item id; items sit under the root.
        const aiNode* root = reference->mRootNode;
        EXPECT_EQ(root->mNumChildren, scene.items.size());
        for (const auto& item : scene.items)
            EXPECT_EQ(item->parent, nullptr);

        ASSERT_EQ(reference->mNumAnimations, 1u);
        const aiAnimation* animation = reference->mAnimations[0];
        ASSERT_EQ(animation->mNumChannels, 1u);
        const aiNodeAnim* track = animation->mChannels[0];
        EXPECT_NE(std::string(track->mNodeName.C_Str()).find("simple_cube"), std::string::npos);
        const double ticks = animation->mTicksPerSecond != 0 ? animation->mTicksPerSecond : 30.0;
        const LwsMesh* mesh = scene.meshes[0];
        for (unsigned k = 0; k < track->mNumPositionKeys; ++k) {
            const aiVectorKey& key = track->mPositionKeys[k];
            const float values[3] = {key.mValue.x, key.mValue.y, -key.mValue.z};
            for (int axis = 0; axis < 3; ++axis) {
                if (mesh->motion[axis].preBehavior != 1 || mesh->motion[axis].postBehavior != 1)
                    continue;
                for (const LwsKey& ours : mesh->motion[axis].keys)
                    if (std::fabs(ours.time * ticks - key.mTime) < 1e-3) {
                        EXPECT_NEAR(ours.value, values[axis], 1e-4) << "axis " << axis << " at frame " << key.mTime;
                        ++compared;
                    }
            }
        }
    }
    EXPECT_GT(compared, 20);
}
