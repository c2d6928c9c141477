// The Q3D importer on the recording device: scenes built from small files the tests write, the
// generated effect texts, the texture-stage functions and the checks of damaged geometry.
#include "scene/importers/Q3dImport.h"
#include "scene/importers/HierarchyDepth.h"
#include "tests/scene/SceneTestSupport.h"

#include "core/base/Log.h"
#include "core/device/TextureManager.h"
#include "platform/os/OsProcess.h"
#include "scene/AmbientLight.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Fog.h"
#include "scene/Geom.h"
#include "scene/GeomFragment.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/Skeleton.h"
#include "scene/importers/ImportPath.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "tests/scene/importers/Q3dWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace Kestrivane::Vaskelorn::Test {
namespace {

namespace fs = std::filesystem;

struct SceneDeleter {
    void operator()(Scene* scene) const { delete scene; }
};
using ScenePtr = std::unique_ptr<Scene, SceneDeleter>;
struct ShaderReleaser {
    void operator()(Shader* shader) const { shader->Release(); }
};
using ShaderPtr = std::unique_ptr<Shader, ShaderReleaser>;

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrivane-q3d-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        mPath = pattern;
    }
    ~TempFolder() { fs::remove_all(mPath); }
    std::string File(const std::string& name) const { return (mPath / name).string(); }
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

private:
    fs::path mPath;
};

Q3D::TextureInfo Info(unsigned role, unsigned textureId = 0)
{
    Q3D::TextureInfo info;
    info.textureType = role;
    info.textureId = textureId;
    return info;
}

Q3D::Shader ShaderRecord(unsigned id, const char* name, std::vector<unsigned> roles = {})
{
    Q3D::Shader shader;
    shader.id = id;
    std::snprintf(shader.name, sizeof(shader.name), "%s", name);
    for (unsigned role : roles)
        shader.textures.push_back(Info(role));
    return shader;
}

// A quad of two triangles, one fragment drawn with shader shaderId.
Q3D::Geom Quad(unsigned id, unsigned shaderId)
{
    Q3D::Geom geom;
    geom.id = id;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (unsigned i = 0; i < 4; ++i) {
        Q3D::Vertex v;
        v.position[0] = corners[i][0];
        v.position[1] = corners[i][1];
        v.normal[2] = -1.0f;
        v.color[0] = 1.0f;
        v.color[1] = 0.5f;
        v.color[2] = 0.0f;
        v.color[3] = 1.0f;
        v.texCoord[0][0] = float(i);
        v.texCoord[0][1] = float(i) + 0.5f;
        v.texCoord[1][0] = 10.0f + float(i);
        geom.vertices.push_back(v);
    }
    geom.indices = {0, 1, 2, 0, 2, 3};
    Q3D::Fragment fragment;
    fragment.shaderId = shaderId;
    fragment.vertexCount = 4;
    fragment.primitiveCount = 2;
    geom.fragments.push_back(fragment);
    return geom;
}

Q3D::Mesh MeshRecord(unsigned id, unsigned geomId)
{
    Q3D::Mesh mesh;
    mesh.node.id = id;
    mesh.node.parentId = 0xFFFFFFF0u;
    mesh.node.targetId = 0xFFFFFFF0u;
    mesh.geomId = geomId;
    return mesh;
}

// Geometry 3, a quad whose first fragment draws with shader first and a copy of it with
// shader second, on mesh 1.
void AddTwoShaderQuad(Q3D::SceneData& data, unsigned first, unsigned second)
{
    Q3D::Geom geom = Quad(3, first);
    Q3D::Fragment copy = geom.fragments[0];
    copy.shaderId = second;
    geom.fragments.push_back(copy);
    data.geoms.push_back(geom);
    data.meshes.push_back(MeshRecord(1, 3));
}

template <typename Record>
Record NodeRecord(unsigned id, unsigned parent = 0xFFFFFFF0u)
{
    Record record;
    record.node.id = id;
    record.node.parentId = parent;
    record.node.targetId = 0xFFFFFFF0u;
    return record;
}

Q3D::Keyframe Curve(unsigned id, std::vector<std::pair<float, float>> keys)
{
    Q3D::Keyframe curve;
    curve.id = id;
    for (auto [time, value] : keys) {
        Q3D::Key key;
        key.time = time;
        key.value = value;
        key.interpolation = 0;
        curve.keys.push_back(key);
    }
    return curve;
}

class Q3dImportTest : public RecordingSceneTest {
protected:
    ScenePtr Import(const Q3D::SceneData& data, float maxRotationDifference = 9999.0f)
    {
        const std::string path = mFolder.Write("scene.q3d", Q3dFixture::Pack(Q3dFixture::Content(data)));
        Q3DImport importer;
        EXPECT_TRUE(importer.Open(path.c_str()));
        return ScenePtr(importer.Convert(unsigned(-1), 1, unsigned(-1), true, false, maxRotationDifference));
    }

    TempFolder mFolder;
};

// ---------------------------------------------------------------------------------------------
// Texture roles

TEST(Q3dImportRoles, StagesOffsetsAndFormatsFollowTheRolesPresent)
{
    struct Case {
        std::vector<unsigned> roles;
        unsigned role;
        unsigned stage, offset, stages, fvf;
    } cases[] = {
        {{}, 1, 0, 28, 0, 0},
        {{1}, 1, 0, 28, 1, 0x100},
        {{1, 2, 3}, 3, 2, 44, 3, 0x300},
        {{2, 3}, 3, 1, 36, 2, 0x200},
        {{2, 3}, 2, 0, 28, 2, 0x200},
        {{9}, 9, 0, 0, 1, 0},        // role 9 has no coordinates
        {{1, 9}, 9, 1, 0, 2, 0x100},
        {{1, 2}, 0, 0, 0, 2, 0x200}, // no such role
        {{1, 2}, 10, 0, 0, 2, 0x200},
        {{4, 4, 1}, 4, 1, 36, 2, 0x200}, // a role twice counts once
    };
    for (const Case& c : cases) {
        const Q3D::Shader shader = ShaderRecord(1, "s", c.roles);
        SCOPED_TRACE(::testing::PrintToString(c.roles) + " role " + std::to_string(c.role));
        EXPECT_EQ(Q3DImport::GetTexStage(shader, c.role), c.stage);
        EXPECT_EQ(Q3DImport::GetTexCoordOffset(shader, c.role), c.offset);
        EXPECT_EQ(Q3DImport::GetNumTextureStages(shader), c.stages);
        EXPECT_EQ(Q3DImport::GetTextureFvf(shader), c.fvf);
    }
    Q3D::TextureInfo info;
    for (auto [index, expected] : {std::pair{0u, 0u}, {7u, 7u}, {8u, 8u}, {9u, 0u}, {0xFFFFFFFFu, 0u}}) {
        info.texCoordIndex = index;
        EXPECT_EQ(Q3DImport::GetQ3DTexCoordIndex(info), expected) << index;
    }
}

