// [SECTION] Letter blocks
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
#include <limits>
#include <string>
#include <utility>

#if !defined(__SSE2__)
#error "the text effect places its letters with SSE2 (every x86-64 processor has it)"
#endif
#include <emmintrin.h>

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

// [SECTION] Letter blocks ------------------------------------------------------------------------
//
// The letters are placed four at a time, one letter a lane of an SSE2 vector: their motion
// records and glyphs are kept as a structure of arrays (LetterBlock), their motion, sines and
// matrices are computed side by side, and only the last step turns the lanes into each letter's
// vertices.

using F4 = __m128;

inline F4 Splat(float v)
{
    return _mm_set1_ps(v);
}

// a where mask is set, else b.
inline F4 Select(F4 mask, F4 a, F4 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

struct SinCos4 {
    F4 sin, cos;
};

// Sine and cosine of four angles in radians: the angle less the nearest even multiple of pi/4
// (pi/4 in three parts, exact for angles far past the motion patterns' 900 degrees), then the
// minimax polynomials of single precision on [-pi/4, pi/4], swapped and signed by the octant.
// Within about an ulp of sinf and cosf; NaN for NaN and infinities.
inline SinCos4 SinCos(F4 x)
{
    const F4 signBit = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
    F4 r = _mm_andnot_ps(signBit, x);
    __m128i octant = _mm_cvttps_epi32(_mm_mul_ps(r, Splat(1.27323954473516f))); // |x| * 4 / pi
    octant = _mm_and_si128(_mm_add_epi32(octant, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const F4 y = _mm_cvtepi32_ps(octant);
    r = _mm_sub_ps(r, _mm_mul_ps(y, Splat(0.78515625f)));
    r = _mm_sub_ps(r, _mm_mul_ps(y, Splat(2.4187564849853515625e-4f)));
    r = _mm_sub_ps(r, _mm_mul_ps(y, Splat(3.77489497744594108e-8f)));
    const F4 z = _mm_mul_ps(r, r);
    F4 s = _mm_add_ps(_mm_mul_ps(Splat(-1.9515295891e-4f), z), Splat(8.3321608736e-3f));
    s = _mm_add_ps(_mm_mul_ps(s, z), Splat(-1.6666654611e-1f));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), r), r);
    F4 c = _mm_add_ps(_mm_mul_ps(Splat(2.443315711809948e-5f), z), Splat(-1.388731625493765e-3f));
    c = _mm_add_ps(_mm_mul_ps(c, z), Splat(4.166664568298827e-2f));
    c = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(c, z), z), _mm_mul_ps(z, Splat(0.5f)));
    c = _mm_add_ps(c, Splat(1.0f));
    // Octants 2 and 6 (mod 8) trade the polynomials; the sine changes sign from octant 4 on and
    // with the angle's, the cosine in octants 2 and 4.
    const __m128i two = _mm_set1_epi32(2), four = _mm_set1_epi32(4);
    const F4 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(octant, two), two));
    const F4 sinSign =
        _mm_xor_ps(_mm_and_ps(x, signBit), _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(octant, four), 29)));
    const F4 cosSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_andnot_si128(_mm_sub_epi32(octant, two), four), 29));
    return {_mm_xor_ps(Select(swap, c, s), sinSign), _mm_xor_ps(Select(swap, s, c), cosSign)};
}

// The rows (x, y, z, 0) of four letters from the lanes of x, y and z.
inline void ToRows(F4 x, F4 y, F4 z, F4 rows[4])
{
    const F4 zero = _mm_setzero_ps();
    const F4 xy01 = _mm_unpacklo_ps(x, y), z01 = _mm_unpacklo_ps(z, zero);
    const F4 xy23 = _mm_unpackhi_ps(x, y), z23 = _mm_unpackhi_ps(z, zero);
    rows[0] = _mm_movelh_ps(xy01, z01);
    rows[1] = _mm_movehl_ps(z01, xy01);
    rows[2] = _mm_movelh_ps(xy23, z23);
    rows[3] = _mm_movehl_ps(z23, xy23);
}

// The colours of four letters (lanes of colors) each in the last lane of its row, the others 0.
inline void ToColorRows(__m128i colors, F4 rows[4])
{
    rows[0] = _mm_castsi128_ps(_mm_slli_si128(colors, 12));
    rows[1] = _mm_castsi128_ps(_mm_slli_si128(_mm_srli_si128(colors, 4), 12));
    rows[2] = _mm_castsi128_ps(_mm_slli_si128(_mm_srli_si128(colors, 8), 12));
    rows[3] = _mm_castsi128_ps(_mm_slli_si128(_mm_srli_si128(colors, 12), 12));
}

