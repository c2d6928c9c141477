// Real frames on the OpenGL device (Mesa llvmpipe, offscreen): read back and compared with a
// tolerance against values worked out from Direct3D's documented rules.
#include "tests/platform/gpu/GpuTestDevice.h"

namespace Kestrivane::Platform::Test {
namespace {

using GlDevice = GpuDeviceTest;

TEST_F(GlDevice, ClearFillsTheViewportWithinTheScissorAndIgnoresWriteMasks)
{
    mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0); // a clear writes anyway
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    D3DVIEWPORT9 vp{8, 16, 10, 4, 0, 1};
    ASSERT_EQ(mDevice->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 0, 0), 0xFF102030u);
    EXPECT_EQ(Pixel(pixels, 8, 16), 0xFFFF0000u);   // top-left of the viewport
    EXPECT_EQ(Pixel(pixels, 17, 19), 0xFFFF0000u);  // bottom-right of the viewport
    EXPECT_EQ(Pixel(pixels, 18, 19), 0xFF102030u);
    EXPECT_EQ(Pixel(pixels, 8, 20), 0xFF102030u);

    // With the scissor test on, the clear keeps to the scissor rectangle inside the viewport;
    // with it off, the rectangle does not matter.
    const RECT scissor{12, 0, 40, 18};
    ASSERT_EQ(mDevice->SetScissorRect(&scissor), D3D_OK);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    mDevice->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    const D3DRECT rect{0, 0, 14, 64};
    ASSERT_EQ(mDevice->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    const auto scissored = ReadBack();
    EXPECT_EQ(Pixel(scissored, 8, 16), 0xFF00FF00u);  // viewport, left of the scissor
    EXPECT_EQ(Pixel(scissored, 12, 16), 0xFFFFFFFFu); // both rectangles and the scissor
    EXPECT_EQ(Pixel(scissored, 14, 16), 0xFF0000FFu); // right of the clear's rectangle
    EXPECT_EQ(Pixel(scissored, 17, 17), 0xFF0000FFu);
    EXPECT_EQ(Pixel(scissored, 17, 18), 0xFF00FF00u); // below the scissor, inside the viewport
    EXPECT_EQ(Pixel(scissored, 20, 16), 0xFF102030u); // outside the viewport
}

TEST_F(GlDevice, ScreenQuadCoversWholePixelsWithTopLeftOrigin)
{
    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    mDevice->BeginScene();
    // Pixel centres sit on integer coordinates: edges at -0.5 and 15.5 cover pixels 0 ... 15.
    DrawQuad(-0.5f, -0.5f, 15.5f, 7.5f, 0xFF00FF00);
    mDevice->EndScene();
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 15, 7), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 16, 7), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 15, 8), 0xFF000000u);
}

TEST_F(GlDevice, QuadOnIntegerEdgesFollowsTheTopLeftRule)
{
    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    mDevice->BeginScene();
    // Edges through pixel centres: the top and left edges include row 0 and column 0, the right
    // and bottom edges leave out column 16 and row 8.
    DrawQuad(0.0f, 0.0f, 16.0f, 8.0f, 0xFF00FF00);
    mDevice->EndScene();
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 15, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 0, 7), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 15, 7), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 16, 7), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 15, 8), 0xFF000000u);
}