TEST(Q3dImportPath, NamesSplitByDriveAndBothSeparators)
{
    struct Case {
        const char* path;
        const char* drive;
        const char* directory;
        const char* base;
        const char* extension;
    } cases[] = {
        {"C:\\scenes\\maps\\wall.jpg", "C:", "\\scenes\\maps\\", "wall", ".jpg"},
        {"data/scenes/city.q3d", "", "data/scenes/", "city", ".q3d"},
        {"d:mixed/dir\\file.tar.gz", "d:", "mixed/dir\\", "file.tar", ".gz"},
        {"noext", "", "", "noext", ""},
        {"", "", "", "", ""},
        {"dir.v2/name", "", "dir.v2/", "name", ""},
        {"1:odd", "", "", "1:odd", ""}, // no drive letter
    };
    for (const Case& c : cases) {
        const ImportPath p = ImportPath::Split(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.directory, c.directory) << c.path;
        EXPECT_EQ(p.base, c.base) << c.path;
        EXPECT_EQ(p.extension, c.extension) << c.path;
    }
    EXPECT_EQ(ImportPath::Split(nullptr).base, "");
}

// ---------------------------------------------------------------------------------------------
// Generated effect text

TEST_F(Q3dImportTest, GeneratedEffectTextOfAnEnvironmentMappedShader)
{
    Q3D::Shader shader = ShaderRecord(1, "chrome", {1, 2});
    shader.renderPass = Q3D::ShaderPass_Transparent;
    shader.alphaBlend = 1;
    shader.srcBlend = 4;
    shader.destBlend = 5;
    shader.blendOp = 0;
    shader.cullMode = 2;
    shader.shadeMode = 1;
    shader.textures[1].texCoordIndex = 8;
    shader.textures[1].transformCount = 2;
    shader.textures[1].environmentTransform = 1;
    shader.textures[1].colorOp = 13;
    const std::string expected = std::string("string RENDERPASS=\"transparent\";\n") +
        "texture Tex0 : TEXTURE0;\n"
        "texture Tex1 : TEXTURE1;\n"
        "matrix envmat : ENV;\n"
        "technique T0\n{\npass P0\n{\n"
        "VertexShader = NULL;\nPixelShader = NULL;\nFillMode = Solid;\n"
        "AlphaBlendEnable=true;\n"
        "SrcBlend=" + Q3D::BlendFactorName(4) + ";\n"
        "DestBlend=" + Q3D::BlendFactorName(5) + ";\n"
        "BlendOp=" + Q3D::BlendOpName(0) + ";\n"
        "CullMode=Cw;\n"
        "ShadeMode = Flat;\n"
        "Texture[0] = (Tex0);\n"
        "TexCoordIndex[0]=0;\n"
        "TextureTransformFlags[0]=Disable;\n"
        "ColorOp[0]   = " + Q3D::TextureOpName(25) + ";\n"
        "ColorArg1[0] = " + Q3D::TextureArgName(32) + ";\n"
        "ColorArg2[0] = " + Q3D::TextureArgName(1) + ";\n"
        "AlphaOp[0]   = " + Q3D::TextureOpName(25) + ";\n"
        "AlphaArg1[0] = " + Q3D::TextureArgName(32) + ";\n"
        "AlphaArg2[0] = " + Q3D::TextureArgName(1) + ";\n"
        "MinFilter[0] = LINEAR;\nMagFilter[0] = LINEAR;\nMipFilter[0] = LINEAR;\n"
        "Texture[1] = (Tex1);\n"
        "TexCoordIndex[1]=CameraSpaceNormal;\n"
        "TextureTransformFlags[1]=Count3;\n"
        "TextureTransform[1]=(envmat);\n"
        "ColorOp[1]   = BLENDTEXTUREALPHA;\n"
        "ColorArg1[1] = " + Q3D::TextureArgName(32) + ";\n"
        "ColorArg2[1] = " + Q3D::TextureArgName(1) + ";\n"
        "AlphaOp[1]   = " + Q3D::TextureOpName(25) + ";\n"
        "AlphaArg1[1] = " + Q3D::TextureArgName(32) + ";\n"
        "AlphaArg2[1] = " + Q3D::TextureArgName(1) + ";\n"
        "MinFilter[1] = LINEAR;\nMagFilter[1] = LINEAR;\nMipFilter[1] = LINEAR;\n"
        "Texture[2] = NULL;\nColorOp[2] = Disable;\nAlphaOp[2] = Disable;\n"
        "ZFunc = LessEqual;\n}\n}\n";
    const std::string text = Q3DImport::GenerateEffectText(shader);
    EXPECT_EQ(text, expected);

    ShaderPtr compiled(new Shader);
    ASSERT_TRUE(compiled->Create(text.c_str(), unsigned(text.size()))) << text;
    ASSERT_NE(compiled->GetEffect(), nullptr);
    ID3DXEffect* effect = compiled->GetEffect();
    UINT passes = 0;
    ASSERT_TRUE(SUCCEEDED(effect->Begin(&passes, 0)));
    ASSERT_EQ(passes, 1u);
    ASSERT_TRUE(SUCCEEDED(effect->BeginPass(0)));
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
    EXPECT_EQ(RenderState(D3DRS_SHADEMODE), DWORD(D3DSHADE_FLAT));
    EXPECT_EQ(RenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    DWORD value = 0;
    mDevice->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
    mDevice->GetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, &value);
    EXPECT_EQ(value, DWORD(D3DTTFF_COUNT3));
    mDevice->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_BLENDTEXTUREALPHA));
    mDevice->GetTextureStageState(2, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));
    effect->EndPass();
    effect->End();
}

