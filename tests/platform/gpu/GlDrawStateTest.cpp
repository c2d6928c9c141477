// A draw after a draw on the OpenGL device: the device keeps what the last draw set up (the
// vertex arrays, the textures' uploads, the camera's uniforms) while nothing it depends on
// changed, so each state that one of them depends on is changed here alone between two draws,
// and the second draw must show it. Read back from the 64 x 64 target.
#include "platform/gpu/D3dxMath.h"
#include "tests/platform/gpu/GpuTestDevice.h"

#include <functional>

namespace Kestrivane::Platform::Test {
namespace {

using GlDrawState = GpuDeviceTest;

// Clip-space vertices (the identity transforms of a reset device) with two coordinate sets: set 0
// reads the left texel of a 2 x 1 texture, set 1 the right one.
struct StateVertex {
    float x, y, z;
    D3DCOLOR color;
    float u0, v0, u1, v1;
};
constexpr DWORD StateFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
constexpr UINT Stride = sizeof(StateVertex);

// A strip over the whole target, or with indices {0, 1, 2, 2, 1, 3} a list.
void Quad(StateVertex* out, D3DCOLOR color)
{
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i)
        out[i] = StateVertex{corners[i][0], corners[i][1], 0.5f, color, 0.25f, 0.5f, 0.75f, 0.5f};
}


void WriteTexels(IDirect3DTexture9* texture, uint32_t left, uint32_t right)
{
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    const uint32_t texels[2] = {left, right};
    std::memcpy(lr.pBits, texels, sizeof texels);
    texture->UnlockRect(0);
}

constexpr uint32_t Black = 0xFF000000, Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF;
constexpr uint32_t Yellow = 0xFFFFFF00, Cyan = 0xFF00FFFF, Magenta = 0xFFFF00FF;

// What every case draws from: a managed buffer with a red quad (vertices 0 ... 3) and a green one
// (4 ... 7), another with a blue quad, indices for the first quad; and the objects a case makes.
struct Scene {
    IDirect3DVertexBuffer9* Vertices = nullptr;
    IDirect3DVertexBuffer9* Other = nullptr;
    IDirect3DIndexBuffer9* Indices = nullptr;
    bool Indexed = false;
    IDirect3DTexture9* Texture = nullptr;
    IDirect3DVertexBuffer9* Dynamic = nullptr;
    IDirect3DVertexDeclaration9* Declaration = nullptr;
};

struct Case {
    const char* Name;
    std::function<void(IDirect3DDevice9*, Scene&)> Before; // before the first draw (may be empty)
    std::function<void(IDirect3DDevice9*, Scene&)> Change; // the one change before the second
    uint32_t First, Second; // at pixel (4, 32), near the left edge
};

// Rows 1-6: the vertex input (stream buffer, offset and stride, FVF, declaration, vertex
// shader); 7-10: bytes written between the draws (vertex buffer, static and dynamic, a buffer
// made anew in place of a released one, indices); 11-13: the coordinate set, textures written on
// stages 0 and 1; 14-18: the matrices and the viewport, also a projection set while shaders drew;
// 19: a reset in between (it unbinds every texture, so the draws after it look at none).
TEST_F(GlDrawState, EachStateChangedAloneBetweenTwoDrawsReachesTheSecond)
{
    using Device = IDirect3DDevice9*;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // The vertices as given; the pixel shader swaps red and blue.
    MakeShaderPair(mDevice, PassThroughVertexShader,
                   "float4 Main(float4 c : COLOR0) : COLOR { return c.bgra; }", &vs, &ps);
    ASSERT_NE(vs, nullptr);
    D3DXMATRIX half;
    D3DXMatrixScaling(&half, 0.5f, 0.5f, 1.0f); // the quad covers pixels 16 ... 47 only
    auto texture = [&](Scene& s, uint32_t left, uint32_t right) {
        s.Texture = MakeTexture(2, 1, {left, right});
        return s.Texture;
    };
    auto sampleStage0 = [&](Device d, Scene& s) {
        d->SetTexture(0, texture(s, Yellow, Cyan));
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    };
    const Case cases[] = {
        {"stream buffer", nullptr, [](Device d, Scene& s) { d->SetStreamSource(0, s.Other, 0, Stride); }, Red, Blue},
        {"stream offset", nullptr, [](Device d, Scene& s) { d->SetStreamSource(0, s.Vertices, 4 * Stride, Stride); },
         Red, Green},
        // Every other vertex: two corners twice, nothing covered.
        {"stream stride", nullptr, [](Device d, Scene& s) { d->SetStreamSource(0, s.Vertices, 0, 2 * Stride); }, Red,
         Black},
        {"FVF", nullptr, [](Device d, Scene&) { d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX2); }, Red, White},
        {"declaration", nullptr,
         [](Device d, Scene& s) {
             const D3DVERTEXELEMENT9 elements[] = {
                 {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
             ASSERT_EQ(d->CreateVertexDeclaration(elements, &s.Declaration), D3D_OK);
             d->SetVertexDeclaration(s.Declaration);
         },
         Red, White},
        {"vertex shader",
         nullptr,
         [&](Device d, Scene&) {
             d->SetVertexShader(vs);
             d->SetPixelShader(ps);
         },
         Red, Blue},
        {"vertex buffer written", nullptr,
         [](Device, Scene& s) {
             StateVertex green[4];
             Quad(green, Green);
             WriteBuffer(s.Vertices, green, sizeof green);
         },
         Red, Green},
        {"dynamic buffer written with DISCARD",
         [](Device d, Scene& s) {
             ASSERT_EQ(d->CreateVertexBuffer(4 * Stride, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, StateFvf, D3DPOOL_DEFAULT,
                                             &s.Dynamic, nullptr),
                       D3D_OK);
             StateVertex red[4];
             Quad(red, Red);
             WriteBuffer(s.Dynamic, red, sizeof red, D3DLOCK_DISCARD);
             d->SetStreamSource(0, s.Dynamic, 0, Stride);
         },
         [](Device, Scene& s) {
             StateVertex green[4];
             Quad(green, Green);
             WriteBuffer(s.Dynamic, green, sizeof green, D3DLOCK_DISCARD);
         },
         Red, Green},
        // The first buffer goes; the next one made may take its GL name and its memory.
        {"buffer made anew", nullptr,
         [](Device d, Scene& s) {
             d->SetStreamSource(0, nullptr, 0, 0);
             s.Vertices->Release();
             s.Vertices = nullptr;
             ASSERT_EQ(d->CreateVertexBuffer(8 * Stride, 0, StateFvf, D3DPOOL_MANAGED, &s.Vertices, nullptr), D3D_OK);
             StateVertex green[4];
             Quad(green, Green);
             WriteBuffer(s.Vertices, green, sizeof green);
             d->SetStreamSource(0, s.Vertices, 0, Stride);
         },
         Red, Green},
        {"indices written", [](Device, Scene& s) { s.Indexed = true; },
         [](Device, Scene& s) {
             const uint16_t second[6] = {4, 5, 6, 6, 5, 7};
             WriteBuffer(s.Indices, second, sizeof second);
         },
         Red, Green},
        {"coordinate set", sampleStage0,
         [](Device d, Scene&) { d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1); }, Yellow, Cyan},
        {"texture written on stage 0", sampleStage0,
         [](Device, Scene& s) { WriteTexels(s.Texture, Magenta, Magenta); },
         Yellow, Magenta},
        // Stage 1 reads its own set (1: the right texel).
        {"texture written on stage 1",
         [&](Device d, Scene& s) {
             d->SetTexture(1, texture(s, Yellow, Cyan));
             d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
             d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
         },
         [](Device, Scene& s) { WriteTexels(s.Texture, Magenta, Magenta); },
         Cyan, Magenta},
        {"world", nullptr, [&](Device d, Scene&) { d->SetTransform(D3DTS_WORLD, &half); }, Red, Black},
        {"view", nullptr, [&](Device d, Scene&) { d->SetTransform(D3DTS_VIEW, &half); }, Red, Black},
        {"projection", nullptr, [&](Device d, Scene&) { d->SetTransform(D3DTS_PROJECTION, &half); }, Red, Black},
        {"viewport", nullptr,
         [](Device d, Scene&) {
             const D3DVIEWPORT9 right{16, 0, 48, 64, 0, 1};
             d->SetViewport(&right);
         },
         Red, Black},
        // The shaders' draw (cleared away) does not use the projection; the draw after them does.
        {"projection set while shaders drew", nullptr,
         [&](Device d, Scene& s) {
             d->SetVertexShader(vs);
             d->SetPixelShader(ps);
             d->SetTransform(D3DTS_PROJECTION, &half);
             d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
             d->SetVertexShader(nullptr);
             d->SetPixelShader(nullptr);
             d->Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
             (void)s;
         },
         Red, Black},
        {"reset",
         [&](Device d, Scene& s) { d->SetTexture(2, texture(s, Yellow, Cyan)); },
         [this](Device d, Scene& s) {
             D3DPRESENT_PARAMETERS pp = Params();
             ASSERT_EQ(d->Reset(&pp), D3D_OK);
             PlainStates();
             d->SetFVF(StateFvf);
             d->SetStreamSource(0, s.Vertices, 4 * Stride, Stride);
         },
         Red, Green},
    };
    // The pixel read back into a surface made once: a surface made between the draws would mark
    // the stages (its texture is bound to make it) and so set up every draw from scratch.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(Width, Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    auto probe = [&] {
        IDirect3DSurface9* back = nullptr;
        mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        EXPECT_EQ(mDevice->GetRenderTargetData(back, copy), D3D_OK);
        back->Release();
        D3DLOCKED_RECT lr;
        copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        uint32_t pixel;
        std::memcpy(&pixel, static_cast<const BYTE*>(lr.pBits) + 32 * lr.Pitch + 4 * sizeof pixel, sizeof pixel);
        copy->UnlockRect();
        return pixel;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
        Scene s;
        StateVertex vertices[8];
        Quad(vertices, Red);
        Quad(vertices + 4, Green);
        ASSERT_EQ(mDevice->CreateVertexBuffer(sizeof vertices, 0, StateFvf, D3DPOOL_MANAGED, &s.Vertices, nullptr), D3D_OK);
        WriteBuffer(s.Vertices, vertices, sizeof vertices);
        Quad(vertices, Blue);
        ASSERT_EQ(mDevice->CreateVertexBuffer(4 * Stride, 0, StateFvf, D3DPOOL_MANAGED, &s.Other, nullptr), D3D_OK);
        WriteBuffer(s.Other, vertices, 4 * Stride);
        const uint16_t first[6] = {0, 1, 2, 2, 1, 3};
        ASSERT_EQ(mDevice->CreateIndexBuffer(sizeof first, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &s.Indices, nullptr), D3D_OK);
        WriteBuffer(s.Indices, first, sizeof first);
        PlainStates();
        mDevice->SetFVF(StateFvf);
        mDevice->SetStreamSource(0, s.Vertices, 0, Stride);
        mDevice->SetIndices(s.Indices);
        if (c.Before)
            c.Before(mDevice, s);
        auto draw = [&] {
            mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
            const HRESULT hr = s.Indexed ? mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 0, 2)
                                         : mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            EXPECT_EQ(hr, D3D_OK);
            return probe();
        };
        EXPECT_TRUE(ColorNear(draw(), c.First, 1)) << "first draw";
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        c.Change(mDevice, s);
        EXPECT_TRUE(ColorNear(draw(), c.Second, 1)) << "second draw";
        // Once more in the same state: what the second draw set up stays right.
        EXPECT_TRUE(ColorNear(draw(), c.Second, 1)) << "third draw";
        mDevice->SetStreamSource(0, nullptr, 0, 0);
        mDevice->SetIndices(nullptr);
        mDevice->SetVertexDeclaration(nullptr);
        mDevice->SetVertexShader(nullptr);
        mDevice->SetPixelShader(nullptr);
        for (DWORD stage = 0; stage < 3; ++stage)
            mDevice->SetTexture(stage, nullptr);
        auto release = [](auto* object) {
            if (object)
                object->Release();
        };
        release(s.Vertices);
        release(s.Other);
        release(s.Indices);
        release(s.Texture);
        release(s.Dynamic);
        release(s.Declaration);
    }
    copy->Release();
    vs->Release();
    ps->Release();
}

// The projection that the fixed-function program gets holds the half-pixel shift of the
// viewport's size, so a new viewport size alone must reach it. In a 32-pixel viewport an edge at
// x = 10.15 covers pixel 10 (Direct3D's pixel centres sit on whole numbers); with the shift of the
// 64-pixel viewport before it, a quarter pixel short, it would not.
TEST_F(GlDrawState, AViewportOfAnotherSizeMovesTheNextDrawsPixelCentres)
{
    struct V {
        float x, y, z;
        D3DCOLOR color;
    };
    const float edge = 10.15f / 16 - 1;
    const V quad[4] = {{-1, 1, 0.5f, White}, {edge, 1, 0.5f, White}, {-1, -1, 0.5f, White}, {edge, -1, 0.5f, White}};
    PlainStates();
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    const D3DVIEWPORT9 left{0, 0, 32, 64, 0, 1};
    ASSERT_EQ(mDevice->SetViewport(&left), D3D_OK);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 10, 32), White);
    EXPECT_EQ(Pixel(pixels, 11, 32), Black);
}

} // namespace
} // namespace Kestrivane::Platform::Test
