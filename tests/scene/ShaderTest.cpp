// Shaders on the recording device, their values read back from the effect: the semantics the
// scene fills, the render pass, the material, the reflection's texture factor, the annotated
// textures and the device-loss pair.
#include "core/base/Keyframe.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxTexture.h"
#include "scene/Light.h"
#include "scene/Shader.h"
#include "tests/scene/SceneDeviceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

// A shader that the test releases at its end.
struct ShaderRef {
    Shader* shader = new Shader;
    ShaderRef() = default;
    ShaderRef(const ShaderRef&) = delete;
    ~ShaderRef() { shader->Release(); }
    Shader* operator->() const { return shader; }
};

// Every semantic the scene fills, on parameters of their classes; one fixed-function pass.
const char SemanticEffect[] = R"(
float4x4 mWorld : WORLD;
float4x4 mView : VIEW;
float4x4 mProjection : PROJECTION;
float4x4 mWorldView : WORLDVIEW;
float4x4 mViewProjection : VIEWPROJECTION;
float4x4 mWorldViewProjection : WORLDVIEWPROJECTION;
float4x4 mInvWorld : INVWORLD;
float4x4 mInvView : INVVIEW;
float4x4 mInvProjection : INVPROJECTION;
float4x4 mInvWorldView : INVWORLDVIEW;
float4x4 mInvViewProjection : INVVIEWPROJECTION;
float4x4 mInvWorldViewProjection : INVWORLDVIEWPROJECTION;
float4x4 mEnv : ENV;
float4x4 mLightViewProjection0 : LIGHTVIEWPROJECTION0;
float4x4 mLightView0 : LIGHTVIEW0;
float4 vLightPos2 : LIGHTPOS2;
float4 vLightDir2 : LIGHTDIR2;
float4 vLightPos7 : LIGHTPOS7;
float4 cAmbient : MATERIALAMBIENT;
float4 cDiffuse : MATERIALDIFFUSE;
float4 cSpecular : MATERIALSPECULAR;
float4 cEmissive : MATERIALEMISSIVE;
float fPower : MATERIALSPECULARPOWER;
float fTime : TIME;
float fDelta : DELTA;
float fMultiplier : MULTIPLIER;
float fReflection : REFLECTION;
float fPass : PASS;
float4 vWrongClass : WORLD;
texture tDiffuse : TEXTURE3;
technique T
{
    pass P0 { VertexShader = NULL; PixelShader = NULL; }
    pass P1 { VertexShader = NULL; PixelShader = NULL; }
}
)";

std::string WithRenderPass(const char* declaration)
{
    return std::string(declaration) + "\ntechnique T { pass P0 { VertexShader = NULL; PixelShader = NULL; } }\n";
}

D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

::testing::AssertionResult MatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance = 1e-4f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(actual.m[r][c] - expected.m[r][c]) > tolerance)
                return ::testing::AssertionFailure() << "element [" << r << "][" << c << "] is " << actual.m[r][c]
                                                     << ", expected " << expected.m[r][c];
    return ::testing::AssertionSuccess();
}

bool ColorEq(const D3DXCOLOR& a, const D3DXCOLOR& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

class ShaderTest : public RecordingSceneTest {
protected:
    D3DXMATRIX ReadMatrix(Shader* shader, const char* name)
    {
        D3DXMATRIX m;
        EXPECT_EQ(shader->GetEffect()->GetMatrix(shader->GetEffect()->GetParameterByName(nullptr, name), &m), D3D_OK)
            << name;
        return m;
    }
    D3DXVECTOR4 ReadVector(Shader* shader, const char* name)
    {
        D3DXVECTOR4 v;
        EXPECT_EQ(shader->GetEffect()->GetVector(shader->GetEffect()->GetParameterByName(nullptr, name), &v), D3D_OK)
            << name;
        return v;
    }
    float ReadFloat(Shader* shader, const char* name)
    {
        float f = -12345.0f;
        EXPECT_EQ(shader->GetEffect()->GetFloat(shader->GetEffect()->GetParameterByName(nullptr, name), &f), D3D_OK)
            << name;
        return f;
    }

    // The scene's context with its mirrors drawn: every shader draws in its own pass.
    RenderContext Context(unsigned pass = RenderPass_Solid)
    {
        RenderContext context;
        context.pass = pass;
        context.mirrors = true;
        D3DXVECTOR3 eye(0, 2, -5), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&context.view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&context.projection, 1.0f, 1.25f, 0.5f, 50.0f);
        return context;
    }
};