// Each variant compiles on the recording device, and every stage is declared once.
TEST_F(Q3dImportTest, GeneratedEffectVariantsCompileWithDistinctStages)
{
    struct Case {
        const char* what;
        std::vector<unsigned> roles;
        unsigned pass, cull, shade, blend, transformCount, texCoordIndex;
        unsigned expectedStages; // texture declarations
        bool closing;            // the disabling lines after the last stage
    } cases[] = {
        {"no textures, solid", {}, 0, 1, 0, 0, 4, 0, 0, true},
        {"reflective, cull none", {1}, 2, 0, 5, 0, 0, 1, 1, true},
        {"unknown pass, no shade line", {1, 2}, 7, 9, 3, 1, 3, 7, 2, true},
        {"roles 2 and 3 without role 1", {2, 3}, 0, 1, 0, 0, 1, 0, 2, true},
        {"roles in reverse order", {3, 2, 1}, 1, 1, 0, 1, 7, 8, 3, true},
        {"eight stages fill the device", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 1, 0, 0, 4, 0, 8, false},
        {"nine infos: the ninth is left out", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 1, 0, 0, 4, 0, 8, false},
        {"a role repeated", {1, 1}, 0, 1, 0, 0, 4, 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q3D::Shader shader = ShaderRecord(1, "variant", c.roles);
        shader.renderPass = c.pass;
        shader.cullMode = c.cull;
        shader.shadeMode = c.shade;
        shader.alphaBlend = c.blend;
        for (Q3D::TextureInfo& info : shader.textures) {
            info.transformCount = c.transformCount;
            info.texCoordIndex = c.texCoordIndex;
        }
        const std::string text = Q3DImport::GenerateEffectText(shader);
        for (unsigned s = 0; s < 10; ++s) {
            const std::string declaration = "texture Tex" + std::to_string(s) + " : TEXTURE" + std::to_string(s) + ";\n";
            size_t first = text.find(declaration);
            EXPECT_EQ(first != std::string::npos, s < c.expectedStages) << s;
            if (first != std::string::npos) {
                EXPECT_EQ(text.find(declaration, first + 1), std::string::npos) << "stage " << s << " declared twice";
            }
        }
        EXPECT_EQ(text.find("[8]"), std::string::npos) << "no stage of 8 or more";
        EXPECT_EQ(text.find("= Disable;") != std::string::npos, c.closing);
        EXPECT_EQ(text.find("ShadeMode") != std::string::npos, c.shade <= 1);
        EXPECT_EQ(text.find("RENDERPASS") != std::string::npos, c.pass <= 2);
        ShaderPtr holder(new Shader);
        Shader& compiled = *holder;
        EXPECT_TRUE(compiled.Create(text.c_str(), unsigned(text.size()))) << text;
        if (compiled.GetEffect()) {
            UINT passes = 0;
            ASSERT_TRUE(SUCCEEDED(compiled.GetEffect()->Begin(&passes, 0)));
            ASSERT_TRUE(SUCCEEDED(compiled.GetEffect()->BeginPass(0)));
            EXPECT_EQ(RenderState(D3DRS_CULLMODE),
                      DWORD(c.cull == 1 ? D3DCULL_CCW : c.cull == 2 ? D3DCULL_CW : D3DCULL_NONE));
            EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(c.blend ? TRUE : FALSE));
            compiled.GetEffect()->EndPass();
            compiled.GetEffect()->End();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Scenes

TEST_F(Q3dImportTest, NodesOfEveryKindAreNamedLinkedAndAnimated)
{
    Q3D::SceneData data;
    data.keyframes.push_back(Curve(500, {{0.0f, 1.0f}, {1.0f, 3.0f}}));
    auto camera = NodeRecord<Q3D::Camera>(10, 20);
    camera.node.targetId = 30;
    camera.fov = {500, 0.5f};
    data.cameras.push_back(camera);
    auto helper = NodeRecord<Q3D::Helper>(20);
    helper.node.position = {{500, 7, 7}, {9.0f, 2.0f, 3.0f}};
    helper.node.pivotPosition[1] = 4.0f;
    data.helpers.push_back(helper);
    for (unsigned kind : {0u, 1u, 2u, 3u, 77u}) {
        auto light = NodeRecord<Q3D::Light>(30 + kind, 20);
        light.lightKind = kind;
        light.attenuation[0] = {0, 5.0f};
        light.attenuation[1] = {500, 6.0f};
        light.innerCone = {0, 0.3f};
        light.outerCone = {0, 0.6f};
        data.lights.push_back(light);
    }
    data.fog.farDistance = {0, 300.0f};
    data.hasFog = true;
    data.hasAmbient = true;

    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetCameraCount(), 1u);
    ASSERT_EQ(scene->GetHelperCount(), 1u);
    ASSERT_EQ(scene->GetLightCount(), 5u);
    ASSERT_EQ(scene->GetRootNodeCount(), 1u);
    EXPECT_STREQ(scene->GetRootNode(0)->GetName(), "20");

    Camera* cam = scene->GetCamera(0);
    EXPECT_STREQ(cam->GetName(), "10");
    EXPECT_EQ(cam->GetParent(), scene->GetHelper(0));
    EXPECT_EQ(cam->GetTarget(), scene->FindNode("30", 255));
    ASSERT_NE(cam->GetFieldOfView()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(cam->GetFieldOfView()->GetChannel(0)->Eval(1.0f), 3.0f);

    Node* h = scene->GetHelper(0);
    ASSERT_NE(h->GetPosition()->GetChannel(0), nullptr);
    EXPECT_NE(h->GetPosition()->GetChannel(0), cam->GetFieldOfView()->GetChannel(0)) << "each use a curve of its own";
    EXPECT_EQ(h->GetPosition()->GetChannel(1), nullptr);
    EXPECT_FLOAT_EQ(h->GetPosition()->GetComponent(1), 2.0f);
    EXPECT_FLOAT_EQ(h->GetPivotPosition()->GetComponent(1), 4.0f);
    EXPECT_EQ(h->GetChildCount(), 6u);

    const LightType types[] = {LightType_Point, LightType_Directional, LightType_Spot, LightType_Directional,
                               LightType_Directional};
    for (unsigned i = 0; i < 5; ++i) {
        Light* light = scene->GetLight(i);
        EXPECT_EQ(light->GetLightType(), types[i]) << i;
        EXPECT_FLOAT_EQ(light->GetAttenuation(LightAttenuation_Constant)->value, 1.0f);
        EXPECT_FLOAT_EQ(light->GetAttenuation(LightAttenuation_Linear)->value, 0.0f);
        EXPECT_NE(light->GetAttenuation(LightAttenuation_Linear)->GetChannel(0), nullptr) << "the curve stays";
        EXPECT_FLOAT_EQ(light->GetInnerConeAngle()->value, 0.3f);
        EXPECT_FLOAT_EQ(light->GetOuterConeAngle()->value, 0.6f);
    }
    ASSERT_NE(scene->GetFog(), nullptr);
    EXPECT_FLOAT_EQ(scene->GetFog()->GetFarDistance()->value, 300.0f);
}

// Every colour and value of the light, fog and ambient records reaches its field, each field
// given a value of its own (none of them a default a new scene, light or fog starts with), so a
// field skipped or two swapped show.
TEST_F(Q3dImportTest, LightFogAndAmbientRecordsArriveFieldByField)
{
    Q3D::SceneData data;
    auto light = NodeRecord<Q3D::Light>(40);
    light.ambientIntensity = {0, 0.11f};
    light.ambientColor = {{}, {0.12f, 0.13f, 0.14f, 0.15f}};
    light.diffuseIntensity = {0, 0.21f};
    light.diffuseColor = {{}, {0.22f, 0.23f, 0.24f, 0.25f}};
    light.specularIntensity = {0, 0.31f};
    light.specularColor = {{}, {0.32f, 0.33f, 0.34f, 0.35f}};
    light.falloff = {0, 0.41f};
    light.range = {0, 42.0f};
    data.lights.push_back(light);
    data.hasFog = true;
    data.fog.farDistance = {0, 51.0f};
    data.fog.nearDistance = {0, 52.0f};
    data.fog.intensity = {0, 0.53f};
    data.fog.color = {{}, {0.54f, 0.55f, 0.56f, 0.57f}};
    data.hasAmbient = true;
    data.ambient.intensity = {0, 0.61f};
    data.ambient.color = {{}, {0.62f, 0.63f, 0.64f, 0.65f}};

    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetLightCount(), 1u);
    Light* l = scene->GetLight(0);
    auto expectColour = [](const D3DXCOLOR& c, float r, float g, float b, float a, const char* what) {
        EXPECT_FLOAT_EQ(c.r, r) << what;
        EXPECT_FLOAT_EQ(c.g, g) << what;
        EXPECT_FLOAT_EQ(c.b, b) << what;
        EXPECT_FLOAT_EQ(c.a, a) << what;
    };
    EXPECT_FLOAT_EQ(l->GetAmbientIntensity()->value, 0.11f);
    expectColour(l->GetAmbient()->value, 0.12f, 0.13f, 0.14f, 0.15f, "light ambient");
    EXPECT_FLOAT_EQ(l->GetDiffuseIntensity()->value, 0.21f);
    expectColour(l->GetDiffuse()->value, 0.22f, 0.23f, 0.24f, 0.25f, "light diffuse");
    EXPECT_FLOAT_EQ(l->GetSpecularIntensity()->value, 0.31f);
    expectColour(l->GetSpecular()->value, 0.32f, 0.33f, 0.34f, 0.35f, "light specular");
    EXPECT_FLOAT_EQ(l->GetFalloff()->value, 0.41f);
    EXPECT_FLOAT_EQ(l->GetRange()->value, 42.0f);

    Fog* fog = scene->GetFog();
    ASSERT_NE(fog, nullptr);
    EXPECT_FLOAT_EQ(fog->GetFarDistance()->value, 51.0f);
    EXPECT_FLOAT_EQ(fog->GetNearDistance()->value, 52.0f);
    EXPECT_FLOAT_EQ(fog->GetIntensity()->value, 0.53f);
    expectColour(fog->GetColor()->value, 0.54f, 0.55f, 0.56f, 0.57f, "fog");

    AmbientLight* ambient = scene->GetAmbientLight();
    ASSERT_NE(ambient, nullptr);
    EXPECT_FLOAT_EQ(ambient->GetIntensity()->value, 0.61f);
    expectColour(ambient->GetColor()->value, 0.62f, 0.63f, 0.64f, 0.65f, "ambient");
}

TEST_F(Q3dImportTest, ParentLinksThatWouldMakeACycleAreRefusedWithALogLine)
{
    const std::string logPath = mFolder.File("engine.log");
    ASSERT_TRUE(Core::Log::Create(logPath.c_str()));
    Q3D::SceneData data;
    data.helpers.push_back(NodeRecord<Q3D::Helper>(1, 2));
    data.helpers.push_back(NodeRecord<Q3D::Helper>(2, 1));
    data.helpers.push_back(NodeRecord<Q3D::Helper>(3, 3)); // its own parent
    ScenePtr scene = Import(data);
    Core::Log::Close();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->FindNode("1", 255)->GetParent(), scene->FindNode("2", 255));
    EXPECT_EQ(scene->FindNode("2", 255)->GetParent(), nullptr);
    EXPECT_EQ(scene->FindNode("3", 255)->GetParent(), nullptr);
    EXPECT_EQ(scene->GetRootNodeCount(), 2u);
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("node 2 cannot take node 1 as its parent"), std::string::npos) << log;
    EXPECT_NE(log.find("node 3 cannot take node 3 as its parent"), std::string::npos) << log;
}

