#include "tools/scenefixtures/SceneFixtures.h"

#include "tests/scene/importers/LwoFixture.h"
#include "tests/scene/importers/Q3dWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace Kestrivane::SceneFixtures {
namespace {

// Images ------------------------------------------------------------------------------------------

struct Image {
    unsigned width, height;
    std::vector<uint32_t> argb; // rows top first

    Image(unsigned w, unsigned h, uint32_t fill) : width(w), height(h), argb(size_t(w) * h, fill) {}
    void Set(int x, int y, uint32_t colour)
    {
        if (x >= 0 && y >= 0 && unsigned(x) < width && unsigned(y) < height)
            argb[size_t(y) * width + unsigned(x)] = colour;
    }
};

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

// An uncompressed 32-bit true-colour TGA, top row first (descriptor bit 5), 8 alpha bits.
bool WriteTga(const std::string& path, const Image& image)
{
    std::vector<unsigned char> file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       static_cast<unsigned char>(image.width & 0xFF),
                                       static_cast<unsigned char>(image.width >> 8),
                                       static_cast<unsigned char>(image.height & 0xFF),
                                       static_cast<unsigned char>(image.height >> 8), 32, 0x28};
    for (uint32_t pixel : image.argb) {
        file.push_back(static_cast<unsigned char>(pixel));       // blue
        file.push_back(static_cast<unsigned char>(pixel >> 8));  // green
        file.push_back(static_cast<unsigned char>(pixel >> 16)); // red
        file.push_back(static_cast<unsigned char>(pixel >> 24)); // alpha
    }
    return WriteFile(path, file.data(), file.size());
}

// 5 x 7 letters, one row per byte (bit 4 is the left column).
struct Letter {
    char code;
    unsigned char rows[7];
};
constexpr Letter Letters[] = {
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}},
};

// The letter with its top-left corner at (x, y), each dot scale x scale pixels.
void DrawLetter(Image& image, char code, int x, int y, int scale, uint32_t colour)
{
    for (const Letter& letter : Letters) {
        if (letter.code != code)
            continue;
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (letter.rows[row] & (0x10 >> column))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            image.Set(x + column * scale + dx, y + row * scale + dy, colour);
    }
}

uint32_t Rgb(float r, float g, float b)
{
    auto byte = [](float v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); };
    return 0xFF000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

bool WriteSkyImages(const std::string& folder)
{
    const char initials[6] = {'L', 'R', 'U', 'D', 'F', 'B'};
    for (unsigned face = 0; face < 6; ++face) {
        Image image(64, 64, SkyFaceColours[face]);
        // The letter covers 20 x 28 pixels around the centre; the bar marks the face's top.
        DrawLetter(image, initials[face], 22, 18, 4, 0xFFFFFFFF);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 64; ++x)
                image.Set(x, y, 0xFFFFFFFF);
        if (!WriteTga(folder + "/" + SkyFaceFiles[face], image))
            return false;
    }

    Image dome(256, 64, 0);
    for (unsigned y = 0; y < dome.height; ++y) {
        const float up = 1.0f - float(y) / float(dome.height - 1); // 1 at the top row
        for (unsigned x = 0; x < dome.width; ++x) {
            const float a = float(x) / float(dome.width) * 2.0f * float(M_PI);
            const float light = 0.35f + 0.5f * up;
            dome.Set(int(x), int(y),
                     Rgb(light * (0.6f + 0.4f * std::cos(a)), light * (0.6f + 0.4f * std::cos(a - 2.094f)),
                         light * (0.6f + 0.4f * std::cos(a + 2.094f))));
        }
    }
    const char compass[4] = {'N', 'E', 'S', 'W'};
    for (int i = 0; i < 4; ++i)
        DrawLetter(dome, compass[i], i * 64 + 27, 36, 2, 0xFFFFFFFF);
    return WriteTga(folder + "/skydome.tga", dome);
}

