// The fixed-function vertex stage on llvmpipe, checked against Direct3D 9's equations computed
// here: lights (attenuation, Range, spot cone, specular with and without a local viewer, colour
// sources), range fog, user clip planes (fixed function in world space, vertex shaders in clip
// space), point sprites, render targets with automatic mips, stencil wrap and saturation and
// bump-matrix terms.
#include "platform/gpu/D3d9.h"
#include "platform/gpu/D3dxMath.h"
#include "platform/gpu/effect/D3dxEffect.h"
#include "tests/platform/gpu/GpuTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace Kestrivane::Platform::Test {
namespace {

using GlFixedFunction = GpuDeviceTest;

DWORD FloatBits(float f)
{
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

uint32_t ToColor(float r, float g, float b)
{
    auto c = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
}

struct V3 {
    float x, y, z;
};
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Normalize(V3 a)
{
    const float l = Length(a);
    return {a.x / l, a.y / l, a.z / l};
}

struct LitVertex {
    float x, y, z, nx, ny, nz;
    D3DCOLOR diffuse, specular;
};
constexpr DWORD LitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

// The scene of the lighting cases: the camera at the origin looking along +z (identity view), an
// orthographic projection of x, y in -1 ... 1 onto the 64 x 64 target, and a quad with corners
// (+-1, +-1, 5). Lights sit on the z axis or shine along it, so the four corners see the same
// light and the whole quad has the colour of one corner.
constexpr float QuadZ = 5.0f;
const float LightHeight = std::sqrt(2.0f); // the light at (0, 0, 5 - h) is 2 from each corner

struct LightCase {
    const char* name;
    D3DLIGHTTYPE type;
    float a0, a1, a2, range;
    float thetaDegrees, phiDegrees, falloff;
    bool normalsToLight; // normals towards the light (N . L = 1), else (0, 0, -1)
    bool specular, localViewer;
    bool colorVertex;
    DWORD diffuseSource, ambientSource;
};

// Direct3D 9's lighting of corner (1, 1, 5) for a case: the diffuse and specular colours of the
// fixed-function stage, added as SPECULARENABLE adds them after the texture stages.
uint32_t ExpectedLighting(const LightCase& c, const D3DLIGHT9& light, const D3DMATERIAL9& m, D3DXCOLOR globalAmbient,
                          D3DXCOLOR vertexDiffuse, D3DXCOLOR vertexSpecular)
{
    const V3 p{1, 1, QuadZ};
    const V3 lightPos{light.Position.x, light.Position.y, light.Position.z};
    const V3 n = c.normalsToLight ? Normalize(Sub(lightPos, p)) : V3{0, 0, -1};
    V3 l;
    float atten = 1.0f, spot = 1.0f;
    if (c.type == D3DLIGHT_DIRECTIONAL)
        l = Normalize(V3{-light.Direction.x, -light.Direction.y, -light.Direction.z});
    else {
        const V3 toLight = Sub(lightPos, p);
        const float d = Length(toLight);
        l = Normalize(toLight);
        atten = d > light.Range ? 0.0f : 1.0f / (light.Attenuation0 + light.Attenuation1 * d + light.Attenuation2 * d * d);
        if (c.type == D3DLIGHT_SPOT) {
            const float rho = Dot(Normalize(V3{-light.Direction.x, -light.Direction.y, -light.Direction.z}), l);
            const float inner = std::cos(light.Theta / 2), outer = std::cos(light.Phi / 2);
            spot = rho > inner ? 1.0f : rho <= outer ? 0.0f : std::pow((rho - outer) / (inner - outer), light.Falloff);
        }
    }
    auto pick = [&](DWORD source, D3DXCOLOR material) {
        if (!c.colorVertex)
            return material;
        return source == D3DMCS_COLOR1 ? vertexDiffuse : source == D3DMCS_COLOR2 ? vertexSpecular : material;
    };
    const D3DXCOLOR cd = pick(c.diffuseSource, m.Diffuse), ca = pick(c.ambientSource, m.Ambient);
    const float nl = std::max(Dot(n, l), 0.0f);
    const float f = atten * spot;
    float rgb[3];
    const float cdv[3] = {cd.r, cd.g, cd.b}, cav[3] = {ca.r, ca.g, ca.b}, ga[3] = {globalAmbient.r, globalAmbient.g, globalAmbient.b};
    const float ld[3] = {light.Diffuse.r, light.Diffuse.g, light.Diffuse.b}, la[3] = {light.Ambient.r, light.Ambient.g, light.Ambient.b};
    const float ls[3] = {light.Specular.r, light.Specular.g, light.Specular.b}, cs[3] = {m.Specular.r, m.Specular.g, m.Specular.b};
    const V3 e = c.localViewer ? Normalize(V3{-p.x, -p.y, -p.z}) : V3{0, 0, 1};
    const float nh = std::max(Dot(n, Normalize(Add(e, l))), 0.0f);
    const float highlight = (c.specular && nl > 0 && f > 0) ? f * std::pow(nh, m.Power) : 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float diffuse = std::clamp(cav[i] * (ga[i] + f * la[i]) + cdv[i] * f * nl * ld[i], 0.0f, 1.0f);
        const float specular = std::clamp(cs[i] * ls[i] * highlight, 0.0f, 1.0f);
        rgb[i] = diffuse + specular;
    }
    return ToColor(rgb[0], rgb[1], rgb[2]);
}

TEST_F(GlFixedFunction, LightsFollowDirect3DsEquations)
{
    const LightCase cases[] = {
        // name, type, a0, a1, a2, range, theta, phi, falloff, normals to light, specular, local viewer, colour vertex, sources
        {"point light, attenuation (0, 1, 0) at distance 2", D3DLIGHT_POINT, 0, 1, 0, 100, 0, 0, 0, true, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"the same light beyond its range", D3DLIGHT_POINT, 0, 1, 0, 1.9f, 0, 0, 0, true, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"quadratic attenuation", D3DLIGHT_POINT, 0.5f, 0, 0.25f, 100, 0, 0, 0, false, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"spot, corner inside the inner cone", D3DLIGHT_SPOT, 1, 0, 0, 100, 100, 120, 1, true, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"spot, between the cones, falloff 1", D3DLIGHT_SPOT, 1, 0, 0, 100, 60, 120, 1, true, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"spot, between the cones, falloff 2", D3DLIGHT_SPOT, 1, 0, 0, 100, 60, 120, 2, true, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"spot, outside the outer cone", D3DLIGHT_SPOT, 1, 0, 0, 100, 40, 80, 1, true, false, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"specular, local viewer", D3DLIGHT_POINT, 1, 0, 0, 100, 0, 0, 0, false, true, true, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"specular, orthogonal viewer", D3DLIGHT_POINT, 1, 0, 0, 100, 0, 0, 0, false, true, false, false, D3DMCS_COLOR1, D3DMCS_MATERIAL},
        {"material from the vertex colours", D3DLIGHT_DIRECTIONAL, 1, 0, 0, 100, 0, 0, 0, false, false, true, true, D3DMCS_COLOR1, D3DMCS_COLOR2},
        {"colour vertex on, sources on the material", D3DLIGHT_DIRECTIONAL, 1, 0, 0, 100, 0, 0, 0, false, false, true, true, D3DMCS_MATERIAL, D3DMCS_MATERIAL},
    };
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixOrthoLH(&projection, 2, 2, 0.5f, 10);
    const D3DXCOLOR globalAmbient(0.1f, 0.05f, 0.0f, 1.0f);
    const D3DXCOLOR vertexDiffuse(D3DCOLOR(0xFF80FF40)), vertexSpecular(D3DCOLOR(0xFF402010));
    for (const LightCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        mDevice->SetTransform(D3DTS_WORLD, &identity);
        mDevice->SetTransform(D3DTS_VIEW, &identity);
        mDevice->SetTransform(D3DTS_PROJECTION, &projection);
        mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        mDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        mDevice->SetRenderState(D3DRS_AMBIENT, D3DCOLOR(globalAmbient));
        mDevice->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
        mDevice->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
        mDevice->SetRenderState(D3DRS_COLORVERTEX, c.colorVertex);
        mDevice->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuseSource);
        mDevice->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, c.ambientSource);
        D3DMATERIAL9 material;
        material.Diffuse = D3DXCOLOR(1.0f, 0.5f, 0.25f, 1.0f);
        material.Ambient = D3DXCOLOR(0.5f, 1.0f, 1.0f, 1.0f);
        material.Specular = D3DXCOLOR(1.0f, 1.0f, 0.5f, 1.0f);
        material.Power = 12.0f;
        mDevice->SetMaterial(&material);
        D3DLIGHT9 light;
        light.Type = c.type;
        light.Diffuse = D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f);
        light.Ambient = D3DXCOLOR(0.2f, 0.2f, 0.2f, 1.0f);
        light.Specular = D3DXCOLOR(0.75f, 0.75f, 0.75f, 1.0f);
        light.Position = D3DXVECTOR3(0, 0, QuadZ - LightHeight);
        light.Direction = D3DXVECTOR3(0, 0, 1);
        light.Attenuation0 = c.a0;
        light.Attenuation1 = c.a1;
        light.Attenuation2 = c.a2;
        light.Range = c.range;
        light.Theta = c.thetaDegrees * 3.14159265f / 180;
        light.Phi = c.phiDegrees * 3.14159265f / 180;
        light.Falloff = c.falloff;
        ASSERT_EQ(mDevice->SetLight(0, &light), D3D_OK);
        mDevice->LightEnable(0, TRUE);
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        LitVertex quad[4];
        const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        for (int i = 0; i < 4; ++i) {
            const V3 p{corners[i][0], corners[i][1], QuadZ};
            const V3 n = c.normalsToLight ? Normalize(Sub(V3{0, 0, QuadZ - LightHeight}, p)) : V3{0, 0, -1};
            quad[i] = {p.x, p.y, p.z, n.x, n.y, n.z, D3DCOLOR(vertexDiffuse), D3DCOLOR(vertexSpecular)};
        }
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->SetFVF(LitFvf);
        ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), D3D_OK);
        const uint32_t want = ExpectedLighting(c, light, material, globalAmbient, vertexDiffuse, vertexSpecular);
        const auto pixels = ReadBack();
        EXPECT_TRUE(ColorNear(Pixel(pixels, 32, 32) | 0xFF000000u, want, 1));
        EXPECT_TRUE(ColorNear(Pixel(pixels, 5, 60) | 0xFF000000u, want, 1));
        mDevice->LightEnable(0, FALSE);
    }
}