// The scene's walks recurse once per level: a chain from a hostile file is cut where it would
// pass the limit, with the line the LightWave import gives.
TEST_F(Q3dImportTest, HierarchiesDeeperThanTheLimitAreCut)
{
    const std::string logPath = mFolder.File("engine.log");
    ASSERT_TRUE(Core::Log::Create(logPath.c_str()));
    const unsigned count = MaxHierarchyDepth + 10;
    Q3D::SceneData data;
    for (unsigned id = 1; id <= count; ++id)
        data.helpers.push_back(NodeRecord<Q3D::Helper>(id, id > 1 ? id - 1 : 0xFFFFFFF0u));
    ScenePtr scene = Import(data);
    Core::Log::Close();
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetNodeCount(), count);
    EXPECT_EQ(DeepestLevel(*scene), MaxHierarchyDepth);
    EXPECT_EQ(scene->GetRootNodeCount(), 2u);
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Q3D: node 1025 cannot take node 1024 as its parent: the hierarchy would be deeper than 1024 levels"),
              std::string::npos)
        << log.substr(0, 400);
    scene->Render(0.0f, 0.0f);
}

TEST_F(Q3dImportTest, MeshRotationKeysAreRepaired)
{
    struct Case {
        float maxDifference;
        std::vector<float> keys, expected;
    } cases[] = {
        {90.0f, {0.0f, 0.1f, 3.0f}, {0.0f, 0.1f, 0.1f}},
        {0.0f, {0.5f, 0.1f, 3.0f}, {0.5f, 0.5f, 0.5f}},
        {-5.0f, {0.5f, 0.1f}, {0.5f, 0.5f}},
        {9999.0f, {0.0f, 100.0f, -70.0f}, {0.0f, 100.0f, -70.0f}},
        {90.0f, {0.0f, NAN, 0.5f}, {0.0f, 0.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxDifference);
        Q3D::SceneData data;
        Q3D::Keyframe curve;
        curve.id = 40;
        for (size_t k = 0; k < c.keys.size(); ++k) {
            Q3D::Key key;
            key.time = float(k);
            key.value = c.keys[k];
            key.interpolation = 0;
            curve.keys.push_back(key);
        }
        data.keyframes.push_back(curve);
        Q3D::Mesh mesh = MeshRecord(1, 999);
        mesh.node.rotation.keyframeId[1] = 40;
        data.meshes.push_back(mesh);
        auto helper = NodeRecord<Q3D::Helper>(2);
        helper.node.rotation.keyframeId[1] = 40;
        data.helpers.push_back(helper);
        ScenePtr scene = Import(data, c.maxDifference);
        ASSERT_TRUE(scene);
        Core::Keyframe* repaired = scene->GetMesh(0)->GetRotation()->GetChannel(1);
        Core::Keyframe* untouched = scene->GetHelper(0)->GetRotation()->GetChannel(1);
        ASSERT_NE(repaired, nullptr);
        ASSERT_NE(untouched, nullptr);
        ASSERT_EQ(repaired->GetKeyCount(), c.expected.size());
        for (unsigned k = 0; k < repaired->GetKeyCount(); ++k) {
            EXPECT_FLOAT_EQ(repaired->GetKey(k)->GetChannel(), c.expected[k]) << k;
            EXPECT_EQ(repaired->GetKey(k)->GetInterpolation(), Core::Interpolation_Linear);
            EXPECT_EQ(untouched->GetKey(k)->GetInterpolation(), Core::Interpolation_Tcb);
            if (!std::isnan(c.keys[k])) {
                EXPECT_FLOAT_EQ(untouched->GetKey(k)->GetChannel(), c.keys[k]);
            }
        }
    }
}

// Every field of a key reaches its own setter; behaviour and interpolation codes go through as
// the file gives them, known or not.
TEST_F(Q3dImportTest, KeyframeFieldsAndCodesPassThroughUnchanged)
{
    Q3D::SceneData data;
    Q3D::Keyframe curve;
    curve.id = 600;
    curve.postBehavior = 9;
    curve.preBehavior = 3;
    for (unsigned i = 0; i < 2; ++i) {
        Q3D::Key key;
        const float b = float(i) * 10.0f;
        key.time = float(i);
        key.interpolation = i == 0 ? 7u : 4u;
        key.value = b + 1.0f;
        key.tension = b + 0.1f;
        key.continuity = b + 0.2f;
        key.bias = b + 0.3f;
        key.inTangent = b + 0.4f;
        key.outTangent = b + 0.5f;
        key.inHandleValue = b + 0.6f;
        key.outHandleValue = b + 0.7f;
        key.inHandleTime = b + 0.8f;
        key.outHandleTime = b + 0.9f;
        curve.keys.push_back(key);
    }
    data.keyframes.push_back(curve);
    auto helper = NodeRecord<Q3D::Helper>(20);
    helper.node.position = {{600, 0, 0}, {0.0f, 0.0f, 0.0f}};
    data.helpers.push_back(helper);
    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetHelperCount(), 1u);
    Core::Keyframe* converted = scene->GetHelper(0)->GetPosition()->GetChannel(0);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(int(converted->GetPostBehavior()), 9);
    EXPECT_EQ(int(converted->GetPreBehavior()), 3);
    ASSERT_EQ(converted->GetKeyCount(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Core::KeyframeKey* key = converted->GetKey(i);
        const float b = float(i) * 10.0f;
        EXPECT_FLOAT_EQ(key->GetTime(), float(i));
        EXPECT_EQ(int(key->GetInterpolation()), i == 0 ? 7 : 4);
        EXPECT_FLOAT_EQ(key->GetChannel(), b + 1.0f);
        EXPECT_FLOAT_EQ(key->GetTension(), b + 0.1f);
        EXPECT_FLOAT_EQ(key->GetContinuity(), b + 0.2f);
        EXPECT_FLOAT_EQ(key->GetBias(), b + 0.3f);
        EXPECT_FLOAT_EQ(key->GetIncomingTangent(), b + 0.4f);
        EXPECT_FLOAT_EQ(key->GetOutgoingTangent(), b + 0.5f);
        EXPECT_FLOAT_EQ(key->GetIncomingValue(), b + 0.6f);
        EXPECT_FLOAT_EQ(key->GetOutgoingValue(), b + 0.7f);
        EXPECT_FLOAT_EQ(key->GetIncomingTime(), b + 0.8f);
        EXPECT_FLOAT_EQ(key->GetOutgoingTime(), b + 0.9f);
    }
    // An unknown code still evaluates to a number.
    EXPECT_TRUE(std::isfinite(converted->Eval(0.5f)));
    EXPECT_TRUE(std::isfinite(converted->Eval(5.0f)));
}

// A generated shader's material comes from the record's channels (its emissive intensity is
// not used); the conversion reports the geometry, the effect text and a static reflection on
// the debugger output, which reaches standard error only when the environment asks for it (or a
// debugger is attached: tests/core/base/LogTest.cpp).
TEST_F(Q3dImportTest, GeneratedMaterialAndTheDebuggerOutput)
{
    Q3D::SceneData data;
    data.keyframes.push_back(Curve(500, {{0.0f, 0.5f}, {1.0f, 0.75f}}));
    Q3D::Shader record = ShaderRecord(7, "painted", {1});
    record.emissive = {{0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f}};
    record.ambient = {{0, 0, 0, 0}, {0.5f, 0.6f, 0.7f, 0.8f}};
    record.ambientIntensity = {0, 0.25f};
    record.diffuse = {{0, 500, 0, 0}, {0.9f, 0.0f, 0.1f, 1.0f}};
    record.diffuseIntensity = {0, 0.5f};
    record.specular = {{0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 0.8f}};
    record.specularIntensity = {0, 0.75f};
    record.specularPower = {0, 12.0f};
    record.emissiveIntensity = {0, 0.125f};
    record.reflection = {0, 0.25f};
    data.shaders.push_back(record);
    Q3D::Shader moving = ShaderRecord(8, "moving", {1});
    moving.reflection = {500, 0.0f};
    data.shaders.push_back(moving);
    AddTwoShaderQuad(data, 7, 8);

    for (const char* quiet : std::initializer_list<const char*>{"", "0", nullptr}) {
        if (quiet != nullptr)
            setenv(Kestrivane::Platform::DebuggerOutputVariable, quiet, 1);
        else
            unsetenv(Kestrivane::Platform::DebuggerOutputVariable);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Import(data));
        const std::string unasked = testing::internal::GetCapturedStderr();
        if (!Kestrivane::Platform::OsDebuggerAttached()) {
            EXPECT_EQ(unasked, "") << "variable " << (quiet != nullptr ? quiet : "unset");
        }
    }
    setenv(Kestrivane::Platform::DebuggerOutputVariable, "1", 1);
    testing::internal::CaptureStderr();
    ScenePtr scene = Import(data);
    const std::string output = testing::internal::GetCapturedStderr();
    unsetenv(Kestrivane::Platform::DebuggerOutputVariable);
    ASSERT_TRUE(scene);
    Shader* shader = scene->FindShader("painted");
    ASSERT_NE(shader, nullptr);
    Material* material = shader->GetMaterial();
    const D3DXCOLOR emissive = material->GetEmissive()->value, ambient = material->GetAmbient()->value;
    const D3DXCOLOR diffuse = material->GetDiffuse()->value, specular = material->GetSpecular()->value;
    EXPECT_FLOAT_EQ(emissive.g, 0.2f);
    EXPECT_FLOAT_EQ(emissive.a, 0.4f);
    EXPECT_FLOAT_EQ(ambient.r, 0.5f);
    EXPECT_FLOAT_EQ(ambient.b, 0.7f);
    EXPECT_FLOAT_EQ(diffuse.r, 0.9f);
    EXPECT_FLOAT_EQ(diffuse.b, 0.1f);
    ASSERT_NE(material->GetDiffuse()->GetChannel(1), nullptr) << "the keyed green";
    EXPECT_FLOAT_EQ(material->GetDiffuse()->GetChannel(1)->Eval(1.0f), 0.75f);
    EXPECT_EQ(material->GetDiffuse()->GetChannel(0), nullptr);
    EXPECT_FLOAT_EQ(specular.g, 0.4f);
    EXPECT_FLOAT_EQ(material->GetAmbientIntensity()->value, 0.25f);
    EXPECT_FLOAT_EQ(material->GetDiffuseIntensity()->value, 0.5f);
    EXPECT_FLOAT_EQ(material->GetSpecularIntensity()->value, 0.75f);
    EXPECT_FLOAT_EQ(material->GetSpecularPower()->value, 12.0f);
    EXPECT_FLOAT_EQ(material->GetEmissiveIntensity()->value, Material().GetEmissiveIntensity()->value)
        << "the record's emissive intensity is not used";
    EXPECT_FLOAT_EQ(shader->GetReflection()->value, 0.25f);
    ASSERT_NE(scene->FindShader("moving"), nullptr);
    EXPECT_TRUE(scene->FindShader("moving")->GetReflection()->IsAnimated());

    EXPECT_NE(output.find("Exporting Geom\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Reflection: 0.250000\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Reflection: 0.000000\n"), std::string::npos) << "a keyed reflection is not reported";
    EXPECT_NE(output.find(Q3DImport::GenerateEffectText(record)), std::string::npos) << output;
    EXPECT_NE(output.find(Q3DImport::GenerateEffectText(moving)), std::string::npos) << output;
}