TEST_F(GlDevice, CullModeCountsWindingOnScreen)
{
    PlainStates();
    // Rows: cull mode, whether the clockwise triangle shows, whether the counter-clockwise one shows.
    const struct {
        DWORD cull;
        bool clockwise, counterClockwise;
    } cases[] = {
        {D3DCULL_CCW, true, false},
        {D3DCULL_CW, false, true},
        {D3DCULL_NONE, true, true},
    };
    for (const auto& c : cases) {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->SetRenderState(D3DRS_CULLMODE, c.cull);
        mDevice->SetFVF(ScreenFvf);
        // Clockwise on screen (y down): left half; counter-clockwise: right half.
        const ScreenVertex cw[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {30, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {0, 60, 0.5f, 1, 0xFFFF0000, 0, 0}};
        const ScreenVertex ccw[3] = {{34, 0, 0.5f, 1, 0xFF0000FF, 0, 0}, {34, 60, 0.5f, 1, 0xFF0000FF, 0, 0}, {63, 0, 0.5f, 1, 0xFF0000FF, 0, 0}};
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(ScreenVertex));
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(ScreenVertex));
        const auto pixels = ReadBack();
        EXPECT_EQ(Pixel(pixels, 5, 5) == 0xFFFF0000u, c.clockwise) << "cull " << c.cull;
        EXPECT_EQ(Pixel(pixels, 38, 5) == 0xFF0000FFu, c.counterClockwise) << "cull " << c.cull;
    }
}

} // namespace
} // namespace Kestrivane::Platform::Test

namespace Kestrivane::Platform::Test {
namespace {

using GlDevice = GpuDeviceTest;

float Channel(uint32_t c, int shift)
{
    return float((c >> shift) & 0xff) / 255.0f;
}

uint32_t Pack(const float rgba[4])
{
    auto q = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return (q(rgba[3]) << 24) | (q(rgba[0]) << 16) | (q(rgba[1]) << 8) | q(rgba[2]);
}

// Direct3D's colour operations (the reference's documented formulas), per channel, with
// argument 1 = texture and argument 2 = diffuse.
float StageOp(DWORD op, float a1, float a2, float textureAlpha, float diffuseAlpha, float factorAlpha, float a1Alpha)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return 2 * a1 * a2;
    case D3DTOP_MODULATE4X: return 4 * a1 * a2;
    case D3DTOP_ADD: return a1 + a2;
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5f;
    case D3DTOP_ADDSIGNED2X: return 2 * (a1 + a2 - 0.5f);
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * diffuseAlpha + a2 * (1 - diffuseAlpha);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * textureAlpha + a2 * (1 - textureAlpha);
    case D3DTOP_BLENDFACTORALPHA: return a1 * factorAlpha + a2 * (1 - factorAlpha);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * diffuseAlpha + a2 * (1 - diffuseAlpha); // current = diffuse at stage 0
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - textureAlpha);
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + a1Alpha * a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 * a2 + a1Alpha;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - a1Alpha) * a2 + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a1) * a2 + a1Alpha;
    default: return 0;
    }
}

