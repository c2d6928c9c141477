// A lit, textured cube imported from an LWO2 object and from a Q3D scene, drawn on llvmpipe with
// the generated effects, read back and compared with the pixels the lighting predicts.
//
// The cube spans -1 .. 1 with four corners of its own per face, so every face has a flat normal
// and coordinates (s, t) running 0 .. 1 along its edges. The texture is 4 x 4 texels: white
// with a red 2 x 2 block in the top-left corner, so the quarter of each face at s, t < 0.5 is
// red and the opposite quarter white, with filtering changing nothing at the quarter centres.
// The camera looks from the front (-z), above and right, seeing the front, top and right faces.
// A directional light tilted 30 degrees downward lights the front face at cosine 0.866, the top
// at 0.5 and the right face not at all. Ambient 0.25 and diffuse 0.6 then predict 0.77, 0.55 and
// 0.25 of full intensity on the white quarters, the red channel alone on the red ones, and the
// cleared background everywhere else.
#include "scene/importers/Lwo.h"
#include "scene/importers/Q3dImport.h"

#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "scene/AmbientLight.h"
#include "scene/Camera.h"
#include "scene/Geom.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "tests/scene/PixelDeviceFixture.h"
#include "tests/scene/importers/LwoFixture.h"
#include "tests/scene/importers/Q3dWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

constexpr unsigned Width = 128, Height = 128;
constexpr float Pi = 3.14159265f;
constexpr float LightTilt = Pi / 6;        // about x: the light travels along (0, -0.5, 0.866)
constexpr float Ambient = 0.25f;
constexpr float Diffuse = 0.6f;
constexpr uint32_t Background = 0xFF203040u;
const D3DXVECTOR3 CameraAt(3.0f, 2.5f, -5.0f);