bool WriteTextures(const std::string& folder)
{
    Image red(2, 2, TriangleColour);
    Image checker(64, 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker.Set(x, y, ((x / 8) + (y / 8)) % 2 ? 0xFFF0F0F0 : 0xFF3050A0);
    return WriteTga(folder + "/red.tga", red) && WriteTga(folder + "/checker.tga", checker);
}

// Q3D scenes -------------------------------------------------------------------------------------

// A linear curve through (time, value) pairs, holding its end values outside them.
Q3D::Keyframe LinearCurve(unsigned id, std::initializer_list<std::pair<float, float>> keys, unsigned behaviour = 1)
{
    Q3D::Keyframe curve;
    curve.id = id;
    curve.preBehavior = curve.postBehavior = behaviour;
    for (const auto& [time, value] : keys) {
        Q3D::Key key;
        key.time = time;
        key.value = value;
        key.interpolation = 3;
        curve.keys.push_back(key);
    }
    return curve;
}

Q3D::Vertex MakeVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v)
{
    Q3D::Vertex vertex;
    vertex.position[0] = x;
    vertex.position[1] = y;
    vertex.position[2] = z;
    vertex.normal[0] = nx;
    vertex.normal[1] = ny;
    vertex.normal[2] = nz;
    vertex.texCoord[0][0] = u;
    vertex.texCoord[0][1] = v;
    return vertex;
}

// A geometry of one fragment drawn with shaderId.
Q3D::Geom MakeGeom(unsigned id, unsigned shaderId, std::vector<Q3D::Vertex> vertices, std::vector<unsigned> indices)
{
    Q3D::Geom geom;
    geom.id = id;
    Q3D::Fragment fragment;
    fragment.shaderId = shaderId;
    fragment.vertexCount = unsigned(vertices.size());
    fragment.primitiveCount = unsigned(indices.size() / 3);
    geom.fragments.push_back(fragment);
    geom.vertices.assign(vertices.begin(), vertices.end());
    geom.indices = std::move(indices);
    return geom;
}

Q3D::Shader TexturedShader(unsigned id, const char* name, unsigned textureId, bool unlit)
{
    Q3D::Shader shader;
    shader.id = id;
    std::strncpy(shader.name, name, sizeof(shader.name) - 1);
    shader.cullMode = 0;
    for (int i = 0; i < 4; ++i) {
        shader.diffuse.value[i] = 1.0f;
        shader.ambient.value[i] = i == 3 ? 1.0f : 0.35f;
    }
    Q3D::TextureInfo stage;
    stage.textureId = textureId;
    stage.textureType = 1;
    // The file's operation codes: 0 SELECTARG1, 2 MODULATE; arguments 32 texture, 2 diffuse.
    stage.colorOp = unlit ? 0 : 2;
    stage.colorArg1 = 32;
    stage.colorArg2 = 2;
    stage.alphaOp = 0;
    stage.alphaArg1 = 32;
    shader.textures.push_back(stage);
    return shader;
}

Q3D::Texture MakeTexture(unsigned id, const char* fileName)
{
    Q3D::Texture texture;
    texture.id = id;
    std::strncpy(texture.fileName, fileName, sizeof(texture.fileName) - 1);
    return texture;
}

bool WriteQ3d(const std::string& path, const Q3D::SceneData& data)
{
    const std::vector<unsigned char> file = Q3dFixture::Pack(Q3dFixture::Content(data));
    return WriteFile(path, file.data(), file.size());
}

// Parent and target ids that name no node.
constexpr unsigned NoNode = 999;

bool WriteTriangleQ3d(const std::string& folder)
{
    Q3D::SceneData data;
    data.textures.push_back(MakeTexture(1, "red.tga"));
    data.shaders.push_back(TexturedShader(2, "red", 1, true));
    data.geoms.push_back(MakeGeom(3, 2,
                                  {MakeVertex(-3, -3, 0, 0, 0, -1, 0, 1), MakeVertex(0, 3, 0, 0, 0, -1, 0.5f, 0),
                                   MakeVertex(3, -3, 0, 0, 0, -1, 1, 1)},
                                  {0, 1, 2}));
    Q3D::Mesh mesh;
    mesh.node.id = 10;
    mesh.node.parentId = mesh.node.targetId = NoNode;
    mesh.geomId = 3;
    data.meshes.push_back(mesh);
    data.keyframes.push_back(LinearCurve(20, {{0.0f, FovKeys[0]}, {2.0f, FovKeys[1]}}));
    Q3D::Camera camera;
    camera.node.id = 11;
    camera.node.parentId = NoNode;
    camera.node.targetId = 10;
    camera.node.position.value[2] = -5.0f;
    camera.fov = {20, FovKeys[0]};
    camera.aspect.value = 1.0f;
    data.cameras.push_back(camera);
    // The generated effect of a Q3D shader record always fills solid; the triangle's own effect
    // file lets the drawer's fill mode through, and gives the colour as the texture factor.
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%08X", TriangleColour);
    const std::string effect = std::string("string RENDERPASS=\"solid\";\n"
                                           "technique T0\n{\n  pass P0\n  {\n"
                                           "    VertexShader = NULL;\n    PixelShader = NULL;\n"
                                           "    Lighting = false;\n    CullMode = None;\n"
                                           "    TextureFactor = ") + colour + ";\n"
                                           "    ColorOp[0] = SelectArg1;\n    ColorArg1[0] = TFactor;\n"
                                           "    AlphaOp[0] = SelectArg1;\n    AlphaArg1[0] = TFactor;\n"
                                           "  }\n}\n";
    return WriteQ3d(folder + "/tri.q3d", data) && WriteFile(folder + "/red.shader", effect.data(), effect.size());
}