TEST_F(GlDevice, EachTextureStageColourOperationMatchesItsFormula)
{
    const uint32_t texel = 0x80C04020, diffuse = 0x406090F0, factor = 0xA03070B0;
    IDirect3DTexture9* texture = MakeTexture(1, 1, {texel});
    PlainStates();
    mDevice->SetTexture(0, texture);
    mDevice->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    const DWORD ops[] = {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_MODULATE4X,
                         D3DTOP_ADD, D3DTOP_ADDSIGNED, D3DTOP_ADDSIGNED2X, D3DTOP_SUBTRACT, D3DTOP_ADDSMOOTH,
                         D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDTEXTUREALPHA, D3DTOP_BLENDFACTORALPHA,
                         D3DTOP_BLENDCURRENTALPHA, D3DTOP_BLENDTEXTUREALPHAPM, D3DTOP_MODULATEALPHA_ADDCOLOR,
                         D3DTOP_MODULATECOLOR_ADDALPHA, D3DTOP_MODULATEINVALPHA_ADDCOLOR,
                         D3DTOP_MODULATEINVCOLOR_ADDALPHA};
    for (DWORD op : ops) {
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, op);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawFullQuad(diffuse);
        const auto pixels = ReadBack();
        float expected[4];
        const int shifts[3] = {16, 8, 0};
        for (int i = 0; i < 3; ++i)
            expected[i] = StageOp(op, Channel(texel, shifts[i]), Channel(diffuse, shifts[i]), Channel(texel, 24),
                                  Channel(diffuse, 24), Channel(factor, 24), Channel(texel, 24));
        expected[3] = Channel(diffuse, 24);
        EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 10), Pack(expected), 4)) << "colour operation " << op;
    }
    mDevice->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(GlDevice, DotProduct3GoesToAllChannels)
{
    // (0.75, 0.5, 0.25) . (1, 0.5, 0.5) in signed form: 4 * (0.25 * 0.5 + 0 + -0.25 * 0) = 0.5.
    IDirect3DTexture9* texture = MakeTexture(1, 1, {0xFFBF8040});
    PlainStates();
    mDevice->SetTexture(0, texture);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    DrawFullQuad(0xFFFF8080);
    EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 3, 3), 0x80808080, 4));
    mDevice->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(GlDevice, TwoStagesChainThroughCurrentAndStopAtTheFirstDisabledStage)
{
    IDirect3DTexture9* red = MakeTexture(1, 1, {0xFFFF0000});
    IDirect3DTexture9* grey = MakeTexture(1, 1, {0xFF808080});
    PlainStates();
    mDevice->SetTexture(0, red);
    mDevice->SetTexture(1, grey);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    mDevice->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    DrawFullQuad(0xFFFFFFFF);
    EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 5, 5), 0xFF800000));
    // Stage 1 disabled: stage 2 would change nothing even if set up.
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    mDevice->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    DrawFullQuad(0xFFFFFFFF);
    EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 5, 5), 0xFFFF0000));
    mDevice->SetTexture(0, nullptr);
    mDevice->SetTexture(1, nullptr);
    red->Release();
    grey->Release();
}

TEST_F(GlDevice, TextureTopRowIsSampledAtVZeroAndTheTranslationSitsInRowThree)
{
    // 2 x 2: red, green / blue, white.
    IDirect3DTexture9* texture = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
    PlainStates();
    mDevice->SetTexture(0, texture);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawFullQuad(0xFFFFFFFF);
    auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 8, 8), 0xFFFF0000u);
    EXPECT_EQ(Pixel(pixels, 56, 8), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 8, 56), 0xFF0000FFu);
    EXPECT_EQ(Pixel(pixels, 56, 56), 0xFFFFFFFFu);
    // A 2D texture transform moves coordinates by its third row: (u, v, 1, 0) * M.
    D3DMATRIX shift;
    D3DXMatrixIdentity(&shift);
    shift._31 = 0.5f;
    mDevice->SetTransform(D3DTS_TEXTURE0, &shift);
    mDevice->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    DrawFullQuad(0xFFFFFFFF);
    pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 8, 8), 0xFF00FF00u);
    EXPECT_EQ(Pixel(pixels, 8, 56), 0xFFFFFFFFu);
    mDevice->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(GlDevice, BlendModesFollowTheBlendEquation)
{
    const uint32_t dest = 0x80406080, source = 0x40C02010;
    const struct {
        DWORD src, dst, op;
    } cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
        {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD},
        {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD}, // the destination factor is implied
        {D3DBLEND_INVSRCCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_ADD},
    };
    PlainStates();
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const auto& c : cases) {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, dest, 1.0f, 0);
        mDevice->SetRenderState(D3DRS_SRCBLEND, c.src);
        mDevice->SetRenderState(D3DRS_DESTBLEND, c.dst);
        mDevice->SetRenderState(D3DRS_BLENDOP, c.op);
        DrawFullQuad(source);
        const int shifts[4] = {16, 8, 0, 24};
        float s[4], d[4], expected[4];
        for (int i = 0; i < 4; ++i) {
            s[i] = Channel(source, shifts[i]);
            d[i] = Channel(dest, shifts[i]);
        }
        auto factor = [&](DWORD blend, int i) {
            switch (blend) {
            case D3DBLEND_ZERO: return 0.0f;
            case D3DBLEND_ONE: return 1.0f;
            case D3DBLEND_SRCCOLOR: return s[i];
            case D3DBLEND_INVSRCCOLOR: return 1 - s[i];
            case D3DBLEND_SRCALPHA:
            case D3DBLEND_BOTHSRCALPHA: return s[3];
            case D3DBLEND_INVSRCALPHA: return 1 - s[3];
            case D3DBLEND_DESTALPHA: return d[3];
            case D3DBLEND_INVDESTALPHA: return 1 - d[3];
            case D3DBLEND_DESTCOLOR: return d[i];
            case D3DBLEND_INVDESTCOLOR: return 1 - d[i];
            default: return 0.0f;
            }
        };
        for (int i = 0; i < 4; ++i) {
            const float fs = factor(c.src, i);
            const float fd = c.src == D3DBLEND_BOTHSRCALPHA ? 1 - s[3] : factor(c.dst, i);
            switch (c.op) {
            case D3DBLENDOP_ADD: expected[i] = s[i] * fs + d[i] * fd; break;
            case D3DBLENDOP_SUBTRACT: expected[i] = s[i] * fs - d[i] * fd; break;
            case D3DBLENDOP_REVSUBTRACT: expected[i] = d[i] * fd - s[i] * fs; break;
            case D3DBLENDOP_MIN: expected[i] = std::min(s[i], d[i]); break;
            default: expected[i] = std::max(s[i], d[i]); break;
            }
        }
        EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 20, 20), Pack(expected), 3))
            << "src " << c.src << " dst " << c.dst << " op " << c.op;
    }
}