// One face: its outward normal and the corner at s = t = 0 with the edges along s and t. The
// corners origin, +s, +s+t, +t run clockwise seen from outside, LightWave's and Direct3D's
// front side.
struct Face {
    const char* name;
    D3DXVECTOR3 normal, origin, s, t;
};
const Face Faces[6] = {
    {"front", {0, 0, -1}, {-1, 1, -1}, {2, 0, 0}, {0, -2, 0}},
    {"back", {0, 0, 1}, {1, 1, 1}, {-2, 0, 0}, {0, -2, 0}},
    {"right", {1, 0, 0}, {1, 1, -1}, {0, 0, 2}, {0, -2, 0}},
    {"left", {-1, 0, 0}, {-1, 1, 1}, {0, 0, -2}, {0, -2, 0}},
    {"top", {0, 1, 0}, {-1, 1, 1}, {2, 0, 0}, {0, 0, -2}},
    {"bottom", {0, -1, 0}, {-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
};
const float CornerST[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

D3DXVECTOR3 OnFace(const Face& face, float s, float t) { return face.origin + face.s * s + face.t * t; }

// A 4 x 4 uncompressed true-colour TGA, stored top row first: the texel at s, t < 0.5 red.
std::string MarkedTexture()
{
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0x20};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool mark = x < 2 && y < 2;
            tga += mark ? std::string{0, 0, char(0xFF)} : std::string(3, char(0xFF)); // blue, green, red
        }
    return tga;
}

// The expected frame at a point: the lit value of the visible faces' white and red quarters.
struct Probe {
    const char* what;
    D3DXVECTOR3 at;
    uint32_t expected;
};

uint32_t Lit(float cosine, bool red)
{
    const float value = std::fmin(1.0f, Ambient + Diffuse * cosine);
    const unsigned byte = unsigned(value * 255.0f + 0.5f);
    return 0xFF000000u | byte << 16 | (red ? 0u : byte << 8 | byte);
}

std::vector<Probe> CubeProbes()
{
    const float front = std::cos(LightTilt), top = std::sin(LightTilt);
    return {
        {"front, white quarter", OnFace(Faces[0], 0.75f, 0.75f), Lit(front, false)},
        {"front, red quarter", OnFace(Faces[0], 0.25f, 0.25f), Lit(front, true)},
        {"right, white quarter", OnFace(Faces[2], 0.75f, 0.75f), Lit(0.0f, false)},
        {"right, red quarter", OnFace(Faces[2], 0.25f, 0.25f), Lit(0.0f, true)},
        {"top, white quarter", OnFace(Faces[4], 0.75f, 0.75f), Lit(top, false)},
        {"top, red quarter", OnFace(Faces[4], 0.25f, 0.25f), Lit(top, true)},
        {"left of the cube", {-1.6f, 0.0f, -1.0f}, Background},
        {"below the cube", {0.0f, -1.8f, -1.0f}, Background},
        {"above the cube", {0.0f, 1.6f, 1.5f}, Background},
    };
}

class LitCubePixelTest : public SharedPixelDeviceTest {
protected:
    static void SetUpTestSuite() { OpenSharedDevice(Width, Height, "Lit cube pixel test"); }
    static void TearDownTestSuite() { CloseSharedDevice(); }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ResetSharedDevice());
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-litcube-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
        Write("marks.tga", MarkedTexture());
    }
    void TearDown() override
    {
        Core::TextureManager::ReleaseAllTextures();
        std::filesystem::remove_all(mFolder);
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (mFolder / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }

    // Renders the scene through its first camera (aspect 1) and compares every probe.
    void ExpectCube(Scene* scene)
    {
        ASSERT_EQ(scene->GetCameraCount(), 1u);
        Camera* camera = scene->GetCamera(0);
        camera->GetAspectRatio()->value = 1.0f;
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Background, 1.0f, 0);
        mDevice->BeginScene();
        scene->Render(0.0f, 0.0f);
        mDevice->EndScene();
        const std::vector<uint32_t> pixels = ReadRenderTarget(mDevice);
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);

        // The light's direction as the scene evaluated it: the predictions rest on it.
        ASSERT_EQ(scene->GetLightCount(), 1u);
        const D3DXVECTOR3 direction = scene->GetLight(0)->GetDirection();
        EXPECT_NEAR(direction.x, 0.0f, 1e-4f);
        EXPECT_NEAR(direction.y, -std::sin(LightTilt), 1e-4f);
        EXPECT_NEAR(direction.z, std::cos(LightTilt), 1e-4f);

        for (const Probe& probe : CubeProbes()) {
            int x = 0, y = 0;
            ProjectToPixel(camera, probe.at, Width, Height, x, y);
            ASSERT_TRUE(x >= 0 && x < int(Width) && y >= 0 && y < int(Height)) << probe.what << " at " << x << "," << y;
            const uint32_t got = pixels[unsigned(y) * Width + unsigned(x)];
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(int((got >> shift) & 0xFF), int((probe.expected >> shift) & 0xFF), 4)
                    << probe.what << " at " << x << "," << y << ": got " << std::hex << got << ", expected "
                    << probe.expected;
        }
    }

    std::filesystem::path mFolder;
};

// ---- Q3D: the cube, its camera and light and the ambient light, all in the file ----

Q3D::SceneData CubeScene()
{
    Q3D::SceneData data;
    Q3D::Texture texture;
    texture.id = 1;
    std::strcpy(texture.fileName, "E:\\export\\maps\\marks.tga"); // found beside the scene by its base name
    data.textures.push_back(texture);

    Q3D::Shader shader;
    shader.id = 2;
    std::strcpy(shader.name, "marked");
    shader.cullMode = 1; // counter-clockwise faces culled: the cube's back faces
    for (Q3D::ColorChannel* c : {&shader.ambient, &shader.diffuse})
        for (float& v : c->value)
            v = 1.0f;
    Q3D::TextureInfo info;
    info.textureId = 1;
    info.textureType = 1;
    info.colorOp = 2;    // MODULATE
    info.colorArg1 = 32; // TEXTURE
    info.colorArg2 = 2;  // DIFFUSE
    info.alphaOp = 0;
    shader.textures.push_back(info);
    data.shaders.push_back(shader);

    Q3D::Geom geom;
    geom.id = 3;
    for (const Face& face : Faces) {
        const unsigned base = unsigned(geom.vertices.size());
        for (const auto& st : CornerST) {
            Q3D::Vertex v;
            const D3DXVECTOR3 p = OnFace(face, st[0], st[1]);
            std::memcpy(v.position, &p, sizeof v.position);
            std::memcpy(v.normal, &face.normal, sizeof v.normal);
            v.texCoord[0][0] = st[0];
            v.texCoord[0][1] = st[1];
            geom.vertices.push_back(v);
        }
        for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u})
            geom.indices.push_back(base + i);
    }
    Q3D::Fragment fragment;
    fragment.shaderId = 2;
    fragment.vertexCount = unsigned(geom.vertices.size());
    fragment.primitiveCount = unsigned(geom.indices.size() / 3);
    geom.fragments.push_back(fragment);
    data.geoms.push_back(geom);

    Q3D::Mesh mesh;
    mesh.node.id = 10;
    mesh.node.parentId = mesh.node.targetId = 999;
    mesh.geomId = 3;
    data.meshes.push_back(mesh);
    Q3D::Camera camera;
    camera.node.id = 11;
    camera.node.parentId = 999;
    camera.node.targetId = 10;
    std::memcpy(camera.node.position.value, &CameraAt, sizeof camera.node.position.value);
    data.cameras.push_back(camera);
    Q3D::Light light;
    light.node.id = 12;
    light.node.parentId = light.node.targetId = 999;
    light.node.rotation.value[0] = LightTilt;
    light.lightKind = 1; // directional
    light.ambientIntensity.value = 0.0f;
    for (float& v : light.diffuseColor.value)
        v = 1.0f;
    light.diffuseIntensity.value = Diffuse;
    light.specularIntensity.value = 0.0f;
    data.lights.push_back(light);
    data.hasAmbient = true;
    data.ambient.intensity.value = Ambient;
    return data;
}