TEST_F(Q3dImportTest, GeometryIsConvertedAndSharedWithGeneratedShaders)
{
    Q3D::SceneData data;
    data.shaders.push_back(ShaderRecord(7, "two-maps", {2, 1}));
    Q3D::Geom geom = Quad(3, 7);
    geom.castsShadow = 1;
    data.geoms.push_back(geom);
    data.meshes.push_back(MeshRecord(1, 3));
    data.meshes.push_back(MeshRecord(2, 3));
    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetMeshCount(), 2u);
    Geom* converted = scene->GetMesh(0)->GetGeom();
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(scene->GetMesh(1)->GetGeom(), converted) << "one geometry id, one Geom";
    EXPECT_TRUE(scene->GetMesh(0)->CastShadow());
    EXPECT_STREQ(converted->GetFilename(), "3");
    EXPECT_EQ(converted->GetVertexCount(), 4u);
    EXPECT_EQ(converted->GetFaceCount(), 2u);
    ASSERT_EQ(converted->GetFragmentCount(), 1u);
    const GeomFragment* fragment = converted->GetFragment(0);
    EXPECT_EQ(fragment->PrimitiveCount, 2u);
    EXPECT_EQ(fragment->NumVertices, 4u);
    ASSERT_NE(fragment->GetShader(), nullptr);
    EXPECT_STREQ(fragment->GetShader()->GetName(), "two-maps");
    EXPECT_EQ(scene->GetShaderCount(), 1u);
    EXPECT_EQ(converted->GetMesh()->GetFVF() & ~DWORD(D3DFVF_TEXCOUNT_MASK), DWORD(0x52));
    EXPECT_EQ(converted->GetMesh()->GetFVF() & D3DFVF_TEXCOUNT_MASK, DWORD(D3DFVF_TEX2));

    unsigned char* vertices = nullptr;
    ASSERT_TRUE(converted->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&vertices)));
    const unsigned stride = converted->GetBytesPerVertex();
    float position[3], uv1[2], uv2[2];
    uint32_t color = 0;
    std::memcpy(position, vertices + stride * 2, 12);
    std::memcpy(&color, vertices + stride * 2 + 24, 4);
    std::memcpy(uv1, vertices + stride * 2 + 28, 8);
    std::memcpy(uv2, vertices + stride * 2 + 36, 8);
    converted->UnlockVertexBuffer();
    EXPECT_FLOAT_EQ(position[0], 1.0f);
    EXPECT_FLOAT_EQ(position[1], 1.0f);
    EXPECT_EQ(color, 0xFFFF8000u);
    EXPECT_FLOAT_EQ(uv1[0], 2.0f) << "role 1 first";
    EXPECT_FLOAT_EQ(uv1[1], 2.5f);
    EXPECT_FLOAT_EQ(uv2[0], 12.0f) << "then role 2";

    uint16_t indices[6] = {};
    void* locked = nullptr;
    ASSERT_TRUE(converted->LockIndexBuffer(D3DLOCK_READONLY, &locked));
    std::memcpy(indices, locked, sizeof(indices));
    converted->UnlockIndexBuffer();
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(Q3dImportTest, AShaderFileBesideTheSceneIsTakenAsItStands)
{
    const std::string effect = "string RENDERPASS=\"transparent\";\ntechnique T0\n{\npass P0\n{\nCullMode=Cw;\n}\n}\n";
    mFolder.Write("stone.shader", std::vector<unsigned char>(effect.begin(), effect.end()));
    Q3D::SceneData data;
    Q3D::Texture texture;
    texture.id = 4;
    std::strcpy(texture.fileName, "C:\\nowhere\\missing.jpg");
    data.textures.push_back(texture);
    Q3D::Shader shader = ShaderRecord(7, "stone", {1});
    shader.textures[0].textureId = 4;
    data.shaders.push_back(shader);
    data.shaders.push_back(ShaderRecord(8, "generated", {1}));
    data.shaders.back().textures[0].textureId = 4;
    AddTwoShaderQuad(data, 7, 8);
    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    Shader* fromFile = scene->FindShader("stone");
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->GetRenderPass(), RenderPass_Transparent);
    ASSERT_NE(fromFile->GetEffect(), nullptr);
    Shader* generated = scene->FindShader("generated");
    ASSERT_NE(generated, nullptr) << "a texture found under neither name leaves its stage empty";
    EXPECT_EQ(generated->GetRenderPass(), RenderPass_Solid);
}