TEST_F(GlDevice, AlphaTestAndDepthTestRejectPixels)
{
    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_ALPHAREF, 0x80);
    mDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    DrawQuad(-0.5f, -0.5f, 31.5f, 63.5f, 0x40FF0000); // alpha 0x40: rejected
    DrawQuad(31.5f, -0.5f, 63.5f, 63.5f, 0xC0FF0000); // alpha 0xC0: drawn
    auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 10, 10), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 40, 10), 0xC0FF0000u);
    mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    mDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    DrawFullQuad(0xFFFF0000, 0.2f);
    DrawFullQuad(0xFF00FF00, 0.8f); // behind: LESSEQUAL rejects it
    EXPECT_EQ(Pixel(ReadBack(), 30, 30), 0xFFFF0000u);
    mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    DrawFullQuad(0xFF00FF00, 0.8f);
    EXPECT_EQ(Pixel(ReadBack(), 30, 30), 0xFF00FF00u);
}

TEST_F(GlDevice, StencilMasksTheSecondPass)
{
    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    // Pass 1: mark the left half with 1 (twice INCR gives 2 in the top-left quarter), no colour.
    mDevice->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    mDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawQuad(-0.5f, -0.5f, 31.5f, 63.5f, 0xFFFFFFFF);
    DrawQuad(-0.5f, -0.5f, 31.5f, 31.5f, 0xFFFFFFFF);
    // Pass 2: draw where stencil == 1.
    mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    mDevice->SetRenderState(D3DRS_STENCILREF, 1);
    mDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    DrawFullQuad(0xFFFF0000);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 10, 10), 0xFF000000u); // stencil 2
    EXPECT_EQ(Pixel(pixels, 10, 50), 0xFFFF0000u); // stencil 1
    EXPECT_EQ(Pixel(pixels, 50, 50), 0xFF000000u); // stencil 0
}