TEST_F(LitCubePixelTest, Q3dCubeIsLitAndTextured)
{
    const std::vector<unsigned char> file = Q3dFixture::Pack(Q3dFixture::Content(CubeScene()));
    const std::string path = Write("cube.q3d", std::string(file.begin(), file.end()));
    Q3DImport importer;
    ASSERT_TRUE(importer.Open(path.c_str()));
    std::unique_ptr<Scene> scene(importer.Convert(unsigned(-1), 1, unsigned(-1), true, false, 9999.0f));
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetMeshCount(), 1u);
    ExpectCube(scene.get());
}

// ---- LWO2: the object from the file, the camera and lights set up as a scene would ----

// Layer 0 of the LWO2 object at path, converted into scene as the LightWave import does (the
// default shader, every surface); null when the file does not open or convert.
Geom* ConvertLayerZero(const std::string& path, Scene* scene)
{
    Lwo object;
    if (!object.Open(path.c_str()))
        return nullptr;
    return object.Convert(0, scene, unsigned(-1), 1, unsigned(-1), true, false);
}

// The converted cube as a mesh (taking the geometry's reference), the camera aimed at it, the
// tilted white light, and the scene's ambient light white at full intensity: LightWave's
// ambient is the surface's luminosity (the material's ambient) under white.
void SetUpLwoCube(Scene* scene, Geom* geom)
{
    Mesh* mesh = new Mesh;
    mesh->SetName("Cube");
    mesh->SetGeom(geom);
    geom->Release();
    scene->AddNode(mesh);
    Camera* camera = new Camera;
    camera->GetPosition()->value = CameraAt;
    camera->SetTarget(mesh);
    camera->GetAspectRatio()->value = 1.0f;
    scene->AddNode(camera);
    Light* light = new Light;
    light->SetLightType(LightType_Directional);
    light->GetRotation()->value = D3DXVECTOR3(LightTilt, 0, 0);
    light->GetAmbientIntensity()->value = 0.0f;
    light->GetDiffuse()->value = D3DXCOLOR(1, 1, 1, 1);
    light->GetSpecularIntensity()->value = 0.0f;
    scene->AddNode(light);
    for (Node* node : {static_cast<Node*>(mesh), static_cast<Node*>(camera), static_cast<Node*>(light)})
        node->Release();
    scene->RebuildRootNodes();
    scene->GetAmbientLight()->GetColor()->value = D3DXCOLOR(1, 1, 1, 1);
    scene->GetAmbientLight()->GetIntensity()->value = 1.0f;
}