// A ".shader" file that fails (here a texture it names is found nowhere, after its pass was
// read) leaves nothing in the generated shader: a record pass outside 0 ... 2 draws solid.
TEST_F(Q3dImportTest, AFailedShaderFileLeavesNothingInTheGeneratedShader)
{
    const std::string effect = "string RENDERPASS=\"particle\";\n"
                               "texture Tex0 : TEXTURE0 < string name = \"nowhere.tga\"; >;\n"
                               "technique T0\n{\npass P0\n{\nTexture[0] = (Tex0);\n}\n}\n";
    mFolder.Write("stone.shader", std::vector<unsigned char>(effect.begin(), effect.end()));
    Q3D::SceneData data;
    Q3D::Shader shader = ShaderRecord(7, "stone", {1});
    shader.renderPass = 7;
    data.shaders.push_back(shader);
    data.geoms.push_back(Quad(3, 7));
    data.meshes.push_back(MeshRecord(1, 3));
    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    Shader* generated = scene->FindShader("stone");
    ASSERT_NE(generated, nullptr);
    ASSERT_NE(generated->GetEffect(), nullptr);
    EXPECT_EQ(generated->GetRenderPass(), RenderPass_Solid);
    EXPECT_TRUE(generated->GetBaseDir() == nullptr || generated->GetBaseDir()[0] == '\0') << generated->GetBaseDir();
}