TEST_F(GlDevice, RenderTargetIsDrawnIntoThenSampled)
{
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* back = nullptr;
    target->GetSurfaceLevel(0, &surface);
    mDevice->GetRenderTarget(0, &back);
    PlainStates();
    ASSERT_EQ(mDevice->SetRenderTarget(0, surface), D3D_OK);
    D3DVIEWPORT9 vp;
    mDevice->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u); // setting a target resets the viewport to it
    EXPECT_EQ(vp.Height, 32u);
    mDevice->SetDepthStencilSurface(nullptr);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFF0000);
    const auto inside = ReadBack(surface);
    EXPECT_EQ(Pixel(inside, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(inside, 20, 20), 0xFF0000FFu);
    mDevice->SetRenderTarget(0, back);
    mDevice->SetTexture(0, target);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mLastWidth = Width;
    DrawFullQuad(0xFFFFFFFF);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 5, 5), 0xFFFF0000u);   // upright: the red corner stays top-left
    EXPECT_EQ(Pixel(pixels, 50, 50), 0xFF0000FFu);
    EXPECT_EQ(Pixel(pixels, 50, 5), 0xFF0000FFu);
    mDevice->SetTexture(0, nullptr);
    surface->Release();
    back->Release();
    target->Release();
}

// A sphere of radius 1 with its poles on the z axis, seen from z = -3 along +z.
struct LitVertex {
    float x, y, z, nx, ny, nz;
};

TEST_F(GlDevice, LitSphereFollowsLambertWithADirectionalLight)
{
    std::vector<LitVertex> vertices;
    std::vector<uint16_t> indices;
    const int rings = 24, segments = 32;
    for (int r = 0; r <= rings; ++r) {
        const float theta = 3.14159265f * float(r) / rings; // from the -z pole
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * 3.14159265f * float(s) / segments;
            const float x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi), z = -std::cos(theta);
            vertices.push_back({x, y, z, x, y, z});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint16_t a = uint16_t(r * (segments + 1) + s), b = uint16_t(a + segments + 1);
            for (uint16_t i : {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)})
                indices.push_back(i);
        }
    D3DXMATRIX view, projection, world;
    D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 4, 1.0f, 0.5f, 10.0f);
    D3DXMatrixIdentity(&world);
    mDevice->SetTransform(D3DTS_WORLD, &world);
    mDevice->SetTransform(D3DTS_VIEW, &view);
    mDevice->SetTransform(D3DTS_PROJECTION, &projection);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DMATERIAL9 material;
    material.Diffuse = D3DXCOLOR(1.0f, 0.5f, 0.25f, 1.0f);
    mDevice->SetMaterial(&material);
    D3DLIGHT9 light;
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DXCOLOR(1, 1, 1, 1);
    light.Direction = D3DXVECTOR3(0, 0, 1); // shining away from the eye
    mDevice->SetLight(0, &light);
    mDevice->LightEnable(0, TRUE);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(mDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(vertices.size()), UINT(indices.size() / 3),
                                              indices.data(), D3DFMT_INDEX16, vertices.data(), sizeof(LitVertex)),
              D3D_OK);
    const auto pixels = ReadBack();
    // The expected colour at a pixel: cast the ray through its centre (Direct3D's pixel centres
    // sit at integer coordinates: ndc x = 2 px / W - 1), take the normal where it meets the
    // sphere and multiply the material by N . L.
    const float tanHalf = std::tan(3.14159265f / 8);
    auto expected = [&](int px, int py, bool& hit) {
        const float dx = (2.0f * px / Width - 1) * tanHalf, dy = (1 - 2.0f * py / Height) * tanHalf;
        const float a = dx * dx + dy * dy + 1, b = -2 * 3, c = 9 - 1;
        const float disc = b * b - 4 * a * c;
        hit = disc > 0;
        if (!hit)
            return 0xFF000000u;
        const float t = (-b - std::sqrt(disc)) / (2 * a);
        const float nz = t - 3; // normal z = hit z in the sphere's frame
        const float lambert = std::max(0.0f, -nz);
        const float rgba[4] = {lambert, 0.5f * lambert, 0.25f * lambert, 1.0f};
        return Pack(rgba);
    };
    for (auto [px, py] : {std::pair{32, 32}, {40, 32}, {32, 44}, {44, 40}, {2, 2}}) {
        bool hit = false;
        const uint32_t want = expected(px, py, hit);
        EXPECT_TRUE(ColorNear(Pixel(pixels, UINT(px), UINT(py)) | 0xFF000000u, want, 6)) << px << ", " << py;
    }
    mDevice->LightEnable(0, FALSE);
}