TEST_F(ShaderTest, NewShaderDefaults)
{
    ShaderRef s;
    EXPECT_EQ(s->GetRenderPass(), RenderPass_Solid);
    EXPECT_EQ(s->GetMultiplier(), 1.0f);
    EXPECT_FALSE(s->IsReflective());
    EXPECT_FALSE(s->UsesTangent());
    EXPECT_EQ(s->GetEffect(), nullptr);
    Material* m = s->GetMaterial();
    EXPECT_TRUE(ColorEq(m->GetAmbient()->value, D3DXCOLOR(0.25f, 0.25f, 0.25f, 1)));
    EXPECT_TRUE(ColorEq(m->GetDiffuse()->value, D3DXCOLOR(1, 1, 1, 1)));
    EXPECT_TRUE(ColorEq(m->GetSpecular()->value, D3DXCOLOR(1, 1, 1, 1)));
    EXPECT_TRUE(ColorEq(m->GetEmissive()->value, D3DXCOLOR(0, 0, 0, 0)));
    EXPECT_EQ(m->GetSpecularPower()->value, 1.0f);
    EXPECT_EQ(m->GetAmbientIntensity()->value, 1.0f);
    EXPECT_EQ(m->GetEmissiveIntensity()->value, 1.0f);
    // Without effect it never draws.
    EXPECT_EQ(s->Begin(Context(), nullptr), 0u);
}

