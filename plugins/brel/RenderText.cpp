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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <string>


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

float U(float lo, float hi)
{
    return Core::Randomizer::Rnd(lo, hi);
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

// The letters' data for one text, font, scale, shadow and base colour (everything a letter's
// vertices depend on but its motion), and the vertices of the last frame, which letters that
// were and still are settled at the same values keep.
struct RenderText::Letters {
    // What the data was made from; the glyphs are the entries of the character codes from the
    // text's lowest to its highest but the space and 255 (no entry), as they were (the map may
    // change under the same resource). Their rectangles compare bit for bit: a NaN stays the
    // same NaN, and a -0 that was +0 lays the text out again.
    bool valid = false;
    std::string text;
    unsigned mapWidth = 0, mapHeight = 0, spaceWidth = 0;
    bool centered = false, shadow = false;
    float scale[3] = {};
    float baseColor[4] = {};
    struct Glyph {
        __m128i rect; // the bits of x, y, width, height
        bool defined;
    };
    unsigned firstCode = 0;
    std::vector<Glyph> glyphs; // codes firstCode, firstCode + 1, ...
    LetterPlacing placing = LetterPlacing::Sse2; // the code that placed the corners

    unsigned count = 0;                 // letters drawn: those of the layout with a record
    unsigned perLetter = 4;             // vertices a letter: its shadow's quad first, then its own
    std::vector<LetterBlock> blocks;    // the letters, eight a block
    std::vector<SettledLanes> settled;  // per block where its letters were when last placed
    std::vector<LitVertex> quads;       // per lane of the blocks, perLetter corners
    bool restPlaced = false;            // the last frame was in the hold: every letter is at rest
    bool endsExact = false;             // ReachesEndsExactly for every block
    // The letters' red, green and blue, the same for the whole text (the shadows are black): per
    // letter only the alpha byte changes.
    D3DCOLOR rgb = 0;

    // The world transform of the last frame, and the "rotation" and "position" it was made of
    // (compared bit for bit; kept whatever else changes).
    bool hasWorld = false;
    float worldRotation[3] = {}, worldPosition[3] = {};
    D3DXMATRIX world;

    static Glyph GlyphOf(const Char& entry)
    {
        static_assert(offsetof(Char, height) == offsetof(Char, x) + 3 * sizeof(float));
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(&entry.x)), entry.defined};
    }
    // Whether the map's entries of the glyphs' codes are the glyphs, without a branch per glyph
    // (the map's entries are one array, code after code).
    bool SameGlyphs(const FontMap& map) const
    {
        if (glyphs.empty())
            return true;
        const Char* entry = map.GetChar(firstCode);
        __m128i differs = _mm_setzero_si128();
        bool definedDiffers = false;
        for (const Glyph& glyph : glyphs) {
            differs = _mm_or_si128(differs,
                                   _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&entry->x)), glyph.rect));
            definedDiffers |= entry->defined != glyph.defined;
            ++entry;
        }
        return !definedDiffers && _mm_movemask_epi8(_mm_cmpeq_epi8(differs, _mm_setzero_si128())) == 0xFFFF;
    }

    bool Matches(const RenderText& effect, const FontMap& map, LetterPlacing framePlacing) const
    {
        if (!valid || placing != framePlacing || text.size() != effect.mText.Size() ||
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
        return SameGlyphs(map);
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

RenderText::Letters& RenderText::GetLetterData(const FontMap& map, LetterPlacing placing)
{
    if (mpLetterData == nullptr)
        mpLetterData = std::make_unique<Letters>();
    Letters& data = *mpLetterData;
    if (data.Matches(*this, map, placing))
        return data;

    data.placing = placing;
    data.text.assign(mText.c_str(), mText.Size());
    data.mapWidth = map.GetWidth();
    data.mapHeight = map.GetHeight();
    data.spaceWidth = map.GetSpaceWidth();
    data.centered = mCenterText != 0;
    data.shadow = mShadow != 0;
    std::memcpy(data.scale, mScale, sizeof mScale);
    std::memcpy(data.baseColor, mBaseColor, sizeof mBaseColor);
    const float opaque[4] = {mBaseColor[0], mBaseColor[1], mBaseColor[2], 1.0f};
    data.rgb = PackColor(opaque) & 0x00FFFFFFu;
    unsigned first = FontMap::CharCount, last = 0;
    for (const unsigned char code : data.text)
        if (code != ' ' && code < FontMap::CharCount) {
            first = std::min<unsigned>(first, code);
            last = std::max<unsigned>(last, code);
        }
    data.firstCode = first;
    data.glyphs.clear();
    for (unsigned code = first; code <= last; ++code)
        data.glyphs.push_back(Letters::GlyphOf(*map.GetChar(code)));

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
    for (unsigned lane = 0; lane < LetterBlock::Lanes; ++lane) {
        padding.flyInStart[lane] = padding.flyOutStart[lane] = -infinity;
        padding.flyInMargin[lane] = padding.flyOutMargin[lane] = infinity;
    }
    const unsigned blockCount = (count + LetterBlock::Lanes - 1) / LetterBlock::Lanes;
    data.blocks.assign(blockCount, padding);
    data.settled.assign(blockCount, 0);
    data.restPlaced = false;
    // Every corner's position and colour are written by the first frame (no block is settled
    // yet), its texture coordinates below.
    data.quads.resize(size_t(blockCount) * LetterBlock::Lanes * data.perLetter);

    // Glyph rectangles are texels of the font map's own space (512 x 32 for every loaded font),
    // whatever the size of the image that holds the glyphs; 1 / 512 and 1 / 32 are exact, so the
    // products are the quotients.
    const float perWidth = 1.0f / float(map.GetWidth()), perHeight = 1.0f / float(map.GetHeight());
    for (unsigned i = 0; i < count; ++i) {
        const PlacedLetter& placed = mLayout[i];
        const LetterMotion& m = mLetters[placed.index];
        const Char& glyph = *placed.glyph;
        LetterBlock& block = data.blocks[i / LetterBlock::Lanes];
        const unsigned lane = i % LetterBlock::Lanes;
        const float away[LetterBlock::Values] = {m.awayRotation[0], m.awayRotation[1], m.awayRotation[2],
                                                 m.awayPosition[0], m.awayPosition[1], m.awayPosition[2],
                                                 m.awayColor[3]};
        const float rest[LetterBlock::Values] = {m.restRotation[0], m.restRotation[1], m.restRotation[2],
                                                 m.restPosition[0], m.restPosition[1], m.restPosition[2],
                                                 m.restColor[3]};
        for (int k = 0; k < LetterBlock::Values; ++k) {
            block.away[k][lane] = away[k];
            block.rest[k][lane] = rest[k];
            block.toRest[k][lane] = rest[k] - away[k];
        }
        block.flyInStart[lane] = m.flyInStart;
        block.flyInMargin[lane] = m.flyInMargin;
        block.flyOutStart[lane] = m.flyOutStart;
        block.flyOutMargin[lane] = m.flyOutMargin;
        block.center[lane] = placed.center;
        for (int k = 0; k < 3; ++k) {
            block.across[k][lane] = glyph.width * 0.5f * mScale[k];
            block.down[k][lane] = glyph.height * 0.5f * mScale[k];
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
    data.endsExact = true;
    for (const LetterBlock& block : data.blocks)
        data.endsExact = data.endsExact && ReachesEndsExactly(block);
    data.valid = true;
    if (!mSkipsReported)
        ReportSkippedCharacters();
    return data;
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
    const LetterPlacing placing = GetLetterPlacing();
    Letters& letters = GetLetterData(*map, placing);

    if (!letters.hasWorld || std::memcmp(letters.worldRotation, mRotation, sizeof mRotation) != 0 ||
        std::memcmp(letters.worldPosition, mPosition, sizeof mPosition) != 0) {
        D3DXMATRIX rotate, translate;
        Core::MatrixRotationAngles(&rotate, DegreesToRadians(mRotation[0]), DegreesToRadians(mRotation[1]),
                                   DegreesToRadians(mRotation[2]));
        D3DXMatrixTranslation(&translate, mPosition[0], mPosition[1], mPosition[2]);
        letters.world = rotate * translate;
        std::memcpy(letters.worldRotation, mRotation, sizeof mRotation);
        std::memcpy(letters.worldPosition, mPosition, sizeof mPosition);
        letters.hasWorld = true;
    }
    device->SetTransform(D3DTS_WORLD, &letters.world);

    device->SetFVF(LitVertexFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    SetTextureStates(device, mpImage->GetTexture(), D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE);
    SetQuadRenderStates(device, false);
    ApplyBlendMode(device, BlendMode_Alpha, BlendVariant_Standard);

    static const TextCamera camera;
    device->SetTransform(D3DTS_VIEW, &camera.view);
    device->SetTransform(D3DTS_PROJECTION, &camera.projection);

    LetterFrame frame = {TextPhase::FlyOut, time - phases.t2, phases.t1, {mScale[0], mScale[1], mScale[2]},
                         mBaseColor[3], letters.rgb, letters.endsExact};
    if (time < phases.t1) {
        frame.phase = TextPhase::FlyIn;
        frame.u = time;
    } else if (time < phases.t2) {
        frame.phase = TextPhase::Hold;
    }
    // Every frame of the hold after its first draws the letters where that one put them.
    if (frame.phase != TextPhase::Hold || !letters.restPlaced)
        PlaceLetters(placing, frame, letters.blocks, letters.settled, letters.quads.data(), letters.shadow);
    letters.restPlaced = frame.phase == TextPhase::Hold;
    // Per letter its shadow's fan first, then its own.
    const LitVertex* end = letters.quads.data() + size_t(letters.count) * letters.perLetter;
    if (letters.shadow) {
        for (const LitVertex* q = letters.quads.data(); q != end; q += 8) {
            device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(LitVertex));
            device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q + 4, sizeof(LitVertex));
        }
    } else {
        for (const LitVertex* q = letters.quads.data(); q != end; q += 4)
            device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(LitVertex));
    }
    device->SetTexture(0, nullptr);
    Effect::BeginFrame(time, delta);
}

} // namespace Kestrivane::BrelFx