TEST_F(GlFixedFunction, RangeFogMeasuresTheDistanceToTheEye)
{
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 0.5f, 20.0f);
    mDevice->SetTransform(D3DTS_PROJECTION, &projection);
    PlainStates();
    mDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
    mDevice->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
    mDevice->SetRenderState(D3DRS_FOGEND, FloatBits(10.0f));
    mDevice->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // Corners (+-4, +-4, 2): depth 2, distance 6 from the eye.
    const V wall[4] = {{-4, 4, 2, 0xFFFFFFFF}, {4, 4, 2, 0xFFFFFFFF}, {-4, -4, 2, 0xFFFFFFFF}, {4, -4, 2, 0xFFFFFFFF}};
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    for (const auto& [range, distance] : {std::pair{FALSE, 2.0f}, {TRUE, 6.0f}}) {
        mDevice->SetRenderState(D3DRS_RANGEFOGENABLE, range);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(V));
        const float f = (10.0f - distance) / 9.0f;
        EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 32, 32), ToColor(1.0f, f, f), 1)) << "range fog " << range;
    }
}

// A full-target quad at depth 5 under the orthographic projection of the lighting cases.
void DrawWorldQuad(IDirect3DDevice9* device, D3DCOLOR color)
{
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    const V quad[4] = {{-1, 1, QuadZ, color}, {1, 1, QuadZ, color}, {-1, -1, QuadZ, color}, {1, -1, QuadZ, color}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
}

TEST_F(GlFixedFunction, ClipPlanesAreInWorldSpaceOnTheFixedFunctionPath)
{
    D3DXMATRIX identity, projection, view;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixOrthoLH(&projection, 2, 2, 0.5f, 10);
    D3DXMatrixTranslation(&view, -0.5f, 0, 0); // world x = 0 lands on camera x = -0.5: column 16
    mDevice->SetTransform(D3DTS_WORLD, &identity);
    mDevice->SetTransform(D3DTS_VIEW, &view);
    mDevice->SetTransform(D3DTS_PROJECTION, &projection);
    PlainStates();
    const float plane[4] = {1, 0, 0, 0}; // keeps world x >= 0
    ASSERT_EQ(mDevice->SetClipPlane(3, plane), D3D_OK); // planes 0 ... 2 stay off
    mDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE3);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawWorldQuad(mDevice, 0xFF00FF00);
    auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 8, 32), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 14, 32), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 18, 32), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 40, 10), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 56, 10), 0xFF000000u); // beyond the moved quad
    // Disabled, the plane cuts nothing.
    mDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    DrawWorldQuad(mDevice, 0xFF0000FF);
    EXPECT_EQ(Pixel(ReadBack(), 8, 32), 0xFF0000FFu);
}