// A cube object: one layer, 24 points (4 per face), six quads of surface "Marked" with a colour
// image map projected by the UV map "Faces"; the clip names the image by a path of another
// machine, found beside the object.
std::string CubeObject()
{
    using namespace LwoFixture;
    std::string points, uvs, polygons = Id("FACE");
    unsigned index = 0;
    for (const Face& face : Faces) {
        polygons += U2(4);
        for (const auto& st : CornerST) {
            const D3DXVECTOR3 p = OnFace(face, st[0], st[1]);
            points += F4s(p.x, p.y, p.z);
            uvs += VX(index) + F4(st[0]) + F4(1.0f - st[1]); // LightWave's v runs upward
            polygons += VX(index);
            ++index;
        }
    }
    const std::string tmap = Sub("TMAP", Sub("CNTR", F4s(0, 0, 0) + VX(0)) + Sub("SIZE", F4s(1, 1, 1) + VX(0)) +
                                             Sub("ROTA", F4s(0, 0, 0) + VX(0)) + Sub("CSYS", U2(0)));
    const std::string header = S0("\x80") + Sub("CHAN", Id("COLR")) + Sub("OPAC", U2(0) + F4(1.0f) + VX(0)) +
                               Sub("ENAB", U2(1));
    const std::string block = Sub("BLOK", Id("IMAP") + U2(unsigned(header.size())) + header + tmap +
                                              Sub("PROJ", U2(5)) + Sub("AXIS", U2(2)) + Sub("IMAG", VX(1)) +
                                              Sub("WRAP", U2(1) + U2(1)) + Sub("VMAP", S0("Faces")));
    const std::string surface = Chunk("SURF", S0("Marked") + S0("") + Sub("COLR", F4s(1, 1, 1) + VX(0)) +
                                                  Sub("LUMI", F4(Ambient) + VX(0)) + Sub("DIFF", F4(Diffuse) + VX(0)) +
                                                  Sub("SPEC", F4(0) + VX(0)) + Sub("SIDE", U2(1)) + block);
    return Form(Tags({"Marked"}) + Chunk("LAYR", U2(0) + U2(0) + F4s(0, 0, 0) + S0("Cube")) +
                Chunk("PNTS", points) + Chunk("VMAP", Id("TXUV") + U2(2) + S0("Faces") + uvs) +
                Chunk("POLS", polygons) + PolygonTags("SURF", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}) +
                Chunk("CLIP", U4(1) + Sub("STIL", S0("C:\\Projects\\cube\\marks.tga"))) + surface);
}

TEST_F(LitCubePixelTest, Lwo2CubeIsLitAndTextured)
{
    auto scene = std::make_unique<Scene>();
    Geom* geom = ConvertLayerZero(Write("cube.lwo", CubeObject()), scene.get());
    ASSERT_NE(geom, nullptr);
    ASSERT_EQ(geom->GetFragmentCount(), 1u);
    EXPECT_EQ(geom->GetFaceCount(), 12u);
    SetUpLwoCube(scene.get(), geom);
    ExpectCube(scene.get());
}


// ---- LWO2: surfaces with a colour and no texture ----

// The same cube with two untextured surfaces, "Red" on the front, right, bottom and back faces
// and "Blue" on the top and left, their luminosity and diffuse level given; reversed lists every
// polygon's corners the other way round (counter-clockwise seen from outside).
const D3DXVECTOR3 RedColour(1.0f, 0.1f, 0.1f), BlueColour(0.1f, 0.2f, 1.0f);
bool IsBlue(unsigned face) { return face == 3 || face == 4; }

std::string ColourCubeObject(float luminosity, float diffuse, bool reversed, float blueReflection = 0.0f)
{
    using namespace LwoFixture;
    std::string points, polygons = Id("FACE");
    std::vector<std::pair<unsigned, unsigned>> tags;
    unsigned index = 0;
    for (unsigned f = 0; f < 6; ++f) {
        polygons += U2(4);
        for (unsigned c = 0; c < 4; ++c) {
            const auto& st = CornerST[reversed ? 3 - c : c];
            const D3DXVECTOR3 p = OnFace(Faces[f], st[0], st[1]);
            points += F4s(p.x, p.y, p.z);
            polygons += VX(index++);
        }
        tags.emplace_back(f, IsBlue(f) ? 1 : 0);
    }
    std::string ptag = Id("SURF");
    for (auto [polygon, tag] : tags)
        ptag += VX(polygon) + U2(tag);
    auto surface = [&](const char* name, const D3DXVECTOR3& c, float reflection) {
        return Chunk("SURF", S0(name) + S0("") + Sub("COLR", F4s(c.x, c.y, c.z) + VX(0)) +
                                 Sub("LUMI", F4(luminosity) + VX(0)) + Sub("DIFF", F4(diffuse) + VX(0)) +
                                 (reflection > 0.0f ? Sub("REFL", F4(reflection) + VX(0)) : std::string()));
    };
    return Form(Tags({"Red", "Blue"}) + Chunk("LAYR", U2(0) + U2(0) + F4s(0, 0, 0) + S0("Cube")) +
                Chunk("PNTS", points) + Chunk("POLS", polygons) + Chunk("PTAG", ptag) +
                surface("Red", RedColour, 0.0f) + surface("Blue", BlueColour, blueReflection));
}