// One letter's quad as a triangle fan: the centre minus and plus half the turned width
// (across) and height (down), each corner's position and colour in one store. Rows hold 0 in
// their last lane, so the sums keep +0 there and the colour's bits are or'ed in unchanged; the
// corners' texture coordinates are left as the layout wrote them.
inline void StoreQuad(F4 center, F4 across, F4 down, F4 color, LitVertex out[4])
{
    const F4 left = _mm_sub_ps(center, across), right = _mm_add_ps(center, across);
    _mm_storeu_ps(&out[0].x, _mm_or_ps(_mm_sub_ps(left, down), color));
    _mm_storeu_ps(&out[1].x, _mm_or_ps(_mm_sub_ps(right, down), color));
    _mm_storeu_ps(&out[2].x, _mm_or_ps(_mm_add_ps(right, down), color));
    _mm_storeu_ps(&out[3].x, _mm_or_ps(_mm_add_ps(left, down), color));
}

// Four letters of the layout, lane k the letter 4 b + k. Values 0-2 of a motion are the
// rotation in degrees, 3-5 the position, 6 the alpha; toRest is rest - away. across and down
// are half the glyph's width and height times the effect's scale, per axis. Lanes past the
// text's end are letters that are always settled (at rest in the fly-in, away in the fly-out)
// and are not drawn.
struct LetterBlock {
    static constexpr int Values = 7;
    F4 away[Values], rest[Values], toRest[Values];
    F4 flyInStart, flyInMargin, flyOutStart, flyOutMargin;
    F4 center;
    F4 across[3], down[3];
};

// Where the letters of a block stand in their motion this frame, one bit a lane: settled at
// their rest or at their away values, or (neither bit) inside a fly segment.
inline unsigned SettledMask(F4 atRest, F4 atAway)
{
    return unsigned(_mm_movemask_ps(atRest)) | unsigned(_mm_movemask_ps(atAway)) << 4;
}

inline bool AllSettled(unsigned mask)
{
    return ((mask | mask >> 4) & 0xF) == 0xF;
}

inline float* Lanes(F4& v)
{
    return reinterpret_cast<float*>(&v);
}

// pi / 180 in single precision, for four rotations at once.
constexpr float RadiansPerDegree = float(Core::Pi / 180.0);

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

// The letters' data for one text, font, scale, shadow and base colour (everything a letter's
// vertices depend on but its motion), and the vertices of the last frame, which letters that
// were and still are settled at the same values keep.
struct RenderText::Letters {
    // What the data was made from; the glyphs are the entries of every character code of the
    // text but the space, as they were (the map may change under the same resource).
    bool valid = false;
    std::string text;
    unsigned mapWidth = 0, mapHeight = 0, spaceWidth = 0;
    bool centered = false, shadow = false;
    float scale[3] = {};
    float baseColor[4] = {};
    std::vector<std::pair<unsigned char, Char>> glyphs;

    unsigned count = 0;                 // letters drawn: those of the layout with a record
    unsigned perLetter = 4;             // vertices a letter: its shadow's quad first, then its own
    std::vector<LetterBlock> blocks;    // the letters, four a block
    std::vector<unsigned char> settled; // per block its SettledMask when its vertices were placed (0: none)
    std::vector<LitVertex> quads;       // per letter of the blocks, perLetter corners
    bool restPlaced = false;            // the last frame was in the hold: every letter is at rest

    static Char EntryOf(const FontMap& map, unsigned char code)
    {
        const Char* entry = map.GetChar(code);
        return entry != nullptr ? *entry : Char();
    }
    static bool SameEntry(const Char& a, const Char& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.defined == b.defined;
    }

    bool Matches(const RenderText& effect, const FontMap& map) const
    {
        if (!valid || text.size() != effect.mText.Size() ||
            std::memcmp(text.data(), effect.mText.c_str(), text.size()) != 0)
            return false;
        if (mapWidth != map.GetWidth() || mapHeight != map.GetHeight() || spaceWidth != map.GetSpaceWidth() ||
            centered != (effect.mCenterText != 0) || shadow != (effect.mShadow != 0))
            return false;
        for (int k = 0; k < 3; ++k)
            if (!(scale[k] == effect.mScale[k]))
                return false;
        for (int k = 0; k < 4; ++k)
            if (!(baseColor[k] == effect.mBaseColor[k]))
                return false;
        for (const auto& [code, entry] : glyphs)
            if (!SameEntry(entry, EntryOf(map, code)))
                return false;
        return true;
    }
};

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
    if (mpLetterData != nullptr)
        mpLetterData->valid = false;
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