// Every matrix semantic against the products and inverses computed here; the light values of
// the third of three lights; ENV; the numbered light matrices are recorded but not sent.
TEST_F(ShaderTest, SemanticTableReadBackFromTheEffect)
{
    ShaderRef s;
    ASSERT_TRUE(s->Create(SemanticEffect, sizeof SemanticEffect - 1));
    ASSERT_NE(s->GetHandle(ShaderIndexedSemantic_LightViewProjection, 0), nullptr);
    EXPECT_EQ(s->GetHandle(ShaderIndexedSemantic_LightView, 0),
              s->GetEffect()->GetParameterByName(nullptr, "mLightView0"));
    EXPECT_EQ(s->GetHandle(ShaderIndexedSemantic_LightViewProjection, 0),
              s->GetEffect()->GetParameterByName(nullptr, "mLightViewProjection0"));
    // The vector with a matrix semantic is ignored: WORLD is the matrix.
    EXPECT_EQ(s->GetHandle(ShaderSemantic_World), s->GetEffect()->GetParameterByName(nullptr, "mWorld"));
    EXPECT_EQ(s->GetHandle(ShaderIndexedSemantic_Texture, 3), s->GetEffect()->GetParameterByName(nullptr, "tDiffuse"));

    Light* lights[3];
    const D3DXVECTOR3 positions[3] = {{1, 2, 3}, {-4, 5, 6}, {7, -8, 9}};
    for (int i = 0; i < 3; ++i) {
        lights[i] = new Light;
        lights[i]->GetPosition()->value = positions[i];
        lights[i]->GetRotation()->value = D3DXVECTOR3(0.3f * float(i), 0.7f, 0.2f);
        lights[i]->GetScale()->value = D3DXVECTOR3(3, 3, 3);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        lights[i]->UpdateTransformation(&identity);
    }
    RenderContext context = Context();
    context.lights.assign(lights, lights + 3);

    D3DXMATRIX world, rotation;
    D3DXMatrixRotationY(&rotation, 0.6f);
    const D3DXMATRIX move = Translation(1, -2, 3);
    D3DXMatrixMultiply(&world, &rotation, &move);
    ASSERT_EQ(s->Begin(context, &world), 2u);
    s->End();

    D3DXMATRIX wv, vp, wvp, inverse;
    D3DXMatrixMultiply(&wv, &world, &context.view);
    D3DXMatrixMultiply(&vp, &context.view, &context.projection);
    D3DXMatrixMultiply(&wvp, &wv, &context.projection);
    const struct {
        const char* Name;
        D3DXMATRIX Value;
        bool Invert;
    } matrices[] = {
        {"mWorld", world, false},         {"mView", context.view, false},   {"mProjection", context.projection, false},
        {"mWorldView", wv, false},        {"mViewProjection", vp, false},   {"mWorldViewProjection", wvp, false},
        {"mInvWorld", world, true},       {"mInvView", context.view, true}, {"mInvProjection", context.projection, true},
        {"mInvWorldView", wv, true},      {"mInvViewProjection", vp, true}, {"mInvWorldViewProjection", wvp, true},
    };
    for (const auto& row : matrices) {
        SCOPED_TRACE(row.Name);
        D3DXMATRIX expected = row.Value;
        if (row.Invert) {
            ASSERT_NE(D3DXMatrixInverse(&expected, nullptr, &row.Value), nullptr);
        }
        EXPECT_TRUE(MatrixNear(ReadMatrix(s.shader, row.Name), expected, row.Invert ? 1e-3f : 1e-5f));
    }

    const D3DXVECTOR4 position = ReadVector(s.shader, "vLightPos2");
    EXPECT_FLOAT_EQ(position.x, 7);
    EXPECT_FLOAT_EQ(position.y, -8);
    EXPECT_FLOAT_EQ(position.z, 9);
    EXPECT_FLOAT_EQ(position.w, 1);
    // The unit world z axis of the scaled third light, w 1.
    const D3DXMATRIX* m = lights[2]->GetTransformation();
    const float length = std::sqrt(m->_31 * m->_31 + m->_32 * m->_32 + m->_33 * m->_33);
    const D3DXVECTOR4 direction = ReadVector(s.shader, "vLightDir2");
    EXPECT_NEAR(direction.x, m->_31 / length, 1e-5f);
    EXPECT_NEAR(direction.y, m->_32 / length, 1e-5f);
    EXPECT_NEAR(direction.z, m->_33 / length, 1e-5f);
    EXPECT_FLOAT_EQ(direction.w, 1);
    // A light number past the context's list is left alone.
    const D3DXVECTOR4 unused = ReadVector(s.shader, "vLightPos7");
    EXPECT_EQ(unused.x, 0);
    EXPECT_EQ(unused.w, 0);
    // LIGHTVIEWPROJECTION0 and LIGHTVIEW0 receive nothing.
    EXPECT_TRUE(MatrixNear(ReadMatrix(s.shader, "mLightViewProjection0"), D3DXMATRIX()));
    EXPECT_TRUE(MatrixNear(ReadMatrix(s.shader, "mLightView0"), D3DXMATRIX()));

    s->Eval(1.5f, 0.25f);
    const D3DXMATRIX env(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    EXPECT_TRUE(MatrixNear(ReadMatrix(s.shader, "mEnv"), env));
    EXPECT_FLOAT_EQ(ReadFloat(s.shader, "fTime"), 1.5f);
    EXPECT_FLOAT_EQ(ReadFloat(s.shader, "fDelta"), 0.25f);
    EXPECT_FLOAT_EQ(ReadFloat(s.shader, "fMultiplier"), 1.0f);
    s->SetMultiplier(2.5f);
    s->Eval(1.5f, 0.25f);
    EXPECT_FLOAT_EQ(ReadFloat(s.shader, "fMultiplier"), 2.5f);

    for (Light* light : lights)
        light->Release();
}

TEST_F(ShaderTest, BeginInAnotherPassSetsNothing)
{
    ShaderRef s;
    ASSERT_TRUE(s->Create(SemanticEffect, sizeof SemanticEffect - 1));
    Recorder()->ClearCalls();
    D3DXMATRIX world = Translation(1, 2, 3);
    EXPECT_EQ(s->Begin(Context(RenderPass_Transparent), &world), 0u);
    EXPECT_TRUE(MatrixNear(ReadMatrix(s.shader, "mWorld"), D3DXMATRIX()));
    EXPECT_TRUE(Calls().empty());
}

// Each pass's vertex program scales by PASS: the constant the pass uploads is the pass number
// only when PASS is set before the pass starts (the default 7 stays otherwise).
const char PassScaledEffect[] = R"(
float fPass : PASS = 7;
float4 VS(float4 p : POSITION) : POSITION { return p * fPass; }
technique T {
    pass P0 { VertexShader = compile vs_2_0 VS(); }
    pass P1 { VertexShader = compile vs_2_0 VS(); }
    pass P2 { VertexShader = compile vs_2_0 VS(); }
}
)";

