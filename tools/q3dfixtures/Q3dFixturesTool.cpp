// Writes small Q3D scenes into a folder: one of each record kind, packed as a Q3D file and as
// unpacked content, plus an empty scene.
#include "tests/scene/importers/Q3dWriter.h"
#include "tools/FolderToolUsage.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace Kestrivane;

namespace {

// Builds one record of each kind whose ids point at each other: shader 7 uses texture 1, geom 3
// lists bone 9, mesh 4 uses geom 3 and takes its position from keyframe curve 50, light 5 has mesh
// 4 as its parent and camera 6 targets mesh 4.
Q3D::SceneData SmallScene()
{
    Q3D::SceneData s;
    s.dataBlocks.push_back({1, {1, 2, 3, 4}});
    Q3D::Texture texture;
    texture.id = 1;
    // strcpy needs the name and its terminator to fit in fileName; the same holds for the shader's
    // name below.
    std::strcpy(texture.fileName, "wall.jpg");
    s.textures.push_back(texture);
    Q3D::Keyframe curve;
    curve.id = 50;
    // Two keys: the first keeps its default time and value, and the second is at time 1 with value
    // 2.
    curve.keys.resize(2);
    curve.keys[1].time = 1.0f;
    curve.keys[1].value = 2.0f;
    s.keyframes.push_back(curve);
    Q3D::Shader shader;
    shader.id = 7;
    std::strcpy(shader.name, "wall");
    shader.textures.resize(1);
    shader.textures[0].textureId = 1;
    shader.textures[0].textureType = 1;
    s.shaders.push_back(shader);
    Q3D::Geom geom;
    geom.id = 3;
    geom.fragments.push_back({7, 0, 0, 3, 0, 1});
    geom.boneIds = {9};
    geom.extensions.push_back({1});
    geom.indices = {0, 1, 2};
    // Vertex 0 keeps its default position, vertex 1 gets x = 1 and vertex 2 gets y = 1, and
    // indices 0, 1, 2 name all three.
    geom.vertices.resize(3);
    geom.vertices[1].position[0] = 1.0f;
    geom.vertices[2].position[1] = 1.0f;
    s.geoms.push_back(geom);
    Q3D::Mesh mesh;
    mesh.node.id = 4;
    mesh.node.position.keyframeId[0] = 50;
    mesh.geomId = 3;
    s.meshes.push_back(mesh);
    Q3D::Light light;
    light.node.id = 5;
    light.node.parentId = 4;
    s.lights.push_back(light);
    Q3D::Camera camera;
    camera.node.id = 6;
    camera.node.targetId = 4;
    s.cameras.push_back(camera);
    s.helpers.push_back({});
    Q3D::Bone bone;
    bone.node.id = 9;
    s.bones.push_back(bone);
    s.hasFog = s.hasAmbient = true;
    return s;
}

// Returns false when the file cannot be opened or written; the stream closes when it goes out of
// scope, and a failure during that close is not reported.
bool Write(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    const int usage = Kestrivane::Tools::CheckFolderToolUsage(argc, argv, 1, 1,
        "usage: q3dfixtures FOLDER\n"
        "Writes small.q3d, small.content and empty.content (the Q3D fuzz target's seeds) into FOLDER.\n");
    if (usage >= 0)
        return usage;
    const std::string folder = argv[1];
    // The content is built once, then written both as it is and packed into small.q3d.
    const std::vector<unsigned char> content = Q3dFixture::Content(SmallScene());
    // The && chain stops at the first failed write, so the later files are not written and the
    // tool exits with 1.
    const bool ok = Write(folder + "/small.q3d", Q3dFixture::Pack(content)) &&
                    Write(folder + "/small.content", content) &&
                    Write(folder + "/empty.content", Q3dFixture::Content(Q3D::SceneData()));
    return ok ? 0 : 1;
}