RenderText::Letters& RenderText::GetLetterData(const FontMap& map)
{
    if (mpLetterData == nullptr)
        mpLetterData = std::make_unique<Letters>();
    Letters& data = *mpLetterData;
    if (data.Matches(*this, map))
        return data;

    data.text.assign(mText.c_str(), mText.Size());
    data.mapWidth = map.GetWidth();
    data.mapHeight = map.GetHeight();
    data.spaceWidth = map.GetSpaceWidth();
    data.centered = mCenterText != 0;
    data.shadow = mShadow != 0;
    std::memcpy(data.scale, mScale, sizeof mScale);
    std::memcpy(data.baseColor, mBaseColor, sizeof mBaseColor);
    bool seen[256] = {};
    data.glyphs.clear();
    for (const unsigned char code : data.text)
        if (code != ' ' && !seen[code]) {
            seen[code] = true;
            data.glyphs.emplace_back(code, Letters::EntryOf(map, code));
        }

    LayOutText(mText, map, data.centered, mLayout);
    // Records were made for the text at Initialise; a longer text draws its first letters.
    unsigned count = 0;
    while (count < mLayout.size() && mLayout[count].index < mLetters.size())
        ++count;
    data.count = count;
    data.perLetter = data.shadow ? 8 : 4;

    // Lanes past the end: never drawn, and settled in every phase (their segments end at -inf).
    constexpr float infinity = std::numeric_limits<float>::infinity();
    LetterBlock padding = {};
    padding.flyInStart = padding.flyOutStart = Splat(-infinity);
    padding.flyInMargin = padding.flyOutMargin = Splat(infinity);
    const unsigned blockCount = (count + 3) / 4;
    data.blocks.assign(blockCount, padding);
    data.settled.assign(blockCount, 0);
    data.restPlaced = false;
    // Every corner's position and colour are written by the first frame (no block is settled
    // yet), its texture coordinates below.
    data.quads.resize(size_t(blockCount) * 4 * data.perLetter);

    // Glyph rectangles are texels of the font map's own space (512 x 32 for every loaded font),
    // whatever the size of the image that holds the glyphs; 1 / 512 and 1 / 32 are exact, so the
    // products are the quotients.
    const float perWidth = 1.0f / float(map.GetWidth()), perHeight = 1.0f / float(map.GetHeight());
    for (unsigned i = 0; i < count; ++i) {
        const PlacedLetter& placed = mLayout[i];
        const LetterMotion& m = mLetters[placed.index];
        const Char& glyph = *placed.glyph;
        LetterBlock& block = data.blocks[i / 4];
        const unsigned lane = i % 4;
        const float away[LetterBlock::Values] = {m.awayRotation[0], m.awayRotation[1], m.awayRotation[2],
                                                 m.awayPosition[0], m.awayPosition[1], m.awayPosition[2],
                                                 m.awayColor[3]};
        const float rest[LetterBlock::Values] = {m.restRotation[0], m.restRotation[1], m.restRotation[2],
                                                 m.restPosition[0], m.restPosition[1], m.restPosition[2],
                                                 m.restColor[3]};
        for (int k = 0; k < LetterBlock::Values; ++k) {
            Lanes(block.away[k])[lane] = away[k];
            Lanes(block.rest[k])[lane] = rest[k];
            Lanes(block.toRest[k])[lane] = rest[k] - away[k];
        }
        Lanes(block.flyInStart)[lane] = m.flyInStart;
        Lanes(block.flyInMargin)[lane] = m.flyInMargin;
        Lanes(block.flyOutStart)[lane] = m.flyOutStart;
        Lanes(block.flyOutMargin)[lane] = m.flyOutMargin;
        Lanes(block.center)[lane] = placed.center;
        for (int k = 0; k < 3; ++k) {
            Lanes(block.across[k])[lane] = glyph.width * 0.5f * mScale[k];
            Lanes(block.down[k])[lane] = glyph.height * 0.5f * mScale[k];
        }
        const float uL = glyph.x * perWidth, vT = glyph.y * perHeight;
        const float uR = (glyph.x + glyph.width) * perWidth, vB = (glyph.y + glyph.height) * perHeight;
        LitVertex* quad = &data.quads[size_t(i) * data.perLetter];
        for (unsigned v = 0; v < data.perLetter; v += 4) {
            quad[v].u = quad[v + 3].u = uL;
            quad[v + 1].u = quad[v + 2].u = uR;
            quad[v].v = quad[v + 1].v = vT;
            quad[v + 2].v = quad[v + 3].v = vB;
        }
    }
    data.valid = true;
    if (!mSkipsReported)
        ReportSkippedCharacters();
    return data;
}

