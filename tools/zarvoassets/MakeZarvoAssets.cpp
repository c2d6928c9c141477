// MakeZarvoAssets FOLDER: the production's share of the demo show, made in code:
//   FOLDER/credits/loading.png  the loading screen (320 x 240)
//   FOLDER/zarvo/orbit.q3d      a Q3D scene: a hub cube with eight cubes around it, each
//                               spinning on its own, a directional light, ambient light and one
//                               camera, stored upside down (its bank keyed at pi), as the
//                               production's scenes are: "zarvo.scene" turns it upright.
#include "tests/scene/importers/Q3dWriter.h"
#include "tools/FolderToolUsage.h"

#include <IL/il.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Kestrivane;

namespace {

constexpr float Pi = 3.14159265f;

bool SavePng(const std::string& path, unsigned width, unsigned height, std::vector<unsigned char>& rgba)
{
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    bool ok = ilTexImage(width, height, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, rgba.data()) == IL_TRUE;
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    ilEnable(IL_FILE_OVERWRITE);
    ok = ok && ilSave(IL_PNG, path.c_str()) == IL_TRUE;
    ilDeleteImages(1, &image);
    return ok;
}

// A night-blue field with a ring of eight amber blocks around a bright core and a loading strip
// near the bottom; the top-left corner carries a small white mark so that a turned image shows.
std::vector<unsigned char> LoadingImage(unsigned width, unsigned height)
{
    std::vector<unsigned char> rgba(size_t(width) * height * 4);
    const float cx = width * 0.5f, cy = height * 0.45f;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const float dx = float(x) - cx, dy = float(y) - cy;
            const float r = std::sqrt(dx * dx + dy * dy);
            float red = 0.04f, green = 0.06f + 0.10f * float(y) / float(height), blue = 0.18f + 0.25f * float(y) / float(height);
            const float glow = std::exp(-r / 22.0f);
            red += glow;
            green += glow * 0.9f;
            blue += glow * 0.7f;
            const float angle = std::atan2(dy, dx);
            const float sector = std::fmod(angle + 2.0f * Pi, 2.0f * Pi / 8.0f);
            if (r > 55.0f && r < 75.0f && sector > 0.12f && sector < 0.66f) {
                red = 0.95f;
                green = 0.62f;
                blue = 0.15f;
            }
            if (y > height * 0.86f && y < height * 0.90f && x > width * 0.2f && x < width * 0.8f) {
                red = green = blue = 0.75f;
            }
            if (x < 12 && y < 12)
                red = green = blue = 1.0f;
            unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = (unsigned char)(std::fmin(red, 1.0f) * 255.0f);
            p[1] = (unsigned char)(std::fmin(green, 1.0f) * 255.0f);
            p[2] = (unsigned char)(std::fmin(blue, 1.0f) * 255.0f);
            p[3] = 255;
        }
    return rgba;
}

Q3D::Key LinearKey(float time, float value)
{
    Q3D::Key key;
    key.time = time;
    key.value = value;
    key.interpolation = 3;
    return key;
}

// A curve from 0 to turns * 2 pi over period seconds, repeating.
Q3D::Keyframe Spin(unsigned id, float period, float turns)
{
    Q3D::Keyframe curve;
    curve.id = id;
    curve.preBehavior = 2;
    curve.postBehavior = 2;
    curve.keys = {LinearKey(0.0f, 0.0f), LinearKey(period, turns * 2.0f * Pi)};
    return curve;
}

// A cube of edge 2 * half about the origin: 24 vertices (a normal per face), 12 triangles wound
// clockwise as seen from outside (what counter-clockwise culling keeps).
Q3D::Geom Cube(unsigned id, unsigned shaderId, float half)
{
    Q3D::Geom geom;
    geom.id = id;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& normal : n) {
        // Two axes across the face; the winding is put right below.
        const float u[3] = {normal[0] != 0 ? 0.0f : 1.0f, normal[0] != 0 ? 1.0f : 0.0f, 0.0f};
        const float v[3] = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                            normal[0] * u[1] - normal[1] * u[0]};
        const unsigned base = unsigned(geom.vertices.size());
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        for (const auto& c : corners) {
            Q3D::Vertex vertex;
            for (int i = 0; i < 3; ++i) {
                vertex.position[i] = half * (normal[i] + c[0] * u[i] + c[1] * v[i]);
                vertex.normal[i] = normal[i];
            }
            vertex.texCoord[0][0] = (c[0] + 1) * 0.5f;
            vertex.texCoord[0][1] = (c[1] + 1) * 0.5f;
            geom.vertices.push_back(vertex);
        }
        for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u})
            geom.indices.push_back(base + i);
    }
    // Make every triangle's (b - a) x (c - a) point away from the centre.
    for (size_t t = 0; t + 2 < geom.indices.size(); t += 3) {
        const float* a = geom.vertices[geom.indices[t]].position;
        const float* b = geom.vertices[geom.indices[t + 1]].position;
        const float* c = geom.vertices[geom.indices[t + 2]].position;
        const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float cross[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
        const float out = cross[0] * (a[0] + b[0] + c[0]) + cross[1] * (a[1] + b[1] + c[1]) + cross[2] * (a[2] + b[2] + c[2]);
        if (out < 0)
            std::swap(geom.indices[t + 1], geom.indices[t + 2]);
    }
    Q3D::Fragment fragment;
    fragment.shaderId = shaderId;
    fragment.vertexCount = unsigned(geom.vertices.size());
    fragment.primitiveCount = unsigned(geom.indices.size() / 3);
    geom.fragments.push_back(fragment);
    return geom;
}