TEST_F(GlFixedFunction, ClipPlanesAreInClipSpaceUnderAVertexShader)
{
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    MakeShaderPair(mDevice, "float4 Main(float4 p : POSITION) : POSITION { return p; }",
                   "float4 Main() : COLOR { return float4(0, 1, 0, 1); }", &vertexShader, &pixelShader);
    ASSERT_NE(pixelShader, nullptr);
    PlainStates();
    mDevice->SetVertexShader(vertexShader);
    mDevice->SetPixelShader(pixelShader);
    // Keeps clip-space y >= x / 2: the cut runs from the bottom-left corner (y = -1/2 at x = -1)
    // to y = 1/2 at the right edge.
    const float plane[4] = {-0.5f, 1, 0, 0};
    mDevice->SetClipPlane(2, plane);
    mDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE2);
    struct V {
        float x, y, z;
    };
    const V quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    mDevice->SetFVF(D3DFVF_XYZ);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    auto pixels = ReadBack();
    // Pixel (px, py) has clip x = 2 px / 64 - 1, y = 1 - 2 py / 64; kept where y >= x / 2.
    for (auto [px, py] : {std::pair{4u, 4u}, {60u, 4u}, {60u, 20u}, {4u, 60u}, {32u, 28u}, {60u, 40u}, {32u, 40u}, {40u, 60u}}) {
        const float x = 2.0f * float(px) / 64 - 1, y = 1 - 2.0f * float(py) / 64;
        EXPECT_EQ(Pixel(pixels, px, py), y >= x / 2 ? 0xFF00FF00u : 0xFF000000u) << px << ", " << py;
    }
    mDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 60, 60), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 4, 4), 0xFF00FF00u);
    mDevice->SetVertexShader(nullptr);
    mDevice->SetPixelShader(nullptr);
    vertexShader->Release();
    pixelShader->Release();
}