// The face a ray from the camera through p (on the cube) leaves the cube by.
unsigned ExitFace(const D3DXVECTOR3& p)
{
    const D3DXVECTOR3 d = p - CameraAt;
    const float along[3] = {d.x, d.y, d.z}, at[3] = {p.x, p.y, p.z};
    float best = 1e30f;
    unsigned face = 0;
    for (unsigned f = 0; f < 6; ++f) {
        const D3DXVECTOR3& n = Faces[f].normal;
        const int axis = n.x != 0 ? 0 : (n.y != 0 ? 1 : 2);
        const float side = axis == 0 ? n.x : (axis == 1 ? n.y : n.z);
        if (along[axis] * side <= 0)
            continue;
        const float t = (side - at[axis]) / along[axis];
        if (t > 1e-4f && t < best) {
            best = t;
            face = f;
        }
    }
    return face;
}

// Surfaces without a texture show their colour: under white ambient light (intensity 1) the
// luminosity, plus the diffuse level times the light's cosine on the side the polygon faces.
// LightWave's visible side is the one its corners run clockwise on; the conversion culls the
// other. Reversed polygons therefore hide the near faces and show the far faces' insides, lit
// from the inside's side (the light reaches the insides of the back and bottom faces).
TEST_F(LitCubePixelTest, ColourOnlySurfacesShowTheirColour)
{
    const struct {
        const char* name;
        float luminosity, diffuse;
        bool reversed;
    } rows[] = {
        {"lit", 0.0f, 1.0f, false},
        {"luminous", 1.0f, 0.0f, false},
        {"lit and luminous", 0.25f, 0.6f, false},
        {"lit, wound the other way", 0.0f, 1.0f, true},
        {"luminous, wound the other way", 1.0f, 0.0f, true},
    };
    const D3DXVECTOR3 light(0.0f, -std::sin(LightTilt), std::cos(LightTilt)); // the way it travels
    const struct {
        unsigned face;
        float s, t;
    } probes[] = {{0, 0.3f, 0.3f}, {0, 0.7f, 0.7f}, {2, 0.5f, 0.5f}, {4, 0.3f, 0.6f}, {4, 0.7f, 0.4f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto scene = std::make_unique<Scene>();
        Geom* geom = ConvertLayerZero(Write("colours.lwo", ColourCubeObject(row.luminosity, row.diffuse, row.reversed)), scene.get());
        ASSERT_NE(geom, nullptr);
        ASSERT_EQ(geom->GetFragmentCount(), 2u);
        SetUpLwoCube(scene.get(), geom);

        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Background, 1.0f, 0);
        mDevice->BeginScene();
        scene->Render(0.0f, 0.0f);
        mDevice->EndScene();
        const std::vector<uint32_t> pixels = ReadRenderTarget(mDevice);
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);
        for (const auto& probe : probes) {
            const D3DXVECTOR3 at = OnFace(Faces[probe.face], probe.s, probe.t);
            const unsigned seen = row.reversed ? ExitFace(at) : probe.face;
            const D3DXVECTOR3 normal = Faces[seen].normal * (row.reversed ? -1.0f : 1.0f);
            const float cosine = std::fmax(0.0f, -(normal.x * light.x + normal.y * light.y + normal.z * light.z));
            const float level = row.luminosity + row.diffuse * cosine;
            const D3DXVECTOR3& colour = IsBlue(seen) ? BlueColour : RedColour;
            int x = 0, y = 0;
            ProjectToPixel(scene->GetCamera(0), at, Width, Height, x, y);
            ASSERT_TRUE(x >= 0 && x < int(Width) && y >= 0 && y < int(Height));
            const uint32_t got = pixels[unsigned(y) * Width + unsigned(x)];
            const float expected[3] = {colour.x * level, colour.y * level, colour.z * level};
            for (int c = 0; c < 3; ++c) {
                const int byte = int(std::fmin(1.0f, expected[c]) * 255.0f + 0.5f);
                EXPECT_NEAR(int((got >> (16 - 8 * c)) & 0xFF), byte, 4)
                    << Faces[probe.face].name << " face probe sees the " << Faces[seen].name << " face: got "
                    << std::hex << got;
            }
        }
    }
}