namespace {

// The frame's phase, the same for every letter: the fly-in, the hold (every letter at rest) or
// the fly-out; and what the letters' placing needs of the effect.
enum class Phase { FlyIn, Hold, FlyOut };

struct FrameParameters {
    Phase phase;
    float u;  // local time inside the phase: t in the fly-in, t - T2 in the fly-out
    float t1; // T1, the length of the fly-in and the fly-out
    float scale[3];
    float baseAlpha;
    D3DCOLOR rgb; // the letters' red, green and blue (the shadows are black)
};

// Places the vertices of the blocks' letters whose motion is inside a fly segment, or settled
// at other values than when they were last placed; the others keep theirs. Every value of a
// letter shares its place in its segment: A before the segment, B after it, linear between
// (the fly-in runs from away to rest, the fly-out back).
void PlaceLetters(const FrameParameters& frame, std::vector<LetterBlock>& blocks, std::vector<unsigned char>& settled,
                  LitVertex* quads, unsigned perLetter)
{
    const bool flyOut = frame.phase == Phase::FlyOut;
    const F4 u = Splat(frame.u), t1 = Splat(frame.t1);
    const F4 depthScale[3] = {Splat(frame.scale[0]), Splat(frame.scale[1]), Splat(frame.scale[2])};
    const F4 shadowX = Splat(ShadowOffsetX), shadowY = Splat(ShadowOffsetY);
    const __m128i rgb = _mm_set1_epi32(int(frame.rgb));
    const F4 allSet = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (size_t b = 0; b < blocks.size(); ++b) {
        const LetterBlock& block = blocks[b];
        F4 before = _mm_setzero_ps(), after = allSet, fraction = _mm_setzero_ps();
        if (frame.phase != Phase::Hold) {
            const F4 begin = flyOut ? block.flyOutStart : block.flyInStart;
            const F4 end = _mm_sub_ps(t1, flyOut ? block.flyOutMargin : block.flyInMargin);
            before = _mm_cmplt_ps(u, begin);
            after = _mm_andnot_ps(before, _mm_cmpge_ps(u, end));
            fraction = _mm_andnot_ps(before, _mm_div_ps(_mm_sub_ps(u, begin), _mm_sub_ps(end, begin)));
        }
        const unsigned mask = flyOut ? SettledMask(before, after) : SettledMask(after, before);
        if (AllSettled(mask) && mask == settled[b])
            continue;
        settled[b] = static_cast<unsigned char>(mask);

        F4 value[LetterBlock::Values];
        for (int k = 0; k < LetterBlock::Values; ++k) {
            const F4 step = _mm_mul_ps(block.toRest[k], fraction);
            value[k] = flyOut ? Select(after, block.away[k], _mm_sub_ps(block.rest[k], step))
                              : Select(after, block.rest[k], _mm_add_ps(block.away[k], step));
        }
        // Letter matrix: MatrixRotationAngles (Rz x Rx x Ry in the row-vector convention), then
        // the effect's scale, then the translation to the letter's place; its first two rows
        // times half the glyph are the quad's axes, the third carries the letter's depth.
        const SinCos4 x = SinCos(_mm_mul_ps(value[0], Splat(RadiansPerDegree)));
        const SinCos4 y = SinCos(_mm_mul_ps(value[1], Splat(RadiansPerDegree)));
        const SinCos4 z = SinCos(_mm_mul_ps(value[2], Splat(RadiansPerDegree)));
        const F4 sxsy = _mm_mul_ps(x.sin, y.sin), sxcy = _mm_mul_ps(x.sin, y.cos);
        const F4 r00 = _mm_add_ps(_mm_mul_ps(z.cos, y.cos), _mm_mul_ps(z.sin, sxsy));
        const F4 r01 = _mm_mul_ps(z.sin, x.cos);
        const F4 r02 = _mm_sub_ps(_mm_mul_ps(z.sin, sxcy), _mm_mul_ps(z.cos, y.sin));
        const F4 r10 = _mm_sub_ps(_mm_mul_ps(z.cos, sxsy), _mm_mul_ps(z.sin, y.cos));
        const F4 r11 = _mm_mul_ps(z.cos, x.cos);
        const F4 r12 = _mm_add_ps(_mm_mul_ps(z.sin, y.sin), _mm_mul_ps(z.cos, sxcy));
        const F4 r20 = _mm_mul_ps(x.cos, y.sin);
        const F4 r21 = _mm_xor_ps(x.sin, Splat(-0.0f));
        const F4 r22 = _mm_mul_ps(x.cos, y.cos);
        F4 across[4], down[4], center[4], color[4];
        ToRows(_mm_mul_ps(r00, block.across[0]), _mm_mul_ps(r01, block.across[1]), _mm_mul_ps(r02, block.across[2]),
               across);
        ToRows(_mm_mul_ps(r10, block.down[0]), _mm_mul_ps(r11, block.down[1]), _mm_mul_ps(r12, block.down[2]), down);
        // The corners carry the letter's depth as well as the translation does.
        const F4 px = _mm_add_ps(value[3], block.center), py = value[4], pz = value[5];
        const F4 zx = _mm_mul_ps(pz, _mm_mul_ps(r20, depthScale[0]));
        const F4 zy = _mm_mul_ps(pz, _mm_mul_ps(r21, depthScale[1]));
        const F4 cz = _mm_add_ps(_mm_mul_ps(pz, _mm_mul_ps(r22, depthScale[2])), pz);
        ToRows(_mm_add_ps(zx, px), _mm_add_ps(zy, py), cz, center);
        // Alpha less the base colour's, clamped to 0 ... 1 as PackColor clamps (a NaN to 0).
        F4 alpha = _mm_sub_ps(value[6], Splat(frame.baseAlpha));
        alpha = _mm_min_ps(_mm_max_ps(alpha, _mm_setzero_ps()), Splat(1.0f));
        const __m128i alphaByte =
            _mm_slli_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(alpha, Splat(255.0f)), Splat(0.5f))), 24);
        ToColorRows(_mm_or_si128(alphaByte, rgb), color);
        LitVertex* quad = quads + b * 4 * perLetter;
        if (perLetter == 8) {
            // The shadow, black with the letter's alpha, four units right and three down.
            F4 shadow[4], shadowColor[4];
            ToRows(_mm_add_ps(zx, _mm_add_ps(px, shadowX)), _mm_add_ps(zy, _mm_add_ps(py, shadowY)), cz, shadow);
            ToColorRows(alphaByte, shadowColor);
            for (int k = 0; k < 4; ++k, quad += 8) {
                StoreQuad(shadow[k], across[k], down[k], shadowColor[k], quad);
                StoreQuad(center[k], across[k], down[k], color[k], quad + 4);
            }
        } else {
            for (int k = 0; k < 4; ++k, quad += 4)
                StoreQuad(center[k], across[k], down[k], color[k], quad);
        }
    }
}

} // namespace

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

    Letters& letters = GetLetterData(*map);
    // The letters' red, green and blue are the same for the whole text and their shadows black:
    // per letter only the alpha byte changes.
    const float opaque[4] = {mBaseColor[0], mBaseColor[1], mBaseColor[2], 1.0f};
    FrameParameters frame = {Phase::FlyOut, time - phases.t2, phases.t1, {mScale[0], mScale[1], mScale[2]},
                             mBaseColor[3], PackColor(opaque) & 0x00FFFFFFu};
    if (time < phases.t1) {
        frame.phase = Phase::FlyIn;
        frame.u = time;
    } else if (time < phases.t2) {
        frame.phase = Phase::Hold;
    }
    // Every frame of the hold after its first draws the letters where that one put them.
    if (frame.phase != Phase::Hold || !letters.restPlaced)
        PlaceLetters(frame, letters.blocks, letters.settled, letters.quads.data(), letters.perLetter);
    letters.restPlaced = frame.phase == Phase::Hold;
    const LitVertex* end = letters.quads.data() + size_t(letters.count) * letters.perLetter;
    for (const LitVertex* q = letters.quads.data(); q != end; q += 4)
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(LitVertex));
    device->SetTexture(0, nullptr);
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::BrelFx