// The warm-up's draws go to targets of their own with states of their own, and everything the
// caller had bound comes back: the same frame, drawn through a viewport from buffers with
// indices, a vertex declaration and a shader pair, is the same before and after a full warm-up.
TEST_F(GlFixedFunction, AFullWarmUpLeavesTheFrameAsItWas)
{
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    MakeShaderPair(mDevice, PassThroughVertexShader,
                   "float4 Main(float4 c : COLOR0) : COLOR { return c; }", &vertexShader, &pixelShader);
    ASSERT_NE(pixelShader, nullptr);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(mDevice->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    // A quad over the viewport with a colour of its own at each corner.
    const V corners[4] = {{-1, 1, 0.5f, 0xFFFF0000}, {1, 1, 0.5f, 0xFF00FF00}, {-1, -1, 0.5f, 0xFF0000FF}, {1, -1, 0.5f, 0xFFFFFFFF}};
    const WORD order[6] = {0, 1, 2, 2, 1, 3};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof corners, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(sizeof order, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, corners, sizeof corners);
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, order, sizeof order);
    ib->Unlock();

    PlainStates();
    const D3DVIEWPORT9 viewport{8, 12, 40, 32, 0, 1};
    mDevice->SetViewport(&viewport);
    mDevice->SetVertexDeclaration(declaration);
    mDevice->SetStreamSource(0, vb, 0, sizeof(V));
    mDevice->SetIndices(ib);
    mDevice->SetVertexShader(vertexShader);
    mDevice->SetPixelShader(pixelShader);
    auto frame = [&] {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        return ReadBack();
    };
    const std::vector<uint32_t> before = frame();
    EXPECT_EQ(Pixel(before, 7, 12), 0u); // left of the viewport: neither cleared nor drawn
    EXPECT_TRUE(ColorNear(Pixel(before, 8, 12), 0xFFFF0000u, 24));
    EXPECT_TRUE(ColorNear(Pixel(before, 47, 43), 0xFFFFFFFFu, 24));

    ASSERT_GT(GpuWarmUpStep(mDevice, 0), 0u);
    unsigned steps = 0;
    while (GpuWarmUpStep(mDevice, 1000) > 0)
        ASSERT_LT(++steps, 10u);
    EXPECT_EQ(frame(), before);

    mDevice->SetVertexShader(nullptr);
    mDevice->SetPixelShader(nullptr);
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    mDevice->SetIndices(nullptr);
    mDevice->SetVertexDeclaration(nullptr);
    vb->Release();
    ib->Release();
    declaration->Release();
    vertexShader->Release();
    pixelShader->Release();
}