// A reflective surface where the scene draws no reflections is drawn as the surface it is: the
// cube whose blue faces reflect (REFL 0.5) gives the frame of the same cube without reflection,
// blue faces and all. With reflections on, the blue faces are drawn over the mirrored image
// in the reflective pass, and the plain red faces are as they were.
TEST_F(LitCubePixelTest, ReflectiveSurfacesAreDrawnWithReflectionsOff)
{
    // The pixel of each face's centre, as the frame's camera sees it.
    std::pair<int, int> probes[6];
    auto frameOf = [&](float reflection, bool reflections) {
        auto scene = std::make_unique<Scene>();
        Geom* geom = ConvertLayerZero(Write("mirror.lwo", ColourCubeObject(0.25f, 0.6f, false, reflection)), scene.get());
        EXPECT_NE(geom, nullptr);
        if (geom == nullptr)
            return std::vector<uint32_t>();
        SetUpLwoCube(scene.get(), geom);
        scene->EnableReflection(reflections);
        scene->SetReflectionHeight(-1.5f); // below the cube
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, Background, 1.0f, 0);
        mDevice->BeginScene();
        scene->Render(0.0f, 0.0f);
        mDevice->EndScene();
        for (unsigned face = 0; face < 6; ++face)
            ProjectToPixel(scene->GetCamera(0), OnFace(Faces[face], 0.5f, 0.5f), Width, Height, probes[face].first,
                           probes[face].second);
        return ReadRenderTarget(mDevice);
    };
    auto objectPixels = [](const std::vector<uint32_t>& frame) {
        return size_t(std::count_if(frame.begin(), frame.end(), [](uint32_t p) { return (p & 0xFFFFFFu) != (Background & 0xFFFFFFu); }));
    };
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 4)
                return false;
        return true;
    };

    const std::vector<uint32_t> plain = frameOf(0.0f, false);
    const std::vector<uint32_t> reflective = frameOf(0.5f, false);
    ASSERT_EQ(plain.size(), size_t(Width) * Height);
    ASSERT_EQ(reflective.size(), plain.size());
    size_t differing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        differing += near(plain[i], reflective[i]) ? 0 : 1;
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(objectPixels(reflective), objectPixels(plain));

    // The probes on a red and on a blue face: both in their colours.
    const D3DXVECTOR3 light(0.0f, -std::sin(LightTilt), std::cos(LightTilt));
    auto expected = [&](unsigned face) {
        const D3DXVECTOR3& n = Faces[face].normal;
        const float level = 0.25f + 0.6f * std::fmax(0.0f, -(n.x * light.x + n.y * light.y + n.z * light.z));
        const D3DXVECTOR3& c = IsBlue(face) ? BlueColour : RedColour;
        uint32_t out = 0xFF000000u;
        const float rgb[3] = {c.x * level, c.y * level, c.z * level};
        for (int k = 0; k < 3; ++k)
            out |= uint32_t(std::fmin(1.0f, rgb[k]) * 255.0f + 0.5f) << (16 - 8 * k);
        return out;
    };
    auto pixelAt = [&](const std::vector<uint32_t>& frame, unsigned face) {
        const auto [x, y] = probes[face];
        EXPECT_TRUE(x >= 0 && x < int(Width) && y >= 0 && y < int(Height));
        return frame[unsigned(std::clamp(y, 0, int(Height) - 1)) * Width + unsigned(std::clamp(x, 0, int(Width) - 1))];
    };
    for (unsigned face : {0u, 2u, 4u}) {
        const uint32_t got = pixelAt(reflective, face);
        EXPECT_TRUE(near(got, expected(face))) << Faces[face].name << ": got " << std::hex << got << ", expected "
                                               << expected(face);
    }

    // Reflections on: the red faces unchanged, the blue top drawn in the reflective pass.
    const std::vector<uint32_t> mirrored = frameOf(0.5f, true);
    ASSERT_EQ(mirrored.size(), plain.size());
    for (unsigned face : {0u, 2u})
        EXPECT_TRUE(near(pixelAt(mirrored, face), expected(face))) << Faces[face].name;
    EXPECT_NE(pixelAt(mirrored, 4) & 0xFFFFFFu, Background & 0xFFFFFFu);
}

