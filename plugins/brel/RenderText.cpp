// [SECTION] Motion patterns
// [SECTION] Interpolation
// [SECTION] Layout
// [SECTION] RenderText
#include "plugins/brel/RenderText.h"

#include "core/base/Log.h"
#include "core/base/MathUtil.h"
#include "core/base/Randomizer.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/ImageResource.h"

#include <cmath>
#include <cstring>

namespace Kestrivane::BrelFx {

using Core::DegreesToRadians;
using Core::PropertyType_Float;
using Core::PropertyType_Int;
using Core::PropertyType_Resource;
using Core::PropertyType_String;

namespace {

// The text camera: at this distance a 45 degree view of 1.3333 aspect shows 640 x 480 units on
// the plane z = 0, one unit per pixel of a 640 x 480 target, with y growing downwards.
constexpr float TextCameraDistance = 579.0f;
constexpr float TextCameraFov = 45.0f;
constexpr float TextCameraAspect = 1.3333f;
constexpr float TextCameraNear = 0.1f;
constexpr float TextCameraFar = 5000.0f;

// Offset of a letter's shadow from the letter, in text units.
constexpr float ShadowOffsetX = 4.0f;
constexpr float ShadowOffsetY = 3.0f;

float U(float lo, float hi)
{
    return Core::Randomizer::Rnd(lo, hi);
}

// The top left 3 x 3 of MatrixRotationAngles(angles) x scaling(scale), written out: it runs for
// every letter of every frame. Rz x Rx x Ry in the row-vector convention, each column then scaled.
void RotateAndScale(const float angles[3], const float scale[3], float m[3][3])
{
    const float sx = std::sin(angles[0]), cx = std::cos(angles[0]);
    const float sy = std::sin(angles[1]), cy = std::cos(angles[1]);
    const float sz = std::sin(angles[2]), cz = std::cos(angles[2]);
    m[0][0] = (cz * cy + sz * sx * sy) * scale[0];
    m[0][1] = sz * cx * scale[1];
    m[0][2] = (sz * sx * cy - cz * sy) * scale[2];
    m[1][0] = (cz * sx * sy - sz * cy) * scale[0];
    m[1][1] = cz * cx * scale[1];
    m[1][2] = (sz * sy + cz * sx * cy) * scale[2];
    m[2][0] = cx * sy * scale[0];
    m[2][1] = -sx * scale[1];
    m[2][2] = cx * cy * scale[2];
}

// A letter's quad before its place: half its width along the turned and scaled x axis, half its
// height along y, and the z axis, which carries the letter's depth (rows of the letter matrix).
struct LetterAxes {
    float across[3];
    float down[3];
    float depth[3];
};

LetterAxes GetLetterAxes(const float size[2], const float m[3][3])
{
    const float hw = size[0] * 0.5f, hh = size[1] * 0.5f;
    return {{hw * m[0][0], hw * m[0][1], hw * m[0][2]},
            {hh * m[1][0], hh * m[1][1], hh * m[1][2]},
            {m[2][0], m[2][1], m[2][2]}};
}

// One letter's quad with texture rectangle uv (left, top, right, bottom) at position, as four
// corners of a triangle fan into out. Letter matrix: rotation, then the effect's scale, then the
// translation to the letter's place; an affine matrix, so the corners need no division by w
// (written out here, as it runs for every letter of every frame). The corners carry the letter's
// depth as well as the translation does. Each corner is the transformed centre plus or minus the
// transformed half width and height.
inline void PlaceLetter(const LetterAxes& axes, const float uv[4], const float position[3], D3DCOLOR color,
                        LitVertex out[4])
{
    const float z = position[2];
    const float center[3] = {z * axes.depth[0] + position[0], z * axes.depth[1] + position[1],
                             z * axes.depth[2] + position[2]};
    const float* across = axes.across;
    const float* down = axes.down;
    const float sides[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float cornerUv[4][2] = {{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}};
    for (int i = 0; i < 4; ++i) {
        const float sx = sides[i][0], sy = sides[i][1];
        out[i] = {center[0] + sx * across[0] + sy * down[0], center[1] + sx * across[1] + sy * down[1],
                  center[2] + sx * across[2] + sy * down[2], color, cornerUv[i][0], cornerUv[i][1]};
    }
}

// The text camera's view and projection, the same for every frame.
struct TextCamera {
    D3DXMATRIX view, projection;
    TextCamera()
    {
        const D3DXVECTOR3 eye(0, 0, TextCameraDistance), at(0, 0, 0), up(0, -1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, DegreesToRadians(TextCameraFov), TextCameraAspect, TextCameraNear,
                                   TextCameraFar);
    }
};

void Set3(float out[3], float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// A rotation of three random angles, drawn z first, then y, then x.
void DrawRotation(float out[3], float x, float y, float z)
{
    out[2] = U(-z, z);
    out[1] = U(-y, y);
    out[0] = U(-x, x);
}

// Modes 0, 1 and 3 share a scatter: away scale k = U(-1, 7) on all axes, then the rotation.
void DrawScaleAndSpin(LetterMotion& m)
{
    const float k = U(-1, 7);
    Set3(m.awayScale, k, k, k);
    DrawRotation(m.awayRotation, 500, 700, 900);
}

} // namespace

// [SECTION] Motion patterns ----------------------------------------------------------------------
//
// Per letter j of n (f = j / n), the away values and the timing that each mode sets (rest values
// stay at their defaults). U(a, b) is the randomizer, called in the order written.
//   mode  away position                          away rotation (degrees)       m_in          s_out
//   0     (U(-300,300), U(-400,400), 0), y first  (±500, ±700, ±900) z, y, x    1 - f         1 - f
//         scale k = U(-1, 7) drawn between position and rotation
//   1     (-50 j, U(300,600), 0); scale as 0       as 0                          (1 - f) / 2   1 - f
//   2     0; scale 0                              (±300, ±500, ±700) z, y, x    0             0
//   3     as 0                                    as 0                          f             f
//   5     (U(-100j,-100j), 0, -1000), y first      (±100, ±200, ±700) z, y, x    f             f
//   6     (100 j, 0, 0)                           (-90, 90, 180)                f             f
//   7     (U(-200,200), (-j - n) 30, 500)          as 5                          f             f
//   8     (0, -1400, -400)                        as 5                          0             0
//   9     0                                       (0, 120, 0)                   0             0
//   10    0                                       0                             0             0
//   11    (-(n/2)(f + 1) 100, 0, U(-500,500))      (0, 0, 200 + U(0,200))        0             0
//   4 and any other mode: the defaults (the letters only fade).

std::vector<LetterMotion> MakeLetterMotions(int mode, unsigned n)
{
    std::vector<LetterMotion> letters(n);
    for (unsigned j = 0; j < n; ++j) {
        LetterMotion& m = letters[j];
        const float fj = float(j), fn = float(n), f = fj / fn;
        switch (mode) {
        case 0:
        case 3: {
            const float y = U(-400, 400);
            Set3(m.awayPosition, U(-300, 300), y, 0);
            DrawScaleAndSpin(m);
            m.flyInMargin = m.flyOutStart = mode == 0 ? 1 - f : f;
            break;
        }
        case 1:
            Set3(m.awayPosition, -50 * fj, U(300, 600), 0);
            DrawScaleAndSpin(m);
            m.flyInMargin = (1 - f) * 0.5f;
            m.flyOutStart = 1 - f;
            break;
        case 2:
            DrawRotation(m.awayRotation, 300, 500, 700);
            Set3(m.awayScale, 0, 0, 0);
            break;
        case 5: {
            const float y = U(0, 0);
            Set3(m.awayPosition, U(-100 * fj, -100 * fj), y, -1000);
            DrawRotation(m.awayRotation, 100, 200, 700);
            m.flyInMargin = m.flyOutStart = f;
            break;
        }
        case 6:
            Set3(m.awayPosition, 100 * fj, 0, 0);
            Set3(m.awayRotation, -90, 90, 180);
            m.flyInMargin = m.flyOutStart = f;
            break;
        case 7:
            m.awayPosition[0] = U(-200, 200);
            m.awayPosition[1] = (-fj - fn) * 30;
            m.awayPosition[2] = 500;
            DrawRotation(m.awayRotation, 100, 200, 700);
            m.flyInMargin = m.flyOutStart = f;
            break;
        case 8:
            Set3(m.awayPosition, 0, -1400, -400);
            DrawRotation(m.awayRotation, 100, 200, 700);
            break;
        case 9:
            Set3(m.awayRotation, 0, 120, 0);
            break;
        case 10:
            break;
        case 11:
            Set3(m.awayPosition, -(fn * 0.5f) * (f + 1) * 100, 0, U(-500, 500));
            m.awayRotation[2] = 200 + U(0, 200);
            break;
        default:
            break;
        }
    }
    return letters;
}

// [SECTION] Interpolation ------------------------------------------------------------------------
//
// A letter moves from its away value A to its rest value B during the fly-in and back during
// the fly-out, each a segment inside its phase:
//   fly-in  (t < T1):        A before s_in, B after T1 - m_in, linear between
//   hold    (T1 <= t < T2):  B
//   fly-out (u = t - T2):    B before s_out, A after T1 - m_out, linear between
// A segment whose end is not after its start (a short effect, a long delay) jumps at its start
// instead of dividing by its length.

TextPhases GetTextPhases(const Core::TimeSegment& segment, float delay)
{
    const float t1 = (segment.GetEnd() - segment.GetStart() - delay) * 0.5f;
    return {t1, t1 + delay};
}

namespace {

// The segment from begin to end at t: before it, after it, or inside with the part behind t.
LetterBlend Segment(LetterBlend::Kind before, LetterBlend::Kind after, LetterBlend::Kind inside, float t, float begin,
                    float end)
{
    if (t < begin)
        return {before, 0};
    if (t >= end)
        return {after, 0};
    return {inside, (t - begin) / (end - begin)};
}

// GetLetterBlend, which the draw loop calls inline for every letter.
inline LetterBlend Blend(float t, const TextPhases& phases, const LetterMotion& motion)
{
    if (t < phases.t1)
        return Segment(LetterBlend::Away, LetterBlend::Rest, LetterBlend::FlyingIn, t, motion.flyInStart,
                       phases.t1 - motion.flyInMargin);
    if (t < phases.t2)
        return {LetterBlend::Rest, 0};
    return Segment(LetterBlend::Rest, LetterBlend::Away, LetterBlend::FlyingOut, t - phases.t2, motion.flyOutStart,
                   phases.t1 - motion.flyOutMargin);
}

} // namespace

LetterBlend GetLetterBlend(float t, const TextPhases& phases, const LetterMotion& motion)
{
    return Blend(t, phases, motion);
}

float LetterValue(float away, float rest, float t, const TextPhases& phases, const LetterMotion& motion)
{
    return GetLetterBlend(t, phases, motion).Value(away, rest);
}

// [SECTION] Layout -------------------------------------------------------------------------------

void LayOutText(const char* text, const FontMap& map, bool centered, std::vector<PlacedLetter>& out)
{
    out.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const float space = float(map.GetSpaceWidth());
    float width = 0;
    for (const unsigned char* p = bytes; *p != 0; ++p) {
        const Char* glyph = map.GetChar(*p);
        if (*p == ' ')
            width += space;
        else if (glyph != nullptr && glyph->defined)
            width += glyph->width;
    }
    float cursor = centered ? -width * 0.5f : 0.0f;
    for (const unsigned char* p = bytes; *p != 0; ++p) {
        const Char* glyph = map.GetChar(*p);
        if (*p == ' ') {
            cursor += space;
        } else if (glyph != nullptr && glyph->defined) {
            out.push_back({unsigned(p - bytes), cursor + glyph->width * 0.5f, glyph});
            cursor += glyph->width;
        }
    }
}

// [SECTION] RenderText ---------------------------------------------------------------------------

RenderText::RenderText()
{
    AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=brel.image");
    AddProperty("font", "0", PropertyType_Resource, &mpFont, "resource=brel.font");
    AddProperty("text", "", PropertyType_String, &mText, "");
    AddProperty("mode", "0", PropertyType_Int, &mMode, "");
    AddProperty("delay", "1", PropertyType_Float, &mDelay, "");
    AddProperty("scale", "1,1,1", PropertyType_Float, mScale, "");
    AddProperty("position", "0,0,0", PropertyType_Float, mPosition, "");
    AddProperty("rotation", "0,0,0", PropertyType_Float, mRotation, "");
    AddProperty("centertext", "0", PropertyType_Int, &mCenterText, "");
    AddProperty("basecolor", "1,1,1,1", PropertyType_Float, mBaseColor, "");
    AddProperty("shadow", "0", PropertyType_Int, &mShadow, "");
}

RenderText::~RenderText() = default;

const char* RenderText::GetDesc()
{
    return "Render Text";
}

bool RenderText::Initialise()
{
    mLetters = MakeLetterMotions(mMode, mText.Size());
    return true;
}

void RenderText::ReportSkippedCharacters()
{
    // Once per effect, with the layout of the first frame that has a font: every character but
    // the spaces that did not get a place.
    mSkipsReported = true;
    unsigned characters = 0;
    for (const char* p = mText.c_str(); *p != '\0'; ++p)
        characters += *p != ' ' ? 1 : 0;
    if (characters > mLayout.size()) {
        const Core::Property* font = GetProperties()->FindProperty("font");
        Core::Log::Output("Effect %s: %u characters of the text '%s' have no glyph in font %d and are skipped\n", GetId(),
                          unsigned(characters - mLayout.size()), mText.c_str(), font ? font->AsInt(0) : 0);
    }
}

void RenderText::BeginFrame(float time, float delta)
{
    IDirect3DDevice9* device = nullptr;
    unsigned targetWidth = 0, targetHeight = 0;
    const FontMap* map = mpFont != nullptr ? mpFont->GetFontMap() : nullptr;
    if (mpImage == nullptr || map == nullptr || !GetDrawingDevice(&device, &targetWidth, &targetHeight)) {
        Effect::BeginFrame(time, delta);
        return;
    }
    const TextPhases phases = GetTextPhases(mTimeSegment, mDelay);

    D3DXMATRIX rotate, translate;
    Core::MatrixRotationAngles(&rotate, DegreesToRadians(mRotation[0]), DegreesToRadians(mRotation[1]),
                               DegreesToRadians(mRotation[2]));
    D3DXMatrixTranslation(&translate, mPosition[0], mPosition[1], mPosition[2]);
    const D3DXMATRIX world = rotate * translate;
    device->SetTransform(D3DTS_WORLD, &world);

    device->SetFVF(LitVertexFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    SetTextureStates(device, mpImage->GetTexture(), D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE);
    SetQuadRenderStates(device, false);
    ApplyBlendMode(device, BlendMode_Alpha, BlendVariant_Standard);

    static const TextCamera camera;
    device->SetTransform(D3DTS_VIEW, &camera.view);
    device->SetTransform(D3DTS_PROJECTION, &camera.projection);

    // Glyph rectangles are texels of the font map's own space (512 x 32 for every loaded font),
    // whatever the size of the image that holds the glyphs; 1 / 512 and 1 / 32 are exact, so the
    // products are the quotients.
    const float perWidth = 1.0f / float(map->GetWidth()), perHeight = 1.0f / float(map->GetHeight());
    // The letters' red, green and blue are the same for the whole text and their shadows black:
    // per letter only the alpha byte changes.
    const float opaque[4] = {mBaseColor[0], mBaseColor[1], mBaseColor[2], 1.0f};
    const D3DCOLOR rgb = PackColor(opaque) & 0x00FFFFFFu;
    LayOutText(mText, *map, mCenterText != 0, mLayout);
    if (!mSkipsReported)
        ReportSkippedCharacters();
    // Neighbouring letters often share their rotation (all of them while they rest): the letter
    // matrix of the last rotation is kept, and its sines and cosines taken again only when the
    // rotation changes (compared bit for bit, so that the result is the one it would compute).
    float lastDegrees[3] = {};
    float rotateScale[3][3] = {};
    bool haveLast = false;
    // The quads are placed first and drawn after, in the same order: the loop that places them
    // makes no call but the sines', so its values stay in registers.
    mQuads.resize(mLayout.size() * (mShadow != 0 ? 8 : 4));
    LitVertex* quad = mQuads.data();
    for (const PlacedLetter& placed : mLayout) {
        // Records were made for the text at Initialise; a longer text draws its first letters.
        if (placed.index >= mLetters.size())
            break;
        const LetterMotion& m = mLetters[placed.index];
        const Char& glyph = *placed.glyph;
        const float uv[4] = {glyph.x * perWidth, glyph.y * perHeight, (glyph.x + glyph.width) * perWidth,
                             (glyph.y + glyph.height) * perHeight};
        // Every value of a letter shares its place in the letter's motion.
        const LetterBlend blend = Blend(time, phases, m);
        float degrees[3], position[3];
        for (int k = 0; k < 3; ++k) {
            degrees[k] = blend.Value(m.awayRotation[k], m.restRotation[k]);
            position[k] = blend.Value(m.awayPosition[k], m.restPosition[k]);
        }
        if (!haveLast || std::memcmp(degrees, lastDegrees, sizeof degrees) != 0) {
            const float rotation[3] = {DegreesToRadians(degrees[0]), DegreesToRadians(degrees[1]),
                                       DegreesToRadians(degrees[2])};
            RotateAndScale(rotation, mScale, rotateScale);
            std::memcpy(lastDegrees, degrees, sizeof degrees);
            haveLast = true;
        }
        // Clamped to 0 ... 1 as PackColor clamps, a NaN to 0.
        const float a = blend.Value(m.awayColor[3], m.restColor[3]) - mBaseColor[3];
        const float alpha = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
        const D3DCOLOR alphaByte = static_cast<D3DCOLOR>(alpha * 255.0f + 0.5f) << 24;
        const float size[2] = {glyph.width, glyph.height};
        position[0] += placed.center;
        const LetterAxes axes = GetLetterAxes(size, rotateScale);
        if (mShadow != 0) {
            const float shadow[3] = {position[0] + ShadowOffsetX, position[1] + ShadowOffsetY, position[2]};
            PlaceLetter(axes, uv, shadow, alphaByte, quad);
            quad += 4;
        }
        PlaceLetter(axes, uv, position, alphaByte | rgb, quad);
        quad += 4;
    }
    for (const LitVertex* q = mQuads.data(); q != quad; q += 4)
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(LitVertex));
    device->SetTexture(0, nullptr);
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::BrelFx