TEST_F(GlDevice, VertexFogMixesTowardsTheFogColourByDistance)
{
    struct V {
        float x, y, z;
        D3DCOLOR c;
    };
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 0.5f, 10.0f);
    mDevice->SetTransform(D3DTS_PROJECTION, &projection);
    PlainStates();
    mDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
    float start = 1.0f, end = 3.0f, density = 0.5f;
    DWORD bits;
    std::memcpy(&bits, &start, 4);
    mDevice->SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &end, 4);
    mDevice->SetRenderState(D3DRS_FOGEND, bits);
    std::memcpy(&bits, &density, 4);
    mDevice->SetRenderState(D3DRS_FOGDENSITY, bits);
    mDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // A wall at depth 2 in front of the eye.
    const V wall[4] = {{-4, 4, 2, 0xFFFFFFFF}, {4, 4, 2, 0xFFFFFFFF}, {-4, -4, 2, 0xFFFFFFFF}, {4, -4, 2, 0xFFFFFFFF}};
    const struct {
        DWORD vertexMode, tableMode;
        float factor; // the share of the vertex colour
    } cases[] = {
        {D3DFOG_LINEAR, D3DFOG_NONE, (3.0f - 2.0f) / (3.0f - 1.0f)},
        {D3DFOG_NONE, D3DFOG_LINEAR, (3.0f - 2.0f) / (3.0f - 1.0f)},
        {D3DFOG_EXP, D3DFOG_NONE, std::exp(-0.5f * 2.0f)},
        {D3DFOG_EXP2, D3DFOG_NONE, std::exp(-(0.5f * 2.0f) * (0.5f * 2.0f))},
    };
    for (const auto& c : cases) {
        mDevice->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode);
        mDevice->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(V));
        const float rgba[4] = {1.0f, c.factor, c.factor, 1.0f};
        EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 32, 32), Pack(rgba), 5))
            << "vertex mode " << c.vertexMode << " table mode " << c.tableMode;
    }
}