// ---- LWO2: vertex colours under lighting ----

// A colour with its brightest channel at 1: what white light of any strength leaves of it.
D3DXVECTOR3 Hue(uint32_t argb)
{
    const float r = float((argb >> 16) & 0xFF), g = float((argb >> 8) & 0xFF), b = float(argb & 0xFF);
    const float top = std::fmax(r, std::fmax(g, b));
    return top > 0.0f ? D3DXVECTOR3(r / top, g / top, b / top) : D3DXVECTOR3(0, 0, 0);
}

unsigned Brightest(uint32_t argb) { return std::max({(argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu}); }

// The assimp test models' two objects with vertex colour maps named by a surface's VCOL. The
// surface is drawn alone, once unlit (the pixels are the vertex colours as the device
// interpolates them) and once under a white headlight and white ambient light: wherever both
// frames are bright enough to tell a hue, the lit pixel has the unlit one's hue. The same
// surface drawn with the material as the colour source, as every other surface is, shows its
// COLR hue instead and so misses the vertex colours on much of its area. (Measured: 334 of 334
// and 3,054 of 3,054 pixels agree; with the material 199 and 46.)
TEST_F(LitCubePixelTest, VertexColoursShowUnderLighting)
{
    const std::filesystem::path models = "/usr/share/assimp/models/LWO/LWO2";
    if (!std::filesystem::exists(models / "UglyVertexColors.lwo"))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    for (const char* name : {"UglyVertexColors.lwo", "box_2vc_1unused.lwo"}) {
        SCOPED_TRACE(name);
        Lwo object;
        ASSERT_TRUE(object.Open((models / name).c_str()));
        auto scene = std::make_unique<Scene>();
        Geom* geom = object.Convert(0, scene.get(), unsigned(-1), 1, unsigned(-1), true, false);
        ASSERT_NE(geom, nullptr);
        const BoundingBox box = *geom->GetBoundingBox();
        const D3DXVECTOR3 centre = (box.GetMin() + box.GetMax()) * 0.5f;
        const D3DXVECTOR3 extent = box.GetMax() - box.GetMin();
        const float radius = 0.5f * std::sqrt(D3DXVec3Dot(&extent, &extent));

        // Only the fragment of the surface whose VCOL names a colour map keeps its shader.
        Shader* shader = nullptr;
        const Lightwave::st_lwSurface* surface = nullptr;
        for (unsigned f = 0; f < geom->GetFragmentCount(); ++f) {
            GeomFragment* fragment = geom->GetFragment(f);
            const Lightwave::st_lwSurface* s = object.GetObject()->surfaces;
            while (s != nullptr && !(fragment->GetShader() && object.GetShaderName(s) == fragment->GetShader()->GetName()))
                s = s->next;
            if (s != nullptr && s->vertexColorMap != nullptr && shader == nullptr) {
                shader = fragment->GetShader();
                surface = s;
            } else {
                fragment->SetShader(nullptr);
            }
        }
        ASSERT_NE(shader, nullptr);

        Mesh* mesh = new Mesh;
        mesh->SetGeom(geom);
        geom->Release();
        scene->AddNode(mesh);
        Helper* middle = new Helper;
        middle->GetPosition()->value = centre;
        scene->AddNode(middle);
        Camera* camera = new Camera;
        camera->GetPosition()->value = centre + D3DXVECTOR3(0.9f, 0.7f, -1.6f) * (1.4f * radius);
        camera->SetTarget(middle);
        camera->GetAspectRatio()->value = 1.0f;
        scene->AddNode(camera);
        Light* light = new Light; // a directional light along the line of sight
        light->SetLightType(LightType_Directional);
        light->GetPosition()->value = camera->GetPosition()->value;
        light->SetTarget(middle);
        light->GetAmbientIntensity()->value = 0.0f;
        light->GetDiffuse()->value = D3DXCOLOR(1, 1, 1, 1);
        light->GetDiffuseIntensity()->value = 0.5f;
        light->GetSpecularIntensity()->value = 0.0f;
        scene->AddNode(light);
        for (Node* node : {static_cast<Node*>(mesh), static_cast<Node*>(middle), static_cast<Node*>(camera),
                           static_cast<Node*>(light)})
            node->Release();
        scene->RebuildRootNodes();
        scene->GetAmbientLight()->GetColor()->value = D3DXCOLOR(1, 1, 1, 1);
        scene->GetAmbientLight()->GetIntensity()->value = 0.4f;

        auto frame = [&](bool lit) {
            scene->EnableLighting(lit);
            mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Background, 1.0f, 0);
            mDevice->BeginScene();
            scene->Render(0.0f, 0.0f);
            mDevice->EndScene();
            return ReadRenderTarget(mDevice);
        };
        // The pixels bright enough in both frames to tell a hue, and those whose hues agree.
        auto compare = [](const std::vector<uint32_t>& unlit, const std::vector<uint32_t>& lit, unsigned& compared) {
            unsigned agreeing = 0;
            compared = 0;
            for (size_t i = 0; i < unlit.size() && i < lit.size(); ++i) {
                if (unlit[i] == Background || lit[i] == Background || Brightest(unlit[i]) < 32 || Brightest(lit[i]) < 32)
                    continue;
                ++compared;
                const D3DXVECTOR3 d = Hue(lit[i]) - Hue(unlit[i]);
                agreeing += std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z))) < 0.1f ? 1 : 0;
            }
            return agreeing;
        };
        const std::vector<uint32_t> unlit = frame(false);
        unsigned compared = 0;
        const unsigned agreeing = compare(unlit, frame(true), compared);
        ASSERT_GE(compared, 100u);
        EXPECT_GE(agreeing * 100, compared * 95) << agreeing << " of " << compared << " pixels";

        // The control: the material as the colour source.
        std::string text = Lwo::GenerateEffectText(surface);
        for (size_t at; (at = text.find("=COLOR1;")) != std::string::npos;)
            text.replace(at, 8, "=MATERIAL;");
        ASSERT_TRUE(shader->Create(text.c_str(), unsigned(text.size())));
        unsigned controlCompared = 0;
        const unsigned controlAgreeing = compare(unlit, frame(true), controlCompared);
        EXPECT_LT(controlAgreeing * 10, compared * 8) << "the fixture must show the material's colour";
    }
}

