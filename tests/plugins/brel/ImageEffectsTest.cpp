// The image, line and grid effects on llvmpipe: frames drawn into a 64 x 64 back buffer, read
// back and compared with the colours that the quad placement and the blend equations give.
#include "tests/plugins/brel/BrelTestSupport.h"

#include "core/base/Randomizer.h"
#include "plugins/brel/ImageDrawing.h"
#include "plugins/brel/ImageEffects.h"

#include <algorithm>
#include <cmath>

namespace Kestrivane::BrelFx::Test {
namespace {

using ImageEffects = BrelRenderTest;

constexpr uint32_t Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF, Black = 0xFF000000;
// A quarter whose centre lies on an edge of the quad: not compared.
constexpr uint32_t Skip = 0;

// Quad placement --------------------------------------------------------------------------------

TEST_F(ImageEffects, QuadPlacementFromPositionScaleRotationAndUvRect)
{
    AddQuadrantImage(1);
    // Rows: property values, then the expected colours at the centres of the four quarters of
    // the target (top-left, top-right, bottom-left, bottom-right) and one more probe.
    const struct {
        const char* scale;
        const char* position;
        const char* rotation;
        const char* uvrect;
        uint32_t quarters[4];
        unsigned x, y;
        uint32_t probe;
    } cases[] = {
        // Upright over the whole target (probes stay 6 pixels inside the edges, where the
        // filter does not reach the wrapped texels of the opposite edge).
        {"1,1", "0,0", "0,0,0", "0,0,1,1", {Red, Green, Blue, White}, 6, 6, Red},
        // Half size at (0.5, 0.5): the bottom-right quarter; the quad's own quarters inside it.
        {"0.5,0.5", "0.5,0.5", "0,0,0", "0,0,1,1", {Black, Black, Black, Skip}, 40, 40, Red},
        {"0.5,0.5", "0.5,0.5", "0,0,0", "0,0,1,1", {Black, Black, Black, Skip}, 56, 56, White},
        // Centred on the bottom-right corner: only the quad's top-left quarter shows.
        {"0.5,0.5", "1,1", "0,0,0", "0,0,1,1", {Black, Black, Black, Skip}, 56, 56, Red},
        {"0.5,0.5", "1,1", "0,0,0", "0,0,1,1", {Black, Black, Black, Skip}, 44, 44, Black},
        // Half a turn about z turns it upside down; a quarter turn brings the top-left corner to
        // the bottom-left.
        {"1,1", "0,0", "0,0,180", "0,0,1,1", {White, Blue, Green, Red}, 6, 6, White},
        {"1,1", "0,0", "0,0,90", "0,0,1,1", {Green, White, Red, Blue}, 6, 58, Red},
        // The right half of the texture's top row of blocks, and a mirrored one.
        {"1,1", "0,0", "0,0,0", "0.5,0,1,0.5", {Green, Green, Green, Green}, 32, 32, Green},
        {"1,1", "0,0", "0,0,0", "1,0,0,1", {Green, Red, White, Blue}, 58, 6, Red},
        // Half a turn about x flips top and bottom.
        {"1,1", "0,0", "180,0,0", "0,0,1,1", {Blue, White, Red, Green}, 6, 58, Red},
    };
    for (const auto& c : cases) {
        RenderImage effect;
        Set(effect, "image", "1");
        Set(effect, "scale", c.scale);
        Set(effect, "position", c.position);
        Set(effect, "rotation", c.rotation);
        Set(effect, "uvrect", c.uvrect);
        const auto pixels = Frame({&effect});
        const unsigned centres[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
        for (int q = 0; q < 4; ++q) {
            if (c.quarters[q] == Skip)
                continue;
            EXPECT_TRUE(RgbNear(At(pixels, centres[q][0], centres[q][1]), c.quarters[q], 4))
                << "quarter " << q << " scale " << c.scale << " position " << c.position << " rotation "
                << c.rotation << " uvrect " << c.uvrect;
        }
        EXPECT_TRUE(RgbNear(At(pixels, c.x, c.y), c.probe, 4)) << "probe of rotation " << c.rotation << " uvrect " << c.uvrect;
    }
}

TEST_F(ImageEffects, ColourTintsTheTextureAndAMissingImageDrawsTheColourAlone)
{
    AddQuadrantImage(1);
    RenderImage tinted;
    Set(tinted, "image", "1");
    Set(tinted, "color", "0.5,1,0.25,1");
    auto pixels = Frame({&tinted});
    EXPECT_TRUE(RgbNear(At(pixels, 48, 48), Argb(128, 255, 64)));
    EXPECT_TRUE(RgbNear(At(pixels, 16, 16), Argb(128, 0, 0)));

    // Image id 9 names no resource: the quad is drawn untextured, in the vertex colour.
    RenderImage untextured;
    Set(untextured, "image", "9");
    Set(untextured, "color", "0,0.5,1,1");
    Set(untextured, "scale", "0.5,0.5");
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    pixels = Frame({&untextured}, 0xFF202020);
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Argb(0, 128, 255)));
    EXPECT_TRUE(RgbNear(At(pixels, 4, 4), 0xFF202020));
}

TEST_F(ImageEffects, DrawsTheSameWhateverStatesAnEarlierDrawLeft)
{
    AddQuadrantImage(1);
    // Depth test that rejects everything, culling of both windings' usual side, lighting, fog,
    // wireframe-free but stencil-tested drawing, a second stage and blending left on.
    mDevice->SetRenderState(D3DRS_ZENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
    mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    mDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    mDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NEVER);
    mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    mDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    RenderImage effect;
    Set(effect, "image", "1");
    const auto pixels = Frame({&effect});
    EXPECT_TRUE(RgbNear(At(pixels, 16, 16), Red, 4));
    EXPECT_TRUE(RgbNear(At(pixels, 48, 48), White, 4));
}

TEST_F(ImageEffects, QuadCameraKeepsCoveringTheTargetAtEveryAspect)
{
    // Rows: target size; the quad of scale (1, 1) must reach 0.27 % past every edge.
    const unsigned sizes[][2] = {{640, 480}, {1280, 720}, {64, 64}, {320, 240}};
    for (const auto& size : sizes) {
        SetQuadCamera(mDevice, size[0], size[1]);
        D3DXMATRIX view, projection;
        mDevice->GetTransform(D3DTS_VIEW, &view);
        mDevice->GetTransform(D3DTS_PROJECTION, &projection);
        const D3DXMATRIX viewProjection = view * projection;
        const float position[2] = {0, 0}, scale[2] = {1, 1}, rotation[3] = {0, 0, 0}, uv[4] = {0, 0, 1, 1};
        LitVertex quad[4];
        BuildQuad(position, scale, rotation, uv, float(size[0]) / float(size[1]), White, quad);
        // Corners in clip space: top-left, top-right, bottom-right, bottom-left on screen
        // (x -1 left, y +1 top).
        const float expected[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        for (int i = 0; i < 4; ++i) {
            const D3DXVECTOR3 corner(quad[i].x, quad[i].y, quad[i].z);
            D3DXVECTOR3 ndc;
            D3DXVec3TransformCoord(&ndc, &corner, &viewProjection);
            EXPECT_NEAR(ndc.x, expected[i][0] * 1.0027f, 0.0005f) << size[0] << "x" << size[1] << " corner " << i;
            EXPECT_NEAR(ndc.y, expected[i][1] * 1.0027f, 0.0005f) << size[0] << "x" << size[1] << " corner " << i;
        }
        EXPECT_EQ(quad[0].u, 0.0f);
        EXPECT_EQ(quad[0].v, 0.0f);
        EXPECT_EQ(quad[2].u, 1.0f);
        EXPECT_EQ(quad[2].v, 1.0f);
    }
}

TEST(BrelColourPacking, ClampsScalesAndRoundsEachChannel)
{
    // Rows: r, g, b, a and the packed ARGB value.
    const struct {
        float rgba[4];
        uint32_t argb;
    } cases[] = {
        {{1, 1, 1, 1}, 0xFFFFFFFF},
        {{0, 0, 0, 0}, 0x00000000},
        {{2, -1, 0.5f, 0.25f}, 0x40FF0080},
        {{0.1f, 0.2f, 0.3f, 0.4f}, 0x661A334D},
        // An expression such as sqrt(TIME-5) gives NaN before its time; overflow gives infinity.
        {{NAN, INFINITY, -INFINITY, NAN}, 0x0000FF00},
        {{-NAN, 0.5f, 1e38f, -0.0f}, 0x000080FF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackColor(c.rgba), c.argb) << std::hex << c.argb;
}

// Blend modes -----------------------------------------------------------------------------------

TEST(BrelBlendModes, StatesOfEveryModeInBothVariants)
{
    // Rows: mode, variant, blending on, source, destination, operation.
    const struct {
        unsigned mode;
        BlendVariant variant;
        bool enable;
        DWORD source, destination, operation;
    } cases[] = {
        {0, BlendVariant_Standard, false, 0, 0, 0},
        {1, BlendVariant_Standard, true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {2, BlendVariant_Standard, true, D3DBLEND_SRCCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {3, BlendVariant_Standard, true, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},
        {4, BlendVariant_Standard, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {5, BlendVariant_Standard, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {6, BlendVariant_Standard, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {7, BlendVariant_Standard, true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {8, BlendVariant_Standard, false, 0, 0, 0},
        {100, BlendVariant_Standard, false, 0, 0, 0},
        {unsigned(-1), BlendVariant_Standard, false, 0, 0, 0},
        {6, BlendVariant_Lines, true, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {7, BlendVariant_Lines, false, 0, 0, 0},
        {3, BlendVariant_Lines, true, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},
    };
    for (const auto& c : cases) {
        const BlendStates states = GetBlendStates(c.mode, c.variant);
        EXPECT_EQ(states.enable, c.enable) << "mode " << c.mode << " variant " << c.variant;
        if (c.enable) {
            EXPECT_EQ(states.source, c.source) << "mode " << c.mode;
            EXPECT_EQ(states.destination, c.destination) << "mode " << c.mode;
            EXPECT_EQ(states.operation, c.operation) << "mode " << c.mode;
        }
    }
}

// The blend equation of a mode on one channel: s source, d destination, a source alpha.
float Blend(int mode, float s, float d, float a)
{
    switch (mode) {
    case 1: return std::min(s + d, 1.0f);
    case 2: return std::min(s * s + d, 1.0f);
    case 3: return d * (1 - s);
    case 4:
    case 5: return s * a + d * (1 - a);
    case 6: return std::min(s * a + d, 1.0f);
    case 7: return std::max(d - s, 0.0f);
    default: return s;
    }
}

uint32_t Expected(int mode, const float s[3], const float d[3], float a)
{
    const float out[4] = {Blend(mode, s[0], d[0], a), Blend(mode, s[1], d[1], a), Blend(mode, s[2], d[2], a), 1};
    return PackColor(out);
}

// Source texel (64, 128, 192) with alpha 128 over a background of (128, 64, 32), through the
// image effect and through the grid effect, in every mode; "vertexalphaonly" takes the colour's
// alpha (0.25) instead of the texture's in the alpha modes.
TEST_F(ImageEffects, BlendModesOfImageAndGridMatchTheirEquations)
{
    AddImage(1, 4, 4, std::vector<uint32_t>(16, 0x804080C0));
    const uint32_t background = 0xFF804020;
    const float s[3] = {64 / 255.0f, 128 / 255.0f, 192 / 255.0f};
    const float d[3] = {128 / 255.0f, 64 / 255.0f, 32 / 255.0f};
    const float textureAlpha = 128 / 255.0f;
    const int modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, -1};
    for (int vertexAlphaOnly : {0, 1}) {
        for (int mode : modes) {
            const float a = vertexAlphaOnly ? 0.25f : textureAlpha * 0.25f;
            const uint32_t expected = Expected(mode, s, d, a);
            const std::string value = std::to_string(mode);
            const std::string vao = std::to_string(vertexAlphaOnly);

            RenderImage image;
            Set(image, "image", "1");
            Set(image, "blendmode", value.c_str());
            Set(image, "color", "1,1,1,0.25");
            Set(image, "vertexalphaonly", vao.c_str());
            auto pixels = Frame({&image}, background);
            EXPECT_TRUE(RgbNear(At(pixels, 32, 32), expected, 4)) << "image, mode " << mode << ", vertexalphaonly " << vao;

            RenderGrid grid;
            Set(grid, "image", "1");
            Set(grid, "BlendMode", value.c_str());
            Set(grid, "Color", "1,1,1,0.25");
            Set(grid, "VertexAlphaOnly", vao.c_str());
            Set(grid, "SubDivide", "8,8");
            ASSERT_TRUE(grid.Initialise());
            pixels = Frame({&grid}, background);
            EXPECT_TRUE(RgbNear(At(pixels, 32, 32), expected, 4)) << "grid, mode " << mode << ", vertexalphaonly " << vao;
        }
    }
}

TEST_F(ImageEffects, AlphaAddAfterSubtractAddsAgain)
{
    // Mode 7 subtracts, then mode 6 must add its alpha-weighted colour: it sets the blend
    // operation itself instead of keeping the reverse subtraction.
    AddImage(1, 4, 4, std::vector<uint32_t>(16, 0xFF404040));
    RenderImage subtract, add;
    Set(subtract, "image", "1");
    Set(subtract, "blendmode", "7");
    Set(add, "image", "1");
    Set(add, "blendmode", "6");
    Set(add, "color", "1,1,1,0.5");
    const auto pixels = Frame({&subtract, &add}, 0xFFA0A0A0);
    // 0xA0 - 0x40 = 0x60, then + 0x40 * 0.5 = 0x80.
    EXPECT_TRUE(RgbNear(At(pixels, 32, 32), 0xFF808080, 3));
}

// Mode 3 with the subtracting operation of Direct3D 9's image and grid tables: source times zero
// minus destination times (1 - source colour) is never above 0, so the quad would be black
// whatever the image. The effects' mode 3 adds instead and darkens the destination by the
// inverse of the image, which is what a darkening mask such as the demo's vignette needs.
TEST_F(ImageEffects, BlendModeThreeWouldBeBlackWithTheSubtractingOperation)
{
    const uint32_t background = 0xFF804020;
    const float d[3] = {128 / 255.0f, 64 / 255.0f, 32 / 255.0f};
    const uint32_t texels[] = {0xFF000000, 0xFF808080, 0xFFFFFFFF, 0xFF4080C0};
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const unsigned id = 1 + i;
        AddImage(id, 4, 4, std::vector<uint32_t>(16, texels[i]));
        auto* data = static_cast<ImageResource*>(mResources.FindResourceA(id)->GetResourceData());
        IDirect3DTexture9* texture = data->GetTexture();
        const Rgba t = Unpack(texels[i]);
        const float s[3] = {t.r / 255.0f, t.g / 255.0f, t.b / 255.0f};

        RenderImage image;
        const std::string value = std::to_string(id);
        Set(image, "image", value.c_str());
        Set(image, "blendmode", "3");
        auto pixels = Frame({&image}, background);
        EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Expected(3, s, d, 1), 4)) << "the effect darkens";

        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        mDevice->BeginScene();
        SetTextureStates(mDevice, texture, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE);
        SetQuadRenderStates(mDevice);
        mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        mDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        mDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
        mDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_SUBTRACT);
        SetQuadCamera(mDevice, Width, Height);
        const float position[2] = {0, 0}, scale[2] = {1, 1}, rotation[3] = {0, 0, 0}, uv[4] = {0, 0, 1, 1};
        LitVertex quad[4];
        BuildQuad(position, scale, rotation, uv, 1.0f, 0xFFFFFFFF, quad);
        mDevice->SetFVF(LitVertexFvf);
        mDevice->SetPixelShader(nullptr);
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(LitVertex));
        mDevice->EndScene();
        pixels = ReadBack();
        EXPECT_TRUE(RgbNear(At(pixels, 32, 32), Black, 1)) << "subtracting gives black";
        EXPECT_TRUE(RgbNear(At(pixels, 2, 32), Black, 1));
    }
}

// Lines -----------------------------------------------------------------------------------------

// Reseeds the random numbers and initialises lines again until accept() holds, so that a test
// knows where its bars are.
template <class Accept>
void SeedUntil(RenderLines& lines, Accept accept)
{
    for (int seed = 1; seed < 1000; ++seed) {
        Core::Randomizer::Seed(seed);
        ASSERT_TRUE(lines.Initialise());
        if (accept())
            return;
    }
    FAIL() << "no seed gives the lines wanted";
}

// The same for a one-line effect whose line starts inside lo ... hi.
void SeedForPosition(RenderLines& lines, float lo, float hi)
{
    SeedUntil(lines, [&] {
        return lines.GetLineCount() == 1 && lines.GetLine(0).position >= lo && lines.GetLine(0).position <= hi;
    });
}

// Lines of one count, one size and one velocity (and one colour when given): the random draws
// then only decide where each starts.
void FixLines(RenderLines& lines, const char* count, const char* size, const char* velocity, const char* color = nullptr)
{
    for (const auto& [name, value] : {std::pair{"numlines", count}, {"minsize", size}, {"maxsize", size},
                                      {"minvelocity", velocity}, {"maxvelocity", velocity}, {"mincolor", color},
                                      {"maxcolor", color}}) {
        if (value == nullptr)
            continue;
        Core::Property* property = lines.GetProperties()->FindProperty(name);
        ASSERT_NE(property, nullptr) << name;
        property->SetValues(value);
    }
}

TEST_F(ImageEffects, LinesDrawBarsAcrossTheTargetInBothOrientations)
{
    for (int orientation : {0, 1}) {
        RenderLines lines;
        FixLines(lines, "1", "0.25", "0", "0,1,0,1");
        Set(lines, "orientation", orientation == 0 ? "0" : "1");
        SeedForPosition(lines, 0.2f, 0.5f);
        const float p = lines.GetLine(0).position;
        const auto pixels = Frame({&lines});
        const unsigned inside = unsigned(64 * (p + 0.125f)), before = unsigned(64 * p) - 2, after = unsigned(64 * (p + 0.25f)) + 2;
        auto at = [&](unsigned along, unsigned across) {
            return orientation == 0 ? At(pixels, along, across) : At(pixels, across, along);
        };
        for (unsigned across : {1u, 32u, 62u}) {
            EXPECT_TRUE(RgbNear(at(inside, across), Green)) << "orientation " << orientation;
            EXPECT_TRUE(RgbNear(at(before, across), Black)) << "orientation " << orientation;
            EXPECT_TRUE(RgbNear(at(after, across), Black)) << "orientation " << orientation;
        }
    }
}

TEST_F(ImageEffects, LinesStretchTheImageAlongEachBarAndShiftItByUvDistort)
{
    AddQuadrantImage(1);
    RenderLines lines;
    Set(lines, "image", "1");
    FixLines(lines, "1", "0.5", "0");
    Set(lines, "uvdistort", "0.5");
    SeedForPosition(lines, 0.1f, 0.4f);
    const float p = lines.GetLine(0).position;
    const auto pixels = Frame({&lines});
    const unsigned left = unsigned(64 * (p + 0.1f)), right = unsigned(64 * (p + 0.4f));
    // Line 0 is not shifted: the bar shows the whole image squeezed into its width.
    EXPECT_TRUE(RgbNear(At(pixels, left, 8), Red, 4));
    EXPECT_TRUE(RgbNear(At(pixels, right, 8), Green, 4));
    EXPECT_TRUE(RgbNear(At(pixels, left, 56), Blue, 4));

    // Two bars of which the second is shifted by half the image in v: its top shows the
    // bottom row of blocks.
    RenderLines two;
    Set(two, "image", "1");
    FixLines(two, "2", "0.3", "0");
    Set(two, "uvdistort", "0.5");
    SeedUntil(two, [&] {
        const float a = two.GetLine(0).position, b = two.GetLine(1).position;
        return a < 0.7f && b < 0.7f && std::fabs(a - b) > 0.35f;
    });
    const float p0 = two.GetLine(0).position, p1 = two.GetLine(1).position;
    const auto shifted = Frame({&two});
    EXPECT_TRUE(RgbNear(At(shifted, unsigned(64 * (p0 + 0.05f)), 8), Red, 4));
    EXPECT_TRUE(RgbNear(At(shifted, unsigned(64 * (p1 + 0.05f)), 8), Blue, 4));
    EXPECT_TRUE(RgbNear(At(shifted, unsigned(64 * (p1 + 0.05f)), 56), Red, 4));
}

TEST_F(ImageEffects, LinesMovingEitherWayCrossTheTargetBeforeTheyRespawn)
{
    // Rows: velocity; a bar of size 0.1 moves 0.05 per frame.
    for (const char* velocity : {"0.5", "-0.5"}) {
        RenderLines lines;
        FixLines(lines, "1", "0.1", velocity);
        Core::Randomizer::Seed(7);
        ASSERT_TRUE(lines.Initialise());
        const float v = lines.GetLine(0).velocity;
        float previous = lines.GetLine(0).position;
        int respawns = 0, framesInside = 0;
        for (int frame = 0; frame < 100; ++frame) {
            Frame({&lines}, Black, frame * 0.1f, 0.1f);
            const LineStrip& line = lines.GetLine(0);
            const float moved = previous + 0.1f * v;
            if (std::fabs(line.position - moved) > 1e-4f) {
                ++respawns;
                // It comes back outside the edge it moves away from.
                EXPECT_NEAR(line.position, v >= 0 ? -0.1f : 1.1f, 1e-5f) << velocity;
                // ... only after it has left through the other one.
                if (v >= 0)
                    EXPECT_GT(moved + 0.1f, 1.0f);
                else
                    EXPECT_LT(moved + 0.1f, 0.0f);
            }
            if (line.position > 0.0f && line.position + line.size < 1.0f)
                ++framesInside;
            previous = line.position;
        }
        // 100 frames move it 5 target widths: a crossing takes about 20 frames.
        EXPECT_GE(respawns, 4) << velocity;
        EXPECT_LE(respawns, 6) << velocity;
        EXPECT_GE(framesInside, 60) << velocity;
    }
}

TEST_F(ImageEffects, RespawnedLinesOfBothDirectionsComeBackOnScreen)
{
    // Forty lines of the default sizes and speeds for five seconds: bars that came back after
    // leaving must show up again moving left as well as moving right.
    RenderLines lines;
    Set(lines, "numlines", "40");
    Core::Randomizer::Seed(3);
    ASSERT_TRUE(lines.Initialise());
    const float delta = 1 / 30.0f;
    std::vector<LineStrip> previous(lines.GetLineCount());
    std::vector<bool> respawned(lines.GetLineCount(), false);
    for (unsigned i = 0; i < lines.GetLineCount(); ++i)
        previous[i] = lines.GetLine(i);
    int left = 0, right = 0;
    for (int frame = 0; frame < 150; ++frame) {
        Frame({&lines}, Black, frame * delta, delta);
        for (unsigned i = 0; i < lines.GetLineCount(); ++i) {
            const LineStrip& line = lines.GetLine(i);
            if (std::fabs(line.position - (previous[i].position + delta * previous[i].velocity)) > 1e-4f)
                respawned[i] = true;
            const bool visible = line.position + line.size > 0 && line.position < 1;
            if (respawned[i] && visible)
                ++(line.velocity < 0 ? left : right);
            previous[i] = line;
        }
    }
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
}

TEST_F(ImageEffects, LineCountIsFixedAtInitialiseAndNumLinesOnlyLowersIt)
{
    RenderLines lines;
    Set(lines, "numlines", "3");
    Set(lines, "minvelocity", "0");
    Set(lines, "maxvelocity", "0");
    ASSERT_TRUE(lines.Initialise());
    EXPECT_EQ(lines.GetLineCount(), 3u);
    // Rows: numlines after Initialise, draw calls per frame.
    const struct {
        const char* numlines;
        unsigned long long draws;
    } cases[] = {{"10", 3}, {"3", 3}, {"1", 1}, {"0", 0}, {"-4", 0}};
    for (const auto& c : cases) {
        Set(lines, "numlines", c.numlines);
        Platform::GpuResetCounters(mDevice);
        Frame({&lines});
        EXPECT_EQ(Platform::GpuGetCounters(mDevice).DrawCalls, c.draws) << c.numlines;
    }
    // Rows: "numlines" at Initialise, the lines made.
    const struct {
        const char* numlines;
        unsigned count;
    } counts[] = {{"0", 0}, {"-1", 0}, {"65536", 65536}, {"65537", 65536}, {"2147483647", 65536}};
    for (const auto& c : counts) {
        RenderLines made;
        Set(made, "numlines", c.numlines);
        ASSERT_TRUE(made.Initialise());
        EXPECT_EQ(made.GetLineCount(), c.count) << c.numlines;
    }
}

TEST_F(ImageEffects, LinesTreatModeSevenAsNoBlending)
{
    RenderLines lines;
    FixLines(lines, "1", "0.25", "0", "1,1,1,1");
    Set(lines, "blendmode", "7");
    SeedForPosition(lines, 0.2f, 0.5f);
    const float p = lines.GetLine(0).position;
    const auto pixels = Frame({&lines}, 0xFF808080);
    EXPECT_TRUE(RgbNear(At(pixels, unsigned(64 * (p + 0.125f)), 32), White));
}

// Grid ------------------------------------------------------------------------------------------

TEST(BrelGrid, PointsSpacedByTwoOverTheCountWithTextureCoordinatesUpright)
{
    RenderGrid grid;
    grid.GetProperties()->FindProperty("SubDivide")->SetValues("4,2");
    ASSERT_TRUE(grid.Initialise());
    ASSERT_EQ(grid.GetGridColumns(), 4);
    ASSERT_EQ(grid.GetGridRows(), 2);
    // Rows: column, row, x, y, u, v.
    const struct {
        int i, j;
        float x, y, u, v;
    } cases[] = {
        {0, 0, -1, -1, 0, 1},
        {3, 0, 0.5f, -1, 0.75f, 1},
        {0, 1, -1, 0, 0, 0.5f},
        {3, 1, 0.5f, 0, 0.75f, 0.5f},
    };
    for (const auto& c : cases) {
        const GridPoint& point = grid.GetPoint(c.i, c.j);
        EXPECT_FLOAT_EQ(point.rest.x, c.x);
        EXPECT_FLOAT_EQ(point.rest.y, c.y);
        EXPECT_EQ(point.rest.z, 0.0f);
        EXPECT_EQ(point.position, point.rest);
        EXPECT_EQ(point.normal, D3DXVECTOR3(0, 0, 1));
        EXPECT_FLOAT_EQ(point.u, c.u);
        EXPECT_FLOAT_EQ(point.v, c.v);
    }
}

TEST(BrelGrid, SubdivisionIsCutTo512AndFixedAtInitialise)
{
    // Rows: "SubDivide", columns and rows of the grid. Components below 2 stay as given (the grid
    // then has no cells, see the drawing test below).
    const struct {
        const char* value;
        int columns, rows;
    } cases[] = {
        {"1,1", 1, 1}, {"0,7", 0, 7}, {"-3,-2147483648", -3, -2147483647 - 1}, {"2,2", 2, 2},
        {"513,3", 512, 3}, {"2147483647,2", 512, 2}, {"45,45", 45, 45},
    };
    for (const auto& c : cases) {
        RenderGrid grid;
        grid.GetProperties()->FindProperty("SubDivide")->SetValues(c.value);
        ASSERT_TRUE(grid.Initialise());
        EXPECT_EQ(grid.GetGridColumns(), c.columns) << c.value;
        EXPECT_EQ(grid.GetGridRows(), c.rows) << c.value;
        grid.GetProperties()->FindProperty("SubDivide")->SetValues("10,10");
        EXPECT_EQ(grid.GetGridColumns(), c.columns) << c.value;
    }
}

TEST(BrelGrid, MovingPointsPullAndPushPointsWithinReach)
{
    RenderGrid grid; // 45 x 45
    ASSERT_TRUE(grid.Initialise());
    const float t = 0.0f;
    grid.DeformGrid(t);
    D3DXVECTOR3 movers[4];
    for (int k = 0; k < 4; ++k)
        movers[k] = RenderGrid::MovingPoint(k, t);
    EXPECT_NEAR(movers[0].y, 0.8f, 1e-6f);
    EXPECT_NEAR(movers[1].z, 0.2f * std::cos(0.63f) + 0.25f, 1e-6f);

    // The corner (-1, -1) is farther than 1 from all four at t = 0: it stays.
    const GridPoint& corner = grid.GetPoint(0, 0);
    for (const D3DXVECTOR3& m : movers) {
        const D3DXVECTOR3 d = m - corner.rest;
        ASSERT_GE(D3DXVec3Length(&d), 1.0f);
    }
    EXPECT_EQ(corner.position, corner.rest);

    // A point just below the first mover: worked out step by step, each mover acting on the
    // place the previous ones left.
    const GridPoint& near = grid.GetPoint(22, 40);
    D3DXVECTOR3 p = near.rest;
    for (int k = 0; k < 4; ++k) {
        const D3DXVECTOR3 d = movers[k] - p;
        const float length = D3DXVec3Length(&d);
        const float f = length <= 1 ? 1 - length : 0;
        const float w = (0.5f * f) * (0.5f * f);
        if (k % 2 == 0) {
            p.x += d.x / length * w;
            p.y += d.y / length * w;
        } else {
            p -= d / length * w;
        }
    }
    EXPECT_NEAR(near.position.x, p.x, 1e-5f);
    EXPECT_NEAR(near.position.y, p.y, 1e-5f);
    EXPECT_NEAR(near.position.z, p.z, 1e-5f);
    EXPECT_NE(near.position, near.rest);
    // Pulled towards the first mover more than pushed by the second: it has moved up.
    EXPECT_GT(near.position.y, near.rest.y);
}

TEST_F(ImageEffects, GridShowsTheImageUprightAndWireframeDrawsEdgesOnly)
{
    AddQuadrantImage(1);
    RenderGrid grid;
    Set(grid, "image", "1");
    ASSERT_TRUE(grid.Initialise());
    auto pixels = Frame({&grid});
    EXPECT_TRUE(RgbNear(At(pixels, 4, 4), Red, 6));
    EXPECT_TRUE(RgbNear(At(pixels, 4, 60), Blue, 6));
    const auto solidCount = std::count_if(pixels.begin(), pixels.end(), [](uint32_t c) { return (c & 0xFFFFFF) != 0; });
    EXPECT_EQ(solidCount, 64 * 64);

    Set(grid, "Wireframe", "1");
    mDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    pixels = Frame({&grid});
    const auto wireCount = std::count_if(pixels.begin(), pixels.end(), [](uint32_t c) { return (c & 0xFFFFFF) != 0; });
    EXPECT_GT(wireCount, 64 * 4);
    EXPECT_LT(wireCount, 64 * 64 - 64 * 4);
    DWORD fill = 0;
    mDevice->GetRenderState(D3DRS_FILLMODE, &fill);
    EXPECT_EQ(fill, DWORD(D3DFILL_SOLID));
}

TEST_F(ImageEffects, UninitialisedGridDrawsNothing)
{
    RenderGrid grid;
    Platform::GpuResetCounters(mDevice);
    Frame({&grid});
    EXPECT_EQ(Platform::GpuGetCounters(mDevice).DrawCalls, 0u);
}

} // namespace
} // namespace Kestrivane::BrelFx::Test
