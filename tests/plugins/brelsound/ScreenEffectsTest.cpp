// The screen effects on llvmpipe: clearing by "clearop" and to "zvalue", fading by blend mode,
// and drawing nested effects into a screen, checked by pixels of a 64 x 64 frame.
#include "plugins/brel/ImageDrawing.h"
#include "plugins/brel/ScreenEffects.h"
#include "tests/plugins/brel/BrelTestSupport.h"

#include <gtest/gtest.h>

namespace Kestrivane::BrelFx::Test {
namespace {

using ScreenEffects = BrelRenderTest;

TEST_F(ScreenEffects, ClearOpClearsOnlyTheNamedBuffers) {
    ClearScreen clear;
    Set(clear, "color", "1,0,0,1");
    // The default 7 and 3 clear the colour, 0 nothing.
    EXPECT_TRUE(RgbNear(At(Frame({&clear}, Argb(0, 0, 255)), 10, 10), Argb(255, 0, 0))) << "default 7";
    Set(clear, "clearop", "0");
    EXPECT_TRUE(RgbNear(At(Frame({&clear}, Argb(0, 0, 255)), 10, 10), Argb(0, 0, 255))) << "0";
    Set(clear, "clearop", "3");
    EXPECT_TRUE(RgbNear(At(Frame({&clear}, Argb(0, 0, 255)), 10, 10), Argb(255, 0, 0))) << "3";

    // The stencil: 4 sets it to "stencilvalue"; 3 leaves it, 7 clears it. A fade drawn where the
    // stencil holds 5 shows which.
    ClearScreen stencil;
    Set(stencil, "clearop", "4");
    Set(stencil, "stencilvalue", "5");
    FadeScreen green;
    Set(green, "color", "0,1,0,1");
    Set(green, "blendmode", "0");
    for (const char* op : {"3", "7"}) {
        Set(clear, "clearop", op);
        mDevice->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        mDevice->SetRenderState(D3DRS_STENCILREF, 5);
        mDevice->SetRenderState(D3DRS_STENCILMASK, 0xFF);
        const auto pixels = Frame({&stencil, &clear, &green});
        mDevice->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        const uint32_t expected = op[0] == '3' ? Argb(0, 255, 0) : Argb(255, 0, 0);
        EXPECT_TRUE(RgbNear(At(pixels, 32, 32), expected)) << "clearop " << op;
    }
}

// "brel.clearscreen" on a frame whose depth is all 0: a quad at depth 0.5 behind a less-than test
// shows only where the effect cleared the depth to a larger "zvalue"; a clear without the colour
// flag keeps the picture. Rows: "clearop", "zvalue", the corner's colour, the centre's colour.
TEST_F(ScreenEffects, ClearOpClearsTheDepthToZValueWithOrWithoutTheColour) {
    const uint32_t red = Argb(255, 0, 0), green = Argb(0, 255, 0), blue = Argb(0, 0, 255);
    const struct {
        const char* op;
        const char* z;
        uint32_t corner, centre;
    } cases[] = {
        {"2", "1", red, green}, {"2", "0.25", red, red},     {"3", "0.25", blue, blue},
        {"1", "1", blue, blue}, {"7", "1", blue, green}, {"7", "0.75", blue, green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.z);
        ClearScreen clear;
        Set(clear, "color", "0,0,1,1");
        Set(clear, "clearop", c.op);
        Set(clear, "zvalue", c.z);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, red, 0.0f, 0);
        mDevice->BeginScene();
        clear.Eval(0, 0);
        clear.BeginFrame(0, 0);
        clear.EndFrame(0, 0);
        struct Vertex {
            float x, y, z, rhw;
            D3DCOLOR color;
        };
        const Vertex quad[4] = {
            {16, 16, 0.5f, 1, green}, {48, 16, 0.5f, 1, green}, {48, 48, 0.5f, 1, green}, {16, 48, 0.5f, 1, green}};
        mDevice->SetTexture(0, nullptr);
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        SetQuadRenderStates(mDevice);
        mDevice->SetRenderState(D3DRS_ZENABLE, TRUE);
        mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        mDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        mDevice->SetPixelShader(nullptr);
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex));
        mDevice->EndScene();
        const auto pixels = ReadBack();
        EXPECT_TRUE(RgbNear(At(pixels, 4, 4), c.corner));
        EXPECT_TRUE(RgbNear(At(pixels, 32, 32), c.centre));
    }
}