TEST_F(ShaderTest, PassNumberReachesTheEffectBeforeThePass)
{
    {
        ShaderRef scaled;
        ASSERT_TRUE(scaled->Create(PassScaledEffect, sizeof PassScaledEffect - 1));
        RenderContext context = Context();
        ASSERT_EQ(scaled->Begin(context, nullptr), 3u);
        for (unsigned p = 0; p < 3; ++p) {
            scaled->BeginPass(context, p);
            float c0[4] = {-1, -1, -1, -1};
            ASSERT_EQ(mDevice->GetVertexShaderConstantF(0, c0, 1), D3D_OK);
            EXPECT_FLOAT_EQ(c0[0], float(p)) << "pass " << p << " started with the PASS value of before";
            scaled->EndPass();
        }
        scaled->End();
    }

    ShaderRef s;
    ASSERT_TRUE(s->Create(SemanticEffect, sizeof SemanticEffect - 1));
    RenderContext context = Context();
    ASSERT_EQ(s->Begin(context, nullptr), 2u);
    // World null counts as identity.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(MatrixNear(ReadMatrix(s.shader, "mWorld"), identity));
    for (unsigned p = 0; p < 2; ++p) {
        s->BeginPass(context, p);
        EXPECT_FLOAT_EQ(ReadFloat(s.shader, "fPass"), float(p));
        s->EndPass();
    }
    s->End();
    // The effect has ended: a new Begin works.
    EXPECT_EQ(s->Begin(context, nullptr), 2u);
    s->End();
}

struct RenderPassCase {
    const char* Declaration;
    RenderPass Expected;
};

// "RENDERPASS" texts ignoring case; anything else, or a value that is not a string, is solid.
TEST_F(ShaderTest, RenderPassFromTheEffect)
{
    const RenderPassCase cases[] = {
        {"", RenderPass_Solid},
        {"string RENDERPASS = \"Solid\";", RenderPass_Solid},
        {"string RENDERPASS = \"TRANSPARENT\";", RenderPass_Transparent},
        {"string RENDERPASS = \"particle\";", RenderPass_Particle},
        {"string RENDERPASS = \"Reflective\";", RenderPass_Reflective},
        {"string RENDERPASS = \"DOF\";", RenderPass_Dof},
        {"string RENDERPASS = \"mask\";", RenderPass_Solid},
        {"string RENDERPASS = \"\";", RenderPass_Solid},
        {"float RENDERPASS = 5;", RenderPass_Solid},
        {"int RENDERPASS = 1;", RenderPass_Solid},
        {"string renderpass = \"Transparent\";", RenderPass_Solid}, // the name is exact
    };
    for (const RenderPassCase& c : cases) {
        SCOPED_TRACE(c.Declaration);
        ShaderRef s;
        const std::string text = WithRenderPass(c.Declaration);
        ASSERT_TRUE(s->Create(text.c_str(), unsigned(text.size())));
        EXPECT_EQ(s->GetRenderPass(), c.Expected);
        // It draws in its own pass only.
        for (unsigned pass : {0u, 1u, 2u, 4u, 5u, 6u})
            EXPECT_EQ(s->Begin(Context(pass), nullptr) != 0, pass == unsigned(c.Expected)) << "pass " << pass;
        s->End();
    }

    // A pass set before Create stays when the effect names none, and gives way when it does.
    for (const RenderPassCase& c : {RenderPassCase{"", RenderPass_Transparent},
                                    RenderPassCase{"string RENDERPASS = \"Reflective\";", RenderPass_Reflective}}) {
        SCOPED_TRACE(c.Declaration);
        ShaderRef s;
        s->SetRenderPass(RenderPass_Transparent);
        const std::string text = WithRenderPass(c.Declaration);
        ASSERT_TRUE(s->Create(text.c_str(), unsigned(text.size())));
        EXPECT_EQ(s->GetRenderPass(), c.Expected);
    }
}