// A shader from its ".shader" file takes nothing of its record: the record's texture, though it
// lies beside the scene, is not loaded, and the material keeps its defaults.
TEST_F(Q3dImportTest, AShaderFileLeavesTheRecordsTexturesAndMaterialUnused)
{
    const std::string effect = "texture Tex0 : TEXTURE0;\ntechnique T0\n{\npass P0\n{\nTexture[0] = (Tex0);\n}\n}\n";
    mFolder.Write("stone.shader", std::vector<unsigned char>(effect.begin(), effect.end()));
    std::vector<unsigned char> tga(18, 0);
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    tga.insert(tga.end(), 12, 0x7f);
    const std::string image = mFolder.Write("stone.tga", tga);
    Q3D::SceneData data;
    Q3D::Texture texture;
    texture.id = 4;
    std::snprintf(texture.fileName, sizeof texture.fileName, "%s", image.c_str());
    data.textures.push_back(texture);
    Q3D::Shader shader = ShaderRecord(7, "stone", {1});
    shader.textures[0].textureId = 4;
    shader.diffuse = {{0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f}};
    shader.specularPower = {0, 33.0f};
    data.shaders.push_back(shader);
    data.geoms.push_back(Quad(3, 7));
    data.meshes.push_back(MeshRecord(1, 3));
    const unsigned before = Core::TextureManager::GetTextureCount();
    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    Shader* fromFile = scene->FindShader("stone");
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(Core::TextureManager::GetTextureCount(), before);
    EXPECT_EQ(Core::TextureManager::FindTexture(image.c_str()), nullptr);
    ID3DXEffect* compiled = fromFile->GetEffect();
    ASSERT_NE(compiled, nullptr);
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(compiled->GetTexture(compiled->GetParameterBySemantic(nullptr, "TEXTURE0"), &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    if (bound)
        bound->Release();
    Material defaults;
    EXPECT_FLOAT_EQ(fromFile->GetMaterial()->GetDiffuse()->value.r, defaults.GetDiffuse()->value.r);
    EXPECT_FLOAT_EQ(fromFile->GetMaterial()->GetSpecularPower()->value, defaults.GetSpecularPower()->value);

    // The same record without its file: the texture is loaded and the material taken.
    fs::remove(mFolder.File("stone.shader"));
    ScenePtr generated = Import(data);
    ASSERT_TRUE(generated);
    EXPECT_NE(Core::TextureManager::FindTexture(image.c_str()), nullptr) << "the control case loads it";
    EXPECT_FLOAT_EQ(generated->FindShader("stone")->GetMaterial()->GetSpecularPower()->value, 33.0f);
}

// Damaged geometry is refused as a whole: the mesh stays, without geometry or shadow.
TEST_F(Q3dImportTest, DamagedGeometryIsRefused)
{
    struct Case {
        const char* what;
        void (*damage)(Q3D::Geom&);
        bool accepted;
        unsigned faces;
    } cases[] = {
        {"intact", [](Q3D::Geom&) {}, true, 2},
        {"an index past the vertices", [](Q3D::Geom& g) { g.indices[4] = 4; }, false, 0},
        {"an index of 65536 is not wrapped", [](Q3D::Geom& g) { g.indices[0] = 65536; }, false, 0},
        {"a loose index after the last face", [](Q3D::Geom& g) { g.indices.push_back(999); }, true, 2},
        {"index count not a multiple of three", [](Q3D::Geom& g) { g.indices.resize(5); g.fragments[0].primitiveCount = 1; }, true, 1},
        {"fragment vertices past the end", [](Q3D::Geom& g) { g.fragments[0].vertexCount = 5; }, false, 0},
        {"fragment base vertex wraps", [](Q3D::Geom& g) { g.fragments[0].baseVertex = 0xFFFFFFFFu; }, false, 0},
        {"fragment triangles past the indices", [](Q3D::Geom& g) { g.fragments[0].primitiveCount = 3; }, false, 0},
        {"huge triangle count", [](Q3D::Geom& g) { g.fragments[0].primitiveCount = 0x60000000u; }, false, 0},
        {"base vertex pushes an index out", [](Q3D::Geom& g) { g.fragments[0].baseVertex = 1; g.fragments[0].vertexCount = 3; }, false, 0},
        {"start index past the end", [](Q3D::Geom& g) { g.fragments[0].startIndex = 6; g.fragments[0].primitiveCount = 1; }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q3D::SceneData data;
        data.shaders.push_back(ShaderRecord(7, "plain", {1}));
        Q3D::Geom geom = Quad(3, 7);
        geom.castsShadow = 1;
        c.damage(geom);
        data.geoms.push_back(geom);
        data.meshes.push_back(MeshRecord(1, 3));
        data.meshes.push_back(MeshRecord(2, 3));
        ScenePtr scene = Import(data);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->GetMeshCount(), 2u);
        Geom* converted = scene->GetMesh(0)->GetGeom();
        if (!c.accepted) {
            EXPECT_EQ(converted, nullptr);
            EXPECT_FALSE(scene->GetMesh(0)->CastShadow());
            EXPECT_EQ(scene->GetMesh(1)->GetGeom(), nullptr) << "a failed geometry is not offered again";
            continue;
        }
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(converted->GetFaceCount(), c.faces);
    }
}

TEST_F(Q3dImportTest, BonesSkinEveryMeshOfTheirGeometry)
{
    Q3D::SceneData data;
    data.shaders.push_back(ShaderRecord(7, "plain"));
    Q3D::Geom geom = Quad(3, 7);
    geom.boneIds = {50, 99, 51}; // 99 names no node
    const int bones[4] = {0, 1, 2, 7};
    const float weights[4] = {0.5f, 0.2f, 0.3f, NAN};
    for (unsigned k = 0; k < 4; ++k) {
        geom.vertices[1].boneIndex[k] = bones[k];
        geom.vertices[1].boneWeight[k] = weights[k];
    }
    geom.vertices[2].boneIndex[0] = -5;
    data.geoms.push_back(geom);
    data.meshes.push_back(MeshRecord(1, 3));
    data.meshes.push_back(MeshRecord(2, 3));
    auto first = NodeRecord<Q3D::Bone>(50);
    first.restMatrix[0] = first.restMatrix[5] = first.restMatrix[10] = first.restMatrix[15] = 1.0f;
    first.restMatrix[12] = 4.0f;
    data.bones.push_back(first);
    data.bones.push_back(NodeRecord<Q3D::Bone>(51, 50));

    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->GetBoneCount(), 2u);
    auto* bone = static_cast<Bone*>(scene->FindNode("50", NodeType_Bone));
    ASSERT_NE(bone, nullptr);
    EXPECT_FLOAT_EQ(bone->GetRestMatrix()->_41, 4.0f);
    EXPECT_FLOAT_EQ(bone->GetInvRestMatrix()->_41, -4.0f);
    EXPECT_EQ(scene->FindNode("51", 255)->GetParent(), bone);

    Geom* converted = scene->GetMesh(0)->GetGeom();
    ASSERT_NE(converted, nullptr);
    Skeleton* skeleton = converted->GetSkeleton();
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetBoneCount(), 2u);
    EXPECT_EQ(skeleton->GetBone(0), bone);
    EXPECT_STREQ(skeleton->GetBone(1)->GetName(), "51");
    ASSERT_EQ(skeleton->GetVertexCount(), 4u);
    const SkeletonVertex* v = skeleton->GetVertex(1);
    EXPECT_EQ(std::vector<int>(v->Bones, v->Bones + 4), (std::vector<int>{0, -1, 1, -1}));
    EXPECT_FLOAT_EQ(v->Weights[0], 0.5f);
    EXPECT_FLOAT_EQ(v->Weights[2], 0.3f);
    EXPECT_FLOAT_EQ(v->Weights[3], 0.0f) << "no NaN weight";
    EXPECT_EQ(skeleton->GetVertex(2)->Bones[0], -1);
    EXPECT_EQ(skeleton->GetVertex(0)->Bones[0], -1) << "the file's default: no bone";
    scene->Render(0.0f, 0.0f);
}