// A cube of half-size s centred on the origin, each face with the whole texture.
void AddCube(std::vector<Q3D::Vertex>& vertices, std::vector<unsigned>& indices, float s)
{
    // Per face: normal, then the two axes spanning it (u to the right, v downwards seen from outside).
    const float faces[6][9] = {
        {0, 0, -1, 1, 0, 0, 0, -1, 0}, {0, 0, 1, -1, 0, 0, 0, -1, 0}, {-1, 0, 0, 0, 0, -1, 0, -1, 0},
        {1, 0, 0, 0, 0, 1, 0, -1, 0},  {0, 1, 0, 1, 0, 0, 0, 0, -1},  {0, -1, 0, 1, 0, 0, 0, 0, 1},
    };
    for (const auto& f : faces) {
        const unsigned base = unsigned(vertices.size());
        for (int corner = 0; corner < 4; ++corner) {
            const float cu = (corner == 1 || corner == 2) ? 1.0f : -1.0f;
            const float cv = corner >= 2 ? 1.0f : -1.0f;
            vertices.push_back(MakeVertex(s * (f[0] + cu * f[3] + cv * f[6]), s * (f[1] + cu * f[4] + cv * f[7]),
                                          s * (f[2] + cu * f[5] + cv * f[8]), f[0], f[1], f[2], (cu + 1) * 0.5f,
                                          (cv + 1) * 0.5f));
        }
        indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
}

bool WriteDemoQ3d(const std::string& folder)
{
    Q3D::SceneData data;
    data.textures.push_back(MakeTexture(1, "checker.tga"));
    data.shaders.push_back(TexturedShader(2, "checker", 1, false));

    std::vector<Q3D::Vertex> cube;
    std::vector<unsigned> cubeIndices;
    AddCube(cube, cubeIndices, 1.0f);
    data.geoms.push_back(MakeGeom(3, 2, cube, cubeIndices));
    data.geoms.push_back(MakeGeom(4, 2,
                                  {MakeVertex(-6, 0, -6, 0, 1, 0, 0, 0), MakeVertex(6, 0, -6, 0, 1, 0, 4, 0),
                                   MakeVertex(6, 0, 6, 0, 1, 0, 4, 4), MakeVertex(-6, 0, 6, 0, 1, 0, 0, 4)},
                                  {0, 2, 1, 0, 3, 2}));

    // The cube turns about y once every 5 s and rocks about x; the camera zooms in over 10 s.
    const float turn = 2.0f * float(M_PI);
    data.keyframes.push_back(LinearCurve(30, {{0.0f, 0.0f}, {5.0f, turn}}, 4)); // offset repeat
    data.keyframes.push_back(LinearCurve(31, {{0.0f, -0.3f}, {2.5f, 0.3f}, {5.0f, -0.3f}}, 2));
    data.keyframes.push_back(LinearCurve(32, {{0.0f, 1.2f}, {10.0f, 0.75f}}));

    Q3D::Mesh cubeMesh;
    cubeMesh.node.id = 10;
    cubeMesh.node.parentId = cubeMesh.node.targetId = NoNode;
    cubeMesh.node.position.value[1] = 1.3f;
    cubeMesh.node.rotation.keyframeId[0] = 31;
    cubeMesh.node.rotation.keyframeId[1] = 30;
    cubeMesh.geomId = 3;
    data.meshes.push_back(cubeMesh);
    Q3D::Mesh floor;
    floor.node.id = 12;
    floor.node.parentId = floor.node.targetId = NoNode;
    floor.geomId = 4;
    data.meshes.push_back(floor);

    Q3D::Light light;
    light.node.id = 13;
    light.node.parentId = light.node.targetId = NoNode;
    light.lightKind = 1; // directional, along the node's z axis
    light.node.rotation.value[0] = 0.8f;
    light.node.rotation.value[1] = 0.5f;
    for (int i = 0; i < 4; ++i) {
        light.diffuseColor.value[i] = 1.0f;
        light.ambientColor.value[i] = i == 3 ? 1.0f : 0.3f;
    }
    data.lights.push_back(light);

    Q3D::Camera camera;
    camera.node.id = 11;
    camera.node.parentId = NoNode;
    camera.node.targetId = 10;
    camera.node.position.value[1] = 3.0f;
    camera.node.position.value[2] = -7.0f;
    camera.fov = {32, 1.2f};
    camera.aspect.value = 1.33f;
    data.cameras.push_back(camera);
    return WriteQ3d(folder + "/demo.q3d", data);
}

// LightWave scene --------------------------------------------------------------------------------

bool WriteTriangleLwo(const std::string& folder)
{
    using namespace LwoFixture;
    // Surface: colour, full luminosity (it shows its colour unlit), both sides.
    const float r = float((TriangleColour >> 16) & 0xFF) / 255.0f;
    const float g = float((TriangleColour >> 8) & 0xFF) / 255.0f;
    const float b = float(TriangleColour & 0xFF) / 255.0f;
    const std::string surface = S0("Red") + S0("") + Sub("COLR", F4s(r, g, b) + VX(0)) +
                                Sub("DIFF", F4(1.0f) + VX(0)) + Sub("LUMI", F4(1.0f) + VX(0)) + Sub("SIDE", U2(3));
    // LightWave lists a polygon's points clockwise as seen from its visible side; the camera
    // looks along +z at the triangle's front.
    const std::string object = Form(Tags({"Red"}) + Chunk("LAYR", U2(0) + U2(0) + F4s(0, 0, 0) + S0("Layer")) +
                                    Points({-3, -3, 0, 0, 3, 0, 3, -3, 0}) + Faces({{0, 1, 2}}) +
                                    PolygonTags("SURF", {{0, 0}}) + Chunk("SURF", surface));
    return WriteFile(folder + "/tri.lwo", object.data(), object.size());
}

std::string LwsEnvelope(std::initializer_list<std::pair<float, float>> keys)
{
    std::string text = "{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const auto& [time, value] : keys)
        text += "  Key " + std::to_string(value) + " " + std::to_string(time) + " 3 0 0 0 0 0 0\n";
    return text + "  Behaviors 1 1\n}\n";
}

// Motion channels 0 to count - 1 with one key each at the given values.
std::string LwsMotion(const char* keyword, std::initializer_list<float> values)
{
    std::string text = std::string(keyword) + "\nNumChannels " + std::to_string(values.size()) + "\n";
    int channel = 0;
    for (float value : values)
        text += "Channel " + std::to_string(channel++) + "\n" + LwsEnvelope({{0.0f, value}});
    return text;
}

// An item's block (its name, display and motion) ends at a blank line; the item's further
// settings follow it. Scenes of version 3 and later store colours from 0 to 1 ("LightColor 1 1 1");
// only LightWave 5's scenes (version 2) wrote 0 to 255.
bool WriteTriangleLws(const std::string& folder)
{
    const std::string text = "LWSC\n3\n\nFirstFrame 1\nLastFrame 60\nFrameStep 1\nFramesPerSecond 30\n\n"
                             "LoadObjectLayer 1 tri.lwo\nShowObject 7 -1\n" +
                             LwsMotion("ObjectMotion", {0, 0, 0, 0, 0, 0, 1, 1, 1}) +
                             "\nAmbientColor 1 1 1\nAmbientIntensity 0.25\n\n"
                             "AddLight\nLightName Light\nShowLight 0 7\n" +
                             LwsMotion("LightMotion", {0, 0, -5, 0, 0, 0, 1, 1, 1}) +
                             "\nLightColor 1 1 1\nLightIntensity 1.0\nLightType 0\n\n"
                             "AddCamera\nCameraName Camera\nShowCamera 1 7\n" +
                             LwsMotion("CameraMotion", {0, 0, -5, 0, 0, 0}) + "\nZoomFactor (envelope)\n" +
                             LwsEnvelope({{0.0f, ZoomKeys[0]}, {2.0f, ZoomKeys[1]}}) +
                             "\nFrameSize 320 240\n";
    return WriteFile(folder + "/tri.lws", text.data(), text.size());
}

} // namespace

bool WriteAll(const std::string& folder)
{
    return WriteTextures(folder) && WriteSkyImages(folder) && WriteTriangleQ3d(folder) && WriteDemoQ3d(folder) &&
           WriteTriangleLwo(folder) && WriteTriangleLws(folder);
}

} // namespace Kestrivane::SceneFixtures