// An environment variable set for a scope; what it was comes back at the scope's end.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : mName(name)
    {
        const char* const was = std::getenv(name);
        mHad = was != nullptr;
        mWas = was ? was : "";
        setenv(name, value, 1);
    }
    ~ScopedSetting() { mHad ? setenv(mName, mWas.c_str(), 1) : unsetenv(mName); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    const char* mName;
    bool mHad = false;
    std::string mWas;
};

// Selects warm-up rows as with Mesa's on-disk cache on, so that the device starts helpers. The
// device reads the setting when it starts them (Mesa reads it once, at the process's first
// context: with its cache off the helpers still run, they only fill no cache).
void SelectWarmUpWithTheCacheOn(IDirect3DDevice9* device, const char* const* users, unsigned count)
{
    const ScopedSetting cacheOn("MESA_SHADER_CACHE_DISABLE", "false");
    GpuSelectWarmUp(device, users, count);
}

// With Mesa's on-disk cache on, the selection starts helpers that draw the selected rows first
// on contexts of their own; the device then draws every row itself after them (the driver finds
// their code in its cache), and what it draws afterwards is what it drew before.
TEST_F(GlFixedFunction, WarmUpHelpersDrawTheRowsFirstAndTheFrameStaysAsItWas)
{
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    const V quad[4] = {{-1, 1, 0.5f, 0xFFFF0000}, {1, 1, 0.5f, 0xFF00FF00}, {-1, -1, 0.5f, 0xFF0000FF}, {1, -1, 0.5f, 0xFFFFFFFF}};
    PlainStates();
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    auto frame = [&] {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        return ReadBack();
    };
    const std::vector<uint32_t> before = frame();

    const char* const users[] = {"brel.renderimage", "brel.rendergrid"};
    SelectWarmUpWithTheCacheOn(mDevice, users, 2);
    EXPECT_GT(GpuGetCounters(mDevice).WarmUpHelpers, 0u);
    GpuFinishWarmUpHelpers(mDevice);
    const unsigned rows = GpuWarmUpStep(mDevice, 0);
    EXPECT_GT(rows, 10u);
    unsigned steps = 0;
    while (GpuWarmUpStep(mDevice, 1000) > 0)
        ASSERT_LT(++steps, 10u);
    // None of these rows needs an effect's pixel shader: a helper drew each of them first.
    EXPECT_EQ(GpuGetCounters(mDevice).WarmUpRowsAfterHelpers, rows);
    EXPECT_EQ(frame(), before);
}