TEST_F(GlDevice, BuffersDrawIndexedWithBaseVertexAndDynamicRings)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(mDevice->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, ScreenFvf,
                                          D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, quad, sizeof quad);
    ib->Unlock();
    auto fill = [&](UINT first, float x0, float x1, D3DCOLOR color, DWORD flags) {
        const ScreenVertex v[4] = {{x0, -0.5f, 0.5f, 1, color, 0, 0}, {x1, -0.5f, 0.5f, 1, color, 0, 0},
                                   {x0, 63.5f, 0.5f, 1, color, 0, 0}, {x1, 63.5f, 0.5f, 1, color, 0, 0}};
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(first * sizeof(ScreenVertex), sizeof v, &p, flags), D3D_OK);
        std::memcpy(p, v, sizeof v);
        vb->Unlock();
    };
    PlainStates();
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    mDevice->SetFVF(ScreenFvf);
    mDevice->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    mDevice->SetIndices(ib);
    fill(0, -0.5f, 31.5f, 0xFFFF0000, D3DLOCK_DISCARD);
    ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    fill(4, 31.5f, 63.5f, 0xFF00FF00, D3DLOCK_NOOVERWRITE); // appended: the first quad stays valid
    ASSERT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
    const auto pixels = ReadBack();
    EXPECT_EQ(Pixel(pixels, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(pixels, 50, 10), 0xFF00FF00u);
    // An index past the vertices is refused before the GPU could read outside the buffer.
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 5, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    mDevice->SetStreamSource(0, nullptr, 0, 0);
    mDevice->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

// The front buffer holds the frame as Present showed it, upright, whatever the back buffer's
// format: every pixel reads as the frame copied into an A8R8G8B8 target reads (opaque where the
// back buffer's fourth byte is unused, X8R8G8B8), and drawing the next frame leaves it alone. Each format comes in through a Reset, one after another, so that
// the front copy also follows a change of format.
TEST_F(GlDevice, FrontBufferHoldsThePresentedFrameInEveryBackBufferFormat)
{
    struct Case {
        D3DFORMAT format;
        D3DCOLOR top, rest;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, 0x80FF4020u, 0x4010C080u}, {D3DFMT_A8R8G8B8, 0x80FF4020u, 0x4010C080u},
        {D3DFMT_R5G6B5, 0x80FF0000u, 0x4000FF00u},   {D3DFMT_X8R8G8B8, 0x00FFFFFFu, 0x00000000u},
        {D3DFMT_A8R8G8B8, 0xFF000000u, 0x00FFFFFFu},
    };
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(Width, Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << unsigned(c.format));
        D3DPRESENT_PARAMETERS pp = Params();
        pp.BackBufferFormat = c.format;
        ASSERT_EQ(mDevice->Reset(&pp), D3D_OK);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, c.rest, 1.0f, 0);
        const D3DRECT top{0, 0, 64, 10};
        mDevice->Clear(1, &top, D3DCLEAR_TARGET, c.top, 1.0f, 0);

        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(mDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        ASSERT_EQ(mDevice->CreateRenderTarget(Width, Height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
        ASSERT_EQ(mDevice->StretchRect(back, nullptr, target, nullptr, D3DTEXF_POINT), D3D_OK);
        std::vector<uint32_t> expected = ReadBack(target);
        if (c.format == D3DFMT_X8R8G8B8)
            for (uint32_t& pixel : expected)
                pixel |= 0xFF000000u;
        target->Release();
        back->Release();
        EXPECT_EQ(expected[0] & 0xFFFFFF, c.top & 0xFFFFFF);

        ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0); // the next frame
        ASSERT_EQ(mDevice->GetFrontBufferData(0, copy), D3D_OK);
        const std::vector<uint32_t> front = SurfacePixels(copy);
        unsigned wrong = 0;
        for (size_t i = 0; i < front.size(); ++i)
            if (front[i] != expected[i] && ++wrong == 1)
                ADD_FAILURE() << "first wrong pixel " << i % Width << ", " << i / Width << ": " << std::hex << front[i]
                              << " for " << expected[i];
        EXPECT_EQ(wrong, 0u);
    }
    copy->Release();
}

TEST_F(GlDevice, LostDeviceResetsOnlyAfterDefaultPoolObjectsAreReleased)
{
    IDirect3DTexture9* dynamic = nullptr;
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    EXPECT_EQ(GpuGetCounters(mDevice).DefaultPoolObjects, 1u);
    mDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    GpuLoseDevice(mDevice);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK); // lost only when the next frame is shown
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(mDevice->Reset(&pp), D3DERR_INVALIDCALL); // the dynamic texture still exists
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    dynamic->Release();
    EXPECT_EQ(mDevice->Reset(&pp), D3D_OK); // managed objects survive
    EXPECT_EQ(mDevice->TestCooperativeLevel(), D3D_OK);
    DWORD fog = 1;
    mDevice->GetRenderState(D3DRS_FOGENABLE, &fog);
    EXPECT_EQ(fog, 0u); // default states again
    EXPECT_EQ(managed->GetLevelCount(), 1u);
    EXPECT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Pixel(ReadBack(), 1, 1), 0xFF123456u);
    managed->Release();
}