Q3D::Shader Coloured(unsigned id, const char* name, float r, float g, float b)
{
    Q3D::Shader shader;
    shader.id = id;
    std::snprintf(shader.name, sizeof shader.name, "%s", name);
    const float colour[4] = {r, g, b, 1.0f};
    std::memcpy(shader.diffuse.value, colour, sizeof colour);
    std::memcpy(shader.ambient.value, colour, sizeof colour);
    return shader;
}

Q3D::SceneData OrbitScene()
{
    Q3D::SceneData s;
    s.shaders = {Coloured(1, "hub", 0.95f, 0.62f, 0.15f), Coloured(2, "cold", 0.25f, 0.55f, 0.95f),
                 Coloured(3, "warm", 0.9f, 0.25f, 0.3f)};
    s.geoms = {Cube(10, 1, 1.0f), Cube(11, 2, 0.45f), Cube(12, 3, 0.45f)};

    // The hub turns once every 8 s about y; each satellite spins about its own x twice as fast.
    s.keyframes.push_back(Spin(100, 8.0f, 1.0f));
    s.keyframes.push_back(Spin(101, 4.0f, 1.0f));
    Q3D::Mesh hub;
    hub.node.id = 1;
    hub.node.rotation.keyframeId[1] = 100;
    hub.geomId = 10;
    s.meshes.push_back(hub);
    for (unsigned i = 0; i < 8; ++i) {
        Q3D::Mesh satellite;
        satellite.node.id = 2 + i;
        satellite.node.parentId = 1;
        const float angle = float(i) * 2.0f * Pi / 8.0f;
        satellite.node.position.value[0] = 3.0f * std::cos(angle);
        satellite.node.position.value[1] = 0.6f * std::sin(angle * 2.0f);
        satellite.node.position.value[2] = 3.0f * std::sin(angle);
        satellite.node.rotation.keyframeId[0] = 101;
        satellite.geomId = i % 2 == 0 ? 11 : 12;
        s.meshes.push_back(satellite);
    }

    Q3D::Light light;
    light.node.id = 40;
    light.node.rotation.value[0] = 0.6f; // down and forward
    light.node.rotation.value[1] = 0.4f;
    const float white[4] = {1, 1, 1, 1};
    std::memcpy(light.diffuseColor.value, white, sizeof white);
    std::memcpy(light.specularColor.value, white, sizeof white);
    s.lights.push_back(light);
    s.hasAmbient = true;
    s.ambient.intensity.value = 0.35f;

    // The camera 9 units in front of the hub, looking slightly down; its bank is keyed at pi
    // (the picture stored upside down) with a slow sway.
    Q3D::Camera camera;
    camera.node.id = 50;
    camera.node.position.value[1] = 2.5f;
    camera.node.position.value[2] = -9.0f;
    camera.node.rotation.value[0] = std::atan(2.5f / 9.0f);
    camera.node.rotation.keyframeId[2] = 102;
    Q3D::Keyframe bank;
    bank.id = 102;
    bank.preBehavior = 3;
    bank.postBehavior = 3;
    bank.keys = {LinearKey(0.0f, Pi - 0.15f), LinearKey(3.0f, Pi + 0.15f)};
    s.keyframes.push_back(bank);
    camera.fov.value = 0.9f;
    camera.aspect.value = 4.0f / 3.0f;
    camera.nearPlane.value = 0.1f;
    camera.farPlane.value = 100.0f;
    s.cameras.push_back(camera);
    return s;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    const int usage = Kestrivane::Tools::CheckFolderToolUsage(argc, argv, 1, 1,
        "usage: MakeZarvoAssets FOLDER\n"
        "Writes the production's loading image (credits/loading.png) and scene (zarvo/orbit.q3d) into FOLDER.\n");
    if (usage >= 0)
        return usage;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder / "credits");
    std::filesystem::create_directories(folder / "zarvo");
    ilInit();
    std::vector<unsigned char> loading = LoadingImage(320, 240);
    if (!SavePng((folder / "credits" / "loading.png").string(), 320, 240, loading)) {
        std::fprintf(stderr, "MakeZarvoAssets: cannot write the loading image\n");
        return 1;
    }
    if (!WriteFile((folder / "zarvo" / "orbit.q3d").string(), Q3dFixture::Pack(Q3dFixture::Content(OrbitScene())))) {
        std::fprintf(stderr, "MakeZarvoAssets: cannot write the scene\n");
        return 1;
    }
    return 0;
}