// A helper left with only rows that wait for an effect's pixel shader ends once the device is
// lost while loading: the device drops its queue then, so that shader will not come.
TEST_F(GlFixedFunction, WarmUpHelpersWaitingForAShaderEndWhenTheDeviceIsLost)
{
    // The blur effect's rows include one drawn with its pixel shader, which is never made here.
    const char* const users[] = {"brel.renderblurimage"};
    SelectWarmUpWithTheCacheOn(mDevice, users, 1);
    ASSERT_GT(GpuGetCounters(mDevice).WarmUpHelpers, 0u);

    GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(GpuWarmUpStep(mDevice, 1000), 0u);
    // The helpers finish the rows they can draw and end on their own (waited for by count, with
    // a cap far above a row's compile time).
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (GpuGetCounters(mDevice).WarmUpHelpersRunning > 0 && std::chrono::steady_clock::now() < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GpuGetCounters(mDevice).WarmUpHelpersRunning, 0u);

    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(mDevice->Reset(&pp), D3D_OK);
}

TEST_F(GlFixedFunction, AutoMipRenderTargetIsSampledAtAQuarterOfItsSize)
{
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(64, 64, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                     D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    EXPECT_EQ(target->GetLevelCount(), 1u);
    EXPECT_EQ(target->GetAutoGenFilterType(), D3DTEXF_LINEAR);
    EXPECT_EQ(target->SetAutoGenFilterType(D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(target->SetAutoGenFilterType(D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(target->GetAutoGenFilterType(), D3DTEXF_POINT);
    IDirect3DSurface9 *level = nullptr, *back = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    mDevice->GetRenderTarget(0, &back);
    PlainStates();
    mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    mDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    for (D3DCOLOR color : {0xFF20C040u, 0xFFC08010u}) {
        // Drawn into (a clear, then a quad over it), then sampled by a 16 x 16 quad: level 2.
        mDevice->SetRenderTarget(0, level);
        mDevice->SetTexture(0, nullptr);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
        DrawFullQuad(color);
        mDevice->SetRenderTarget(0, back);
        mDevice->SetTexture(0, target);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
        const auto pixels = ReadBack();
        EXPECT_TRUE(ColorNear(Pixel(pixels, 8, 8), color, 1));
        EXPECT_EQ(Pixel(pixels, 40, 40), 0xFF000000u);
    }
    mDevice->SetTexture(0, nullptr);
    level->Release();
    back->Release();
    target->Release();
}

TEST_F(GlFixedFunction, PointSpritesCoverTheirSizeAndSpanTheTexture)
{
    // A 2 x 2 texture: red, green on top; blue, white below.
    IDirect3DTexture9* texture = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 0.5f, 20.0f);
    mDevice->SetTransform(D3DTS_WORLD, &identity);
    mDevice->SetTransform(D3DTS_VIEW, &identity);
    mDevice->SetTransform(D3DTS_PROJECTION, &projection);
    PlainStates();
    mDevice->SetTexture(0, texture);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    struct P {
        float x, y, z;
    };
    struct PS {
        float x, y, z, size;
    };
    const P point{0, 0, 2};
    // The width in pixels of the sprite's row through the centre.
    auto drawnWidth = [&](const std::vector<uint32_t>& pixels) {
        unsigned count = 0;
        for (UINT x = 0; x < Width; ++x)
            count += Pixel(pixels, x, 32) != 0xFF000000u;
        return count;
    };
    const struct {
        const char* name;
        float size, a, b, c, max;
        bool scale, perVertex;
        float pixels;
    } cases[] = {
        {"scaled: 64 x 0.5 x sqrt(1 / (C d^2)) at d = 2", 0.5f, 0, 0, 1, 64, true, false, 16},
        {"scaled: 64 x 0.25 x sqrt(1 / A) with A = 1/4", 0.25f, 0.25f, 0, 0, 64, true, false, 32},
        {"clamped to POINTSIZE_MAX", 16, 1, 0, 0, 6, false, false, 6},
        {"size in pixels", 16, 1, 0, 0, 64, false, false, 16},
        {"size from the vertex", 1, 1, 0, 0, 64, false, true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDevice->SetRenderState(D3DRS_POINTSIZE, FloatBits(c.size));
        mDevice->SetRenderState(D3DRS_POINTSCALEENABLE, c.scale);
        mDevice->SetRenderState(D3DRS_POINTSCALE_A, FloatBits(c.a));
        mDevice->SetRenderState(D3DRS_POINTSCALE_B, FloatBits(c.b));
        mDevice->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(c.c));
        mDevice->SetRenderState(D3DRS_POINTSIZE_MAX, FloatBits(c.max));
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        if (c.perVertex) {
            const PS sized{0, 0, 2, 12};
            mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_PSIZE);
            ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &sized, sizeof sized), D3D_OK);
        } else {
            mDevice->SetFVF(D3DFVF_XYZ);
            ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point), D3D_OK);
        }
        const auto pixels = ReadBack();
        EXPECT_NEAR(float(drawnWidth(pixels)), c.pixels, 1.0f);
        if (c.pixels >= 16) {
            // The sprite spans the texture: (0, 0) at its top-left corner.
            const UINT q = UINT(c.pixels / 4);
            EXPECT_EQ(Pixel(pixels, 32 - q, 32 - q), 0xFFFF0000u);
            EXPECT_EQ(Pixel(pixels, 32 + q, 32 - q), 0xFF00FF00u);
            EXPECT_EQ(Pixel(pixels, 32 - q, 32 + q), 0xFF0000FFu);
            EXPECT_EQ(Pixel(pixels, 32 + q, 32 + q), 0xFFFFFFFFu);
        }
    }
    mDevice->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    mDevice->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(GlFixedFunction, StencilIncrementAndDecrementWrapOrSaturate)
{
    const struct {
        DWORD op, start, result;
    } cases[] = {
        {D3DSTENCILOP_INCR, 255, 0},
        {D3DSTENCILOP_INCRSAT, 255, 255},
        {D3DSTENCILOP_DECR, 0, 255},
        {D3DSTENCILOP_DECRSAT, 0, 0},
        {D3DSTENCILOP_INCR, 7, 8},
        {D3DSTENCILOP_DECRSAT, 7, 6},
    };
    PlainStates();
    mDevice->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    mDevice->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
    for (const auto& c : cases) {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, c.start);
        mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        mDevice->SetRenderState(D3DRS_STENCILPASS, c.op);
        mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        DrawFullQuad(0xFFFFFFFF);
        // Read the stencil back by a pass that draws only where it equals the expected value.
        mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        mDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        mDevice->SetRenderState(D3DRS_STENCILREF, c.result);
        DrawFullQuad(0xFF00FF00);
        EXPECT_EQ(Pixel(ReadBack(), 32, 32), 0xFF00FF00u) << "op " << c.op << " from " << c.start;
    }
    mDevice->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