// The effect gets the colours as they are, the fixed-function material their products with
// the intensities.
TEST_F(ShaderTest, MaterialColoursAgainstTheDeviceMaterial)
{
    ShaderRef s;
    ASSERT_TRUE(s->Create(SemanticEffect, sizeof SemanticEffect - 1));
    Material* m = s->GetMaterial();
    m->GetDiffuse()->value = D3DXCOLOR(0.8f, 0.6f, 0.4f, 1.0f);
    m->GetDiffuseIntensity()->value = 0.0f;
    m->GetAmbient()->value = D3DXCOLOR(0.2f, 0.4f, 0.6f, 0.5f);
    m->GetAmbientIntensity()->value = 0.5f;
    m->GetSpecular()->value = D3DXCOLOR(1.0f, 0.5f, 0.25f, 1.0f);
    m->GetSpecularIntensity()->value = 2.0f;
    m->GetEmissive()->value = D3DXCOLOR(0.1f, 0.2f, 0.3f, 0.4f);
    // The emissive intensity is animated: 3 at time 1.
    Core::Keyframe* curve = new Core::Keyframe;
    for (const float t : {0.0f, 1.0f}) {
        Core::KeyframeKey* key = curve->CreateKey();
        key->SetTime(t);
        key->SetChannel(1.0f + 2.0f * t);
        key->SetInterpolation(Core::Interpolation_Linear);
        curve->AddKey(key);
    }
    m->GetEmissiveIntensity()->SetChannel(0, curve);
    m->GetSpecularPower()->value = 12.0f;

    s->Eval(1.0f, 0.1f);
    const D3DXVECTOR4 diffuse = ReadVector(s.shader, "cDiffuse");
    EXPECT_FLOAT_EQ(diffuse.x, 0.8f);
    EXPECT_FLOAT_EQ(diffuse.y, 0.6f);
    EXPECT_FLOAT_EQ(diffuse.z, 0.4f);
    EXPECT_FLOAT_EQ(diffuse.w, 1.0f);
    const D3DXVECTOR4 ambient = ReadVector(s.shader, "cAmbient");
    EXPECT_FLOAT_EQ(ambient.w, 0.5f);
    EXPECT_FLOAT_EQ(ReadVector(s.shader, "cSpecular").y, 0.5f);
    EXPECT_FLOAT_EQ(ReadVector(s.shader, "cEmissive").z, 0.3f);
    EXPECT_FLOAT_EQ(ReadFloat(s.shader, "fPower"), 12.0f);

    ASSERT_GT(s->Begin(Context(), nullptr), 0u);
    s->End();
    D3DMATERIAL9 device;
    ASSERT_EQ(mDevice->GetMaterial(&device), D3D_OK);
    EXPECT_TRUE(ColorEq(device.Diffuse, D3DXCOLOR(0, 0, 0, 0)));
    EXPECT_FLOAT_EQ(device.Ambient.r, 0.1f);
    EXPECT_FLOAT_EQ(device.Ambient.a, 0.25f);
    EXPECT_FLOAT_EQ(device.Specular.r, 2.0f);
    EXPECT_FLOAT_EQ(device.Specular.b, 0.5f);
    EXPECT_NEAR(device.Emissive.r, 0.3f, 1e-5f);
    EXPECT_NEAR(device.Emissive.a, 1.2f, 1e-5f);
    EXPECT_FLOAT_EQ(device.Power, 12.0f);
}