TEST_F(ScreenEffects, FadeBlendsTheColourOverTheWholeFrame) {
    const struct {
        const char* color;
        const char* blendmode;
        uint32_t background, expected;
    } cases[] = {
        {"0,0,0,0.5", "4", Argb(200, 200, 200), Argb(100, 100, 100)}, // halves the brightness
        {"0.2,0.4,0.6,0.5", "9", Argb(200, 200, 200), Argb(51, 102, 153)}, // unknown mode: opaque
        {"0.2,0.4,0.6,0.5", "-1", Argb(200, 200, 200), Argb(51, 102, 153)},
        {"0.2,0.2,0.2,1", "1", Argb(100, 0, 0), Argb(151, 51, 51)},     // additive
        {"1,0,0,0.5", "6", Argb(0, 100, 0), Argb(128, 100, 0)},         // additive by alpha
        {"0.2,0.2,0.2,1", "7", Argb(100, 200, 0), Argb(49, 149, 0)},    // destination minus source
        // Mode 6 adds also after mode 7 subtracted: every mode that blends sets the operation.
        {"1,0,0,0.5", "6", Argb(100, 100, 0), Argb(228, 100, 0)},
        {"0.5,0.5,0.5,1", "3", Argb(200, 100, 0), Argb(100, 50, 0)},    // darken by 1 - source
    };
    // The cases run in this order on one device: each sees the states the one before left.
    for (const auto& c : cases) {
        FadeScreen fade;
        Set(fade, "color", c.color);
        Set(fade, "blendmode", c.blendmode);
        const auto pixels = Frame({&fade}, c.background);
        for (auto [x, y] : {std::pair{0u, 1u}, {63u, 1u}, {32u, 32u}, {0u, 63u}, {63u, 63u}})
            EXPECT_TRUE(RgbNear(At(pixels, x, y), c.expected)) << c.color << " mode " << c.blendmode << " at " << x << "," << y;
    }
}

TEST_F(ScreenEffects, SetScreenRedirectsNestedDrawingIntoTheScreen) {
    // A 256 x 256 screen as resource 3.
    auto* screen = new CreateScreen;
    screen->GetProperties()->FindProperty("width")->SetValues("256");
    screen->GetProperties()->FindProperty("height")->SetValues("256");
    ASSERT_TRUE(screen->Import());
    screen->SetResourceId(3);
    mResources.AddResource(screen);
    auto* data = static_cast<ImageResource*>(screen->GetResourceData());
    ASSERT_NE(data, nullptr);

    SetScreen redirect;
    Set(redirect, "screen", "3");
    auto* inside = new ClearScreen;
    Set(*inside, "color", "0,1,0,1");
    inside->GetTimeSegment()->SetEnd(10);
    redirect.AddEffect(inside);
    IDirect3DSurface9* before = nullptr;
    mDevice->GetRenderTarget(0, &before);
    const auto pixels = Frame({&redirect}, Argb(0, 0, 255));
    // The frame is untouched, the screen is green, and the frame's target is back in place.
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Argb(0, 0, 255)));
    IDirect3DSurface9* after = nullptr;
    mDevice->GetRenderTarget(0, &after);
    EXPECT_EQ(after, before);
    after->Release();
    before->Release();
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(256, 256, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->GetRenderTargetData(data->GetRenderTargetSurface(), copy), D3D_OK);
    D3DLOCKED_RECT locked;
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    const uint32_t texel = static_cast<const uint32_t*>(locked.pBits)[128 * (locked.Pitch / 4) + 128];
    copy->UnlockRect();
    copy->Release();
    EXPECT_TRUE(RgbNear(texel, Argb(0, 255, 0)));

    // Without a screen it only runs the nested effects, into the frame.
    SetScreen none;
    auto* plain = new ClearScreen;
    Set(*plain, "color", "1,1,0,1");
    none.AddEffect(plain);
    EXPECT_TRUE(RgbNear(At(Frame({&none}, Argb(0, 0, 255)), 32, 32), Argb(255, 255, 0)));
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