TEST_F(GlFixedFunction, BumpMatrixCrossTermsMoveTheOtherCoordinate)
{
    // Stage 0 holds one V8U8 texel (du, dv); stage 1 samples a 4 x 1 texture at u = 0.125 + du'
    // where du' = M00 du + M10 dv. Each case lands on another texel.
    IDirect3DTexture9* bump = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
    IDirect3DTexture9* image = MakeTexture(4, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
    const struct {
        signed char du, dv;
        float m00, m01, m10, m11;
        uint32_t color;
    } cases[] = {
        {0, 127, 0, 0, 0.25f, 0, 0xFF00FF00},    // dv through M10 onto u
        {127, 0, 0, 0.25f, 0, 0, 0xFFFF0000},    // du through M01 moves v only
        {-127, 0, -0.5f, 0, 0, 0, 0xFF0000FF},   // a negative du times a negative M00
        {64, 0, 0.5f, 0, 0, 0, 0xFF00FF00},      // du 64/127
    };
    PlainStates();
    mDevice->SetTexture(0, bump);
    mDevice->SetTexture(1, image);
    mDevice->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    for (const auto& c : cases) {
        D3DLOCKED_RECT lr;
        bump->LockRect(0, &lr, nullptr, 0);
        static_cast<signed char*>(lr.pBits)[0] = c.du;
        static_cast<signed char*>(lr.pBits)[1] = c.dv;
        bump->UnlockRect(0);
        mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, FloatBits(c.m00));
        mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, FloatBits(c.m01));
        mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, FloatBits(c.m10));
        mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, FloatBits(c.m11));
        const ScreenVertex quad[4] = {
            {-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0.125f, 0.5f},
            {63.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0.125f, 0.5f},
            {-0.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, 0.125f, 0.5f},
            {63.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, 0.125f, 0.5f},
        };
        mDevice->SetFVF(ScreenFvf);
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
        EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 20, 20), c.color)) << int(c.du) << ", " << int(c.dv);
    }
    mDevice->SetTexture(0, nullptr);
    mDevice->SetTexture(1, nullptr);
    bump->Release();
    image->Release();
}