TEST_F(ShaderTest, ReflectionSetsTheTextureFactor)
{
    const std::string text = WithRenderPass("string RENDERPASS = \"Reflective\"; float r : REFLECTION;");
    ShaderRef s;
    ASSERT_TRUE(s->Create(text.c_str(), unsigned(text.size())));
    const RenderContext context = Context(RenderPass_Reflective);

    // Reflection 0: not reflective, the texture factor stays.
    mDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    s->Eval(0, 0);
    EXPECT_FALSE(s->IsReflective());
    ASSERT_GT(s->Begin(context, nullptr), 0u);
    s->End();
    EXPECT_EQ(RenderState(D3DRS_TEXTUREFACTOR), 0x12345678u);

    s->GetReflection()->value = 0.5f;
    s->Eval(0, 0);
    EXPECT_TRUE(s->IsReflective());
    EXPECT_FLOAT_EQ(ReadFloat(s.shader, "r"), 0.5f);
    ASSERT_GT(s->Begin(context, nullptr), 0u);
    s->End();
    EXPECT_EQ(RenderState(D3DRS_TEXTUREFACTOR), 0x80FFFFFFu);

    const struct {
        float Value;
        unsigned Byte;
    } bytes[] = {{-1, 0}, {0, 0}, {0.001f, 0}, {0.002f, 1}, {0.5f, 128}, {0.999f, 255}, {1, 255}, {7, 255}, {NAN, 0}};
    for (const auto& row : bytes)
        EXPECT_EQ(Shader::ReflectionByte(row.Value), row.Byte) << row.Value;
}

// Without mirrors a reflective shader draws in its plain pass, as the opaque surface it is: a
// white texture factor of alpha 1 and, in the solid pass, no blending whatever its pass sets;
// a see-through one keeps the effect's blend in the transparent pass.
TEST_F(ShaderTest, ReflectiveShaderWithoutMirrorsDrawsInItsPlainPass)
{
    const std::string text = "string RENDERPASS = \"Reflective\";\n"
                             "technique T { pass P0 { AlphaBlendEnable = True; SrcBlend = SrcAlpha; } }\n";
    for (RenderPass plainPass : {RenderPass_Solid, RenderPass_Transparent}) {
        SCOPED_TRACE(plainPass);
        ShaderRef s;
        ASSERT_TRUE(s->Create(text.c_str(), unsigned(text.size())));
        EXPECT_EQ(s->GetPlainPass(), RenderPass_Solid);
        s->SetPlainPass(plainPass);
        s->GetReflection()->value = 0.5f;
        s->Eval(0, 0);
        for (unsigned pass : {0u, 1u, 2u, 4u, 5u}) {
            RenderContext context = Context(pass);
            context.mirrors = false;
            const unsigned passes = s->Begin(context, nullptr);
            EXPECT_EQ(passes != 0, pass == unsigned(plainPass)) << "pass " << pass;
            if (passes == 0)
                continue;
            s->BeginPass(context, 0);
            EXPECT_EQ(RenderState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
            EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), plainPass == RenderPass_Solid ? 0u : 1u);
            s->End();
        }
        // With mirrors, the reflective pass and the reflection's alpha, blended as the effect says.
        const RenderContext mirrored = Context(RenderPass_Reflective);
        ASSERT_EQ(s->Begin(mirrored, nullptr), 1u);
        s->BeginPass(mirrored, 0);
        EXPECT_EQ(RenderState(D3DRS_TEXTUREFACTOR), 0x80FFFFFFu);
        EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 1u);
        s->End();
        EXPECT_EQ(s->Begin(Context(RenderPass_Solid), nullptr), 0u);
    }
}