// A LightWave object of three surfaces (assimp-testmodels): the importer lays out every surface
// after the first with a base vertex in one static vertex and index buffer. Steady frames read
// nothing back from the GPU after the first.
TEST_F(LitCubePixelTest, AThreeSurfaceLightwaveObjectReadsNothingBackInSteadyFrames)
{
    const std::string path = "/usr/share/assimp/models/LWO/LWO2/UglyVertexColors.lwo";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "assimp-testmodels is not installed";
    Scene scene;
    Geom* geom = ConvertLayerZero(path, &scene);
    ASSERT_NE(geom, nullptr);
    ASSERT_EQ(geom->GetFragmentCount(), 3u);
    SetUpLwoCube(&scene, geom);
    auto frame = [&] {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Background, 1.0f, 0);
        mDevice->BeginScene();
        scene.Render(0.0f, 0.0f);
        mDevice->EndScene();
        mDevice->Present(nullptr, nullptr, nullptr, nullptr);
    };
    Platform::GpuResetCounters(mDevice);
    frame();
    const auto first = Platform::GpuGetCounters(mDevice);
    for (int i = 1; i < 100; ++i)
        frame();
    const auto all = Platform::GpuGetCounters(mDevice);
    std::printf("100 frames: %llu buffer read-backs (%llu in the first), %llu draws\n", all.BufferReadBacks,
                first.BufferReadBacks, all.DrawCalls);
    EXPECT_GE(all.DrawCalls, 100u * 3u) << "every surface drawn in every frame";
    EXPECT_EQ(all.BufferReadBacks, first.BufferReadBacks);
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test