TEST_F(GlDevice, StateCacheSendsOnlyChangedStatesToGl)
{
    PlainStates();
    DrawFullQuad(0xFFFFFFFF);
    GpuResetCounters(mDevice);
    DrawFullQuad(0xFFFFFFFF);
    const auto steady = GpuGetCounters(mDevice).GlCalls;
    // The same states again: no more GL calls than the draw itself needs.
    mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    GpuResetCounters(mDevice);
    DrawFullQuad(0xFFFFFFFF);
    EXPECT_EQ(GpuGetCounters(mDevice).GlCalls, steady);
    EXPECT_EQ(GpuGetCounters(mDevice).StateChanges, 0u);
    // One changed blend state costs a few calls, not a full re-apply.
    GpuResetCounters(mDevice);
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    DrawFullQuad(0xFFFFFFFF);
    EXPECT_LE(GpuGetCounters(mDevice).GlCalls, steady + 2);
    EXPECT_EQ(GpuGetCounters(mDevice).StateChanges, 1u);
}

} // namespace
} // namespace Kestrivane::Platform::Test

namespace Kestrivane::Platform::Test {
namespace {

using GlDevice = GpuDeviceTest;

// Screen-space vertex with a specular colour and two coordinate sets.
struct BumpVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u0, v0, u1, v1;
};
constexpr DWORD BumpFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

void DrawBumpQuad(IDirect3DDevice9* device, D3DCOLOR specular, float u1)
{
    const BumpVertex quad[4] = {
        {-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, specular, 0, 0, u1, 0.5f},
        {63.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, specular, 1, 0, u1, 0.5f},
        {-0.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, specular, 0, 1, u1, 0.5f},
        {63.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, specular, 1, 1, u1, 0.5f},
    };
    device->SetFVF(BumpFvf);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(BumpVertex));
}

TEST_F(GlDevice, BumpMappingMovesTheNextStagesCoordinates)
{
    // Stage 0: a V8U8 texel du = 127 (1.0), dv = 0, bump matrix 0.5 on du: stage 1's u moves by 0.5.
    IDirect3DTexture9* bump = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    bump->LockRect(0, &lr, nullptr, 0);
    static_cast<BYTE*>(lr.pBits)[0] = 127;
    static_cast<BYTE*>(lr.pBits)[1] = 0;
    bump->UnlockRect(0);
    IDirect3DTexture9* image = MakeTexture(2, 1, {0xFFFF0000, 0xFF00FF00});
    PlainStates();
    mDevice->SetTexture(0, bump);
    mDevice->SetTexture(1, image);
    const float half = 0.5f, zero = 0.0f;
    DWORD bits;
    std::memcpy(&bits, &half, 4);
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, bits);
    std::memcpy(&bits, &zero, 4);
    mDevice->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, bits);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    mDevice->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawBumpQuad(mDevice, 0, 0.25f);
    EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 20, 20), 0xFF00FF00)); // 0.25 + 0.5 lands on the green texel
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    DrawBumpQuad(mDevice, 0, 0.25f);
    EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 20, 20), 0xFFFF0000)); // no bump: the red texel
    mDevice->SetTexture(0, nullptr);
    mDevice->SetTexture(1, nullptr);
    bump->Release();
    image->Release();
}

TEST_F(GlDevice, SpecularAndTemporaryArgumentsRunThroughAGeneratedProgram)
{
    PlainStates();
    // Stage 0 writes the specular colour into the temporary register; stage 1 adds it to the diffuse.
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_SPECULAR);
    mDevice->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    const BumpVertex quad[4] = {
        {-0.5f, -0.5f, 0.5f, 1, 0xFF400000, 0xFF002000, 0, 0, 0, 0},
        {63.5f, -0.5f, 0.5f, 1, 0xFF400000, 0xFF002000, 0, 0, 0, 0},
        {-0.5f, 63.5f, 0.5f, 1, 0xFF400000, 0xFF002000, 0, 0, 0, 0},
        {63.5f, 63.5f, 0.5f, 1, 0xFF400000, 0xFF002000, 0, 0, 0, 0},
    };
    mDevice->SetFVF(BumpFvf);
    mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(BumpVertex));
    EXPECT_TRUE(ColorNear(Pixel(ReadBack(), 10, 10), 0xFF402000));
}

} // namespace
} // namespace Kestrivane::Platform::Test