TEST_F(Q3dImportTest, MoreThan65535VerticesTake32BitIndices)
{
    Q3D::SceneData data;
    data.shaders.push_back(ShaderRecord(7, "plain"));
    Q3D::Geom geom;
    geom.id = 3;
    const unsigned vertexCount = 70000;
    geom.vertices.resize(vertexCount);
    for (unsigned v = 0; v < vertexCount; ++v)
        geom.vertices[v].position[0] = float(v);
    geom.indices = {0, 1, 69999, 65535, 65536, 2};
    Q3D::Fragment fragment;
    fragment.shaderId = 7;
    fragment.vertexCount = vertexCount;
    fragment.primitiveCount = 2;
    geom.fragments.push_back(fragment);
    data.geoms.push_back(geom);
    data.meshes.push_back(MeshRecord(1, 3));
    ScenePtr scene = Import(data);
    ASSERT_TRUE(scene);
    Geom* converted = scene->GetMesh(0)->GetGeom();
    ASSERT_NE(converted, nullptr);
    EXPECT_NE(converted->GetMesh()->GetOptions() & D3DXMESH_32BIT, 0u);
    void* locked = nullptr;
    ASSERT_TRUE(converted->LockIndexBuffer(D3DLOCK_READONLY, &locked));
    std::vector<uint32_t> indices(static_cast<uint32_t*>(locked), static_cast<uint32_t*>(locked) + 6);
    converted->UnlockIndexBuffer();
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 69999, 65535, 65536, 2}));
}

// Files cut short or with flipped bytes load or fail, never crash (run under the sanitizers).
TEST_F(Q3dImportTest, DamagedFilesNeverCrashTheConversion)
{
    Q3D::SceneData data;
    data.keyframes.push_back(Curve(500, {{0.0f, 1.0f}, {1.0f, 3.0f}}));
    data.shaders.push_back(ShaderRecord(7, "plain", {1, 2, 8}));
    data.geoms.push_back(Quad(3, 7));
    Q3D::Mesh mesh = MeshRecord(1, 3);
    mesh.node.parentId = 2;
    mesh.node.rotation.keyframeId[0] = 500;
    data.meshes.push_back(mesh);
    data.helpers.push_back(NodeRecord<Q3D::Helper>(2, 1));
    data.lights.push_back(NodeRecord<Q3D::Light>(5, 1));
    data.cameras.push_back(NodeRecord<Q3D::Camera>(6, 5));
    data.bones.push_back(NodeRecord<Q3D::Bone>(8, 1));
    data.geoms[0].boneIds = {8, 8, 1};
    data.geoms[0].vertices[0].boneIndex[0] = 2;
    data.hasFog = data.hasAmbient = true;
    const std::vector<unsigned char> content = Q3dFixture::Content(data);

    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    unsigned converted = 0;
    for (unsigned round = 0; round < 300; ++round) {
        std::vector<unsigned char> damaged = content;
        if (round % 3 == 0) {
            damaged.resize(next() % damaged.size());
        } else {
            for (unsigned flips = 1 + next() % 8; flips > 0; --flips)
                damaged[next() % damaged.size()] ^= static_cast<unsigned char>(1 + next() % 255);
        }
        const std::string path = mFolder.Write("damaged.q3d", Q3dFixture::Pack(damaged));
        Q3DImport importer;
        if (!importer.Open(path.c_str()))
            continue;
        ScenePtr scene(importer.Convert(unsigned(-1), 1, unsigned(-1), false, false, 9999.0f));
        ASSERT_TRUE(scene);
        scene->RebuildRootNodes();
        ++converted;
    }
    EXPECT_GT(converted, 0u) << "no damaged file was read at all";

    Q3DImport closed;
    EXPECT_EQ(closed.Convert(0, 1, 0, false, false, 0.0f), nullptr);
    EXPECT_FALSE(closed.Open(mFolder.File("absent.q3d").c_str()));
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test