TEST_F(ShaderTest, SetTextureByIndex)
{
    ShaderRef s;
    ASSERT_TRUE(s->Create(SemanticEffect, sizeof SemanticEffect - 1));
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    s->SetTexture(texture, 2); // no TEXTURE2: nothing
    s->SetTexture(texture, 0xFFFFFFFFu);
    IDirect3DBaseTexture9* bound = nullptr;
    D3DXHANDLE parameter = s->GetEffect()->GetParameterByName(nullptr, "tDiffuse");
    ASSERT_EQ(s->GetEffect()->GetTexture(parameter, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    s->SetTexture(texture, 3);
    ASSERT_EQ(s->GetEffect()->GetTexture(parameter, &bound), D3D_OK);
    EXPECT_EQ(bound, texture);
    if (bound)
        bound->Release();
    texture->Release();
}

TEST_F(ShaderTest, TextThatDoesNotCompileFails)
{
    ShaderRef s;
    const char text[] = "float4 broken( : COLOR { return 1; }";
    EXPECT_FALSE(s->Create(text, sizeof text - 1));
    EXPECT_EQ(s->GetEffect(), nullptr);
    EXPECT_FALSE(s->Create(static_cast<const char*>(nullptr), 0));
    EXPECT_FALSE(s->Create("/no/such/effect.fx"));
}

// A pass whose vertex shader reads a tangent marks the shader; one without does not.
TEST_F(ShaderTest, TangentUseFromThePassInputs)
{
    const char withTangent[] = R"(
float4x4 wvp : WORLDVIEWPROJECTION;
struct In { float4 Pos : POSITION; float3 Tangent : TANGENT; };
float4 VS(In i) : POSITION { return mul(i.Pos + float4(i.Tangent, 0), wvp); }
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; } }
)";
    const char withoutTangent[] = R"(
float4x4 wvp : WORLDVIEWPROJECTION;
float4 VS(float4 Pos : POSITION, float3 Normal : NORMAL) : POSITION { return mul(Pos + float4(Normal, 0), wvp); }
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; } }
)";
    ShaderRef a, b;
    ASSERT_TRUE(a->Create(withTangent, sizeof withTangent - 1));
    EXPECT_TRUE(a->UsesTangent());
    ASSERT_TRUE(b->Create(withoutTangent, sizeof withoutTangent - 1));
    EXPECT_FALSE(b->UsesTangent());
}

// Device loss: while lost the shader draws nothing; after the reset it draws again with its
// generated texture kept (managed), and the reset is not held up by the shader.
TEST_F(ShaderTest, DeviceLossAndReset)
{
    const char text[] = R"(
texture t : TEXTURE0 < string function = "Fill"; int width = 8; int height = 8; >;
float4 Fill(float2 p : POSITION) : COLOR { return float4(p.x, p.y, 0, 1); }
technique T { pass P0 { VertexShader = NULL; PixelShader = NULL; } }
)";
    ShaderRef s;
    ASSERT_TRUE(s->Create(text, sizeof text - 1));
    Platform::GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    s->OnLostDevice();
    s->OnLostDevice(); // counts once
    EXPECT_EQ(s->Begin(Context(), nullptr), 0u);
    D3DPRESENT_PARAMETERS params = mRenderDevice.GetPresentParams();
    ASSERT_TRUE(mRenderDevice.Reset(&params));
    s->OnResetDevice();
    ASSERT_EQ(s->Begin(Context(), nullptr), 1u);
    s->End();
    IDirect3DBaseTexture9* texture = nullptr;
    s->GetEffect()->GetTexture(s->GetHandle(ShaderIndexedSemantic_Texture, 0), &texture);
    ASSERT_NE(texture, nullptr);
    texture->Release();
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test