// Mesa's shader cache in a folder of its own: the files it holds once every context that wrote to
// it is gone (the driver writes them on a thread of its own and finishes when its screen goes,
// which is when the last window of the process closes).
size_t ShaderCacheFiles(const std::string& folder)
{
    size_t files = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        files += it->is_regular_file() ? 1 : 0;
    return files;
}

// A context's first draws and its later ones compile the same vertex code: a new context (a
// warm-up helper) caches what an older one (the show's, which has drawn for a while) then loads.
// Each play draws one textured quad from user memory seven times, from a new address each time, in
// a new device and window of its own; the second play finds all it needs in the first play's cache.
TEST(GlShaderCache, DrawsFromUserMemoryCompileNoNewCodeAfterAContextsFirstDraws)
{
    char pattern[] = "/tmp/kestrivane-test-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // Read when a context is made while no other is open (as here: each play's window is the only one).
    const ScopedSetting cacheFolder("MESA_SHADER_CACHE_DIR", folder.c_str());
    const ScopedSetting cacheOn("MESA_SHADER_CACHE_DISABLE", "false");
    GpuSetDeviceKind(GpuDeviceKind_OpenGL);
    struct V {
        float x, y, z;
        D3DCOLOR c;
        float u, v;
    };
    auto play = [] {
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.Windowed = TRUE;
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        device->SetTexture(0, texture);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        std::vector<V> vertices;
        for (unsigned copy = 0; copy < 7; ++copy)
            for (const V& v : {V{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, V{1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                               V{-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}, V{1, -1, 0.5f, 0xFFFFFFFF, 1, 1}})
                vertices.push_back(v);
        for (unsigned copy = 0; copy < 7; ++copy)
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &vertices[copy * 4], sizeof(V)), D3D_OK);
        texture->Release();
        EXPECT_EQ(device->Release(), 0u);
        d3d->Release();
    };
    play();
    const size_t first = ShaderCacheFiles(folder);
    play();
    const size_t second = ShaderCacheFiles(folder);
    std::filesystem::remove_all(folder);
    EXPECT_GT(first, 0u) << "Mesa takes its cache settings when a context is made while no other is open";
    EXPECT_EQ(second, first);
}

} // namespace
} // namespace Kestrivane::Platform::Test
