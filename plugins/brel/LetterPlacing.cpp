// [SECTION] Shared
// [SECTION] SSE2
// [SECTION] AVX2 and FMA
// [SECTION] Choice
//
// A letter's corners are its letter matrix (rotation x scale x translation) applied to the glyph's
// corners (+-w/2, +-h/2, z): its centre, plus or minus half the turned width (across), plus or
// minus half the turned height (down). The letters of a block are computed side by side, one
// letter a lane, from the motion to the corners; only the last step turns the lanes into each
// letter's vertices.
#include "plugins/brel/LetterPlacing.h"

#include "core/base/MathUtil.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#if !defined(__SSE2__)
#error "the text effect places its letters with SSE2 (every x86-64 processor has it)"
#endif
#include <immintrin.h>

namespace Kestrivane::BrelFx {

namespace {

// [SECTION] Shared -------------------------------------------------------------------------------

// Offset of a letter's shadow from the letter, in text units.
constexpr float ShadowOffsetX = 4.0f;
constexpr float ShadowOffsetY = 3.0f;

// pi / 180 in single precision.
constexpr float RadiansPerDegree = float(Core::Pi / 180.0);

// The single-precision minimax polynomials of sine and cosine on [-pi/4, pi/4] (r, z = r * r):
//   sin r = r + r z (S2 + z (S1 + z S0)),   cos r = 1 - z / 2 + z z (C2 + z (C1 + z C0)).
constexpr float SinS0 = -1.9515295891e-4f, SinS1 = 8.3321608736e-3f, SinS2 = -1.6666654611e-1f;
constexpr float CosC0 = 2.443315711809948e-5f, CosC1 = -1.388731625493765e-3f, CosC2 = 4.166664568298827e-2f;
// pi/4 in three parts: the first two have few enough bits that their products with the small
// whole numbers of a reduction are exact.
constexpr float QuarterPi1 = 0.78515625f, QuarterPi2 = 2.4187564849853515625e-4f,
                QuarterPi3 = 3.77489497744594108e-8f;
constexpr float FourOverPi = 1.27323954473516f;

// Lane bits of a block's SettledLanes: atRest and atAway hold one bit a lane (lane k bit k).
inline SettledLanes Settled(unsigned atRest, unsigned atAway)
{
    return SettledLanes(atRest | atAway << 8);
}
// Whether every lane of lanes (bit k lane k) is at rest or away in settled.
inline bool AllSettled(SettledLanes settled, unsigned lanes)
{
    return ((settled | settled >> 8) & lanes) == lanes;
}

// The blocks of one placing call, taken out of their vectors once: as far as the compiler
// knows, the corner stores could change a vector's size and data.
struct BlockRun {
    const LetterBlock* blocks;
    SettledLanes* settled;
    size_t count;
    LitVertex* quads;
};

// [SECTION] SSE2 ---------------------------------------------------------------------------------
//
// Four lanes at a time: a block is placed as two halves, each skipped on its own.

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
// polynomials, swapped and signed by the octant. Within about an ulp of sinf and cosf; NaN for
// NaN and infinities.
inline SinCos4 SinCos(F4 x)
{
    const F4 signBit = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
    F4 r = _mm_andnot_ps(signBit, x);
    __m128i octant = _mm_cvttps_epi32(_mm_mul_ps(r, Splat(FourOverPi))); // |x| * 4 / pi
    octant = _mm_and_si128(_mm_add_epi32(octant, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const F4 y = _mm_cvtepi32_ps(octant);
    r = _mm_sub_ps(r, _mm_mul_ps(y, Splat(QuarterPi1)));
    r = _mm_sub_ps(r, _mm_mul_ps(y, Splat(QuarterPi2)));
    r = _mm_sub_ps(r, _mm_mul_ps(y, Splat(QuarterPi3)));
    const F4 z = _mm_mul_ps(r, r);
    F4 s = _mm_add_ps(_mm_mul_ps(Splat(SinS0), z), Splat(SinS1));
    s = _mm_add_ps(_mm_mul_ps(s, z), Splat(SinS2));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), r), r);
    F4 c = _mm_add_ps(_mm_mul_ps(Splat(CosC0), z), Splat(CosC1));
    c = _mm_add_ps(_mm_mul_ps(c, z), Splat(CosC2));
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

void PlaceLettersSse2(const LetterFrame& frame, BlockRun run, bool withShadow)
{
    const bool flyOut = frame.phase == TextPhase::FlyOut;
    const unsigned perLetter = withShadow ? 8 : 4;
    const F4 u = Splat(frame.u), t1 = Splat(frame.t1);
    const F4 depthScale[3] = {Splat(frame.scale[0]), Splat(frame.scale[1]), Splat(frame.scale[2])};
    const F4 shadowX = Splat(ShadowOffsetX), shadowY = Splat(ShadowOffsetY);
    const __m128i rgb = _mm_set1_epi32(int(frame.rgb));
    const F4 allSet = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const F4 baseAlpha = Splat(frame.baseAlpha);
    for (size_t b = 0; b < run.count; ++b) {
        const LetterBlock& block = run.blocks[b];
        // Both halves written out: their lane offsets become constants of the loads and stores.
#pragma GCC unroll 2
        for (unsigned first = 0; first < LetterBlock::Lanes; first += 4) {
            const auto load = [first](const float* row) { return _mm_load_ps(row + first); };
            F4 before = _mm_setzero_ps(), after = allSet, fraction = _mm_setzero_ps();
            if (frame.phase != TextPhase::Hold) {
                const F4 begin = load(flyOut ? block.flyOutStart : block.flyInStart);
                const F4 end = _mm_sub_ps(t1, load(flyOut ? block.flyOutMargin : block.flyInMargin));
                before = _mm_cmplt_ps(u, begin);
                after = _mm_andnot_ps(before, _mm_cmpge_ps(u, end));
                fraction = _mm_andnot_ps(before, _mm_div_ps(_mm_sub_ps(u, begin), _mm_sub_ps(end, begin)));
            }
            const unsigned atRest = unsigned(_mm_movemask_ps(flyOut ? before : after)) << first;
            const unsigned atAway = unsigned(_mm_movemask_ps(flyOut ? after : before)) << first;
            const SettledLanes mine = Settled(atRest, atAway), field = Settled(0xFu << first, 0xFu << first);
            if (AllSettled(mine, 0xFu << first) && (run.settled[b] & field) == mine)
                continue;
            run.settled[b] = SettledLanes((run.settled[b] & ~field) | mine);

            F4 value[LetterBlock::Values];
            for (int k = 0; k < LetterBlock::Values; ++k) {
                const F4 step = _mm_mul_ps(load(block.toRest[k]), fraction);
                value[k] = flyOut ? Select(after, load(block.away[k]), _mm_sub_ps(load(block.rest[k]), step))
                                  : Select(after, load(block.rest[k]), _mm_add_ps(load(block.away[k]), step));
            }
            // Letter matrix: MatrixRotationAngles (Rz x Rx x Ry in the row-vector convention),
            // then the effect's scale, then the translation to the letter's place; its first two
            // rows times half the glyph are the quad's axes, the third carries the letter's depth.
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
            ToRows(_mm_mul_ps(r00, load(block.across[0])), _mm_mul_ps(r01, load(block.across[1])),
                   _mm_mul_ps(r02, load(block.across[2])), across);
            ToRows(_mm_mul_ps(r10, load(block.down[0])), _mm_mul_ps(r11, load(block.down[1])),
                   _mm_mul_ps(r12, load(block.down[2])), down);
            // The corners carry the letter's depth as well as the translation does.
            const F4 px = _mm_add_ps(value[3], load(block.center)), py = value[4], pz = value[5];
            const F4 zx = _mm_mul_ps(pz, _mm_mul_ps(r20, depthScale[0]));
            const F4 zy = _mm_mul_ps(pz, _mm_mul_ps(r21, depthScale[1]));
            const F4 cz = _mm_add_ps(_mm_mul_ps(pz, _mm_mul_ps(r22, depthScale[2])), pz);
            ToRows(_mm_add_ps(zx, px), _mm_add_ps(zy, py), cz, center);
            // Alpha less the base colour's, clamped to 0 ... 1 as PackColor clamps (a NaN to 0).
            F4 alpha = _mm_sub_ps(value[6], baseAlpha);
            alpha = _mm_min_ps(_mm_max_ps(alpha, _mm_setzero_ps()), Splat(1.0f));
            const __m128i alphaByte =
                _mm_slli_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(alpha, Splat(255.0f)), Splat(0.5f))), 24);
            ToColorRows(_mm_or_si128(alphaByte, rgb), color);
            LitVertex* quad = run.quads + (b * LetterBlock::Lanes + first) * perLetter;
            if (withShadow) {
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
}

// [SECTION] AVX2 and FMA -------------------------------------------------------------------------
//
// Eight lanes at a time, built for processors beyond the x86-64 baseline and called only where
// the processor reports AVX2 and FMA. The steps are those of the SSE2 code but for three:
//   - a product and the sum or difference that takes it are one FMA;
//   - the sines reduce the signed angle by the nearest multiple of pi/2 (the same r as the SSE2
//     code's reduction of |x| by an even multiple of pi/4), and the quadrant's low bits swap
//     and sign the polynomials;
//   - a shadow's corners are the letter's corners moved by the shadow's offset.
// The alpha byte is a product and a sum as in the SSE2 code, so colours are the same.

#define KESTRIVANE_AVX2_FMA __attribute__((target("avx2,fma")))

using F8 = __m256;

KESTRIVANE_AVX2_FMA inline F8 Splat8(float v)
{
    return _mm256_set1_ps(v);
}

struct SinCos8 {
    F8 sin, cos;
};

// b where the sign bit of mask's lane is set, else a: _mm256_blendv_ps, written out because g++
// puts a compare of the mask with zero (and the zero) in front of the intrinsic's blend.
KESTRIVANE_AVX2_FMA inline F8 Blend(F8 a, F8 b, F8 mask)
{
    F8 out;
    asm("vblendvps %3, %2, %1, %0" : "=x"(out) : "x"(a), "xm"(b), "x"(mask));
    return out;
}

// Sine and cosine of eight angles in radians. q = the nearest whole number to x * 2 / pi,
// r = x - q pi/2 with pi/2 in three parts; then the polynomials on r, traded in odd quadrants,
// the sine negative in quadrants 2 and 3 (mod 4), the cosine in 1 and 2. NaN for NaN and
// infinities.
KESTRIVANE_AVX2_FMA inline SinCos8 SinCos(F8 x)
{
    const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(x, Splat8(FourOverPi * 0.5f)));
    const F8 y = _mm256_cvtepi32_ps(q);
    F8 r = _mm256_fnmadd_ps(y, Splat8(QuarterPi1 * 2), x);
    r = _mm256_fnmadd_ps(y, Splat8(QuarterPi2 * 2), r);
    r = _mm256_fnmadd_ps(y, Splat8(QuarterPi3 * 2), r);
    const F8 z = _mm256_mul_ps(r, r);
    F8 s = _mm256_fmadd_ps(Splat8(SinS0), z, Splat8(SinS1));
    s = _mm256_fmadd_ps(s, z, Splat8(SinS2));
    s = _mm256_fmadd_ps(_mm256_mul_ps(s, z), r, r);
    F8 c = _mm256_fmadd_ps(Splat8(CosC0), z, Splat8(CosC1));
    c = _mm256_fmadd_ps(c, z, Splat8(CosC2));
    c = _mm256_fmsub_ps(_mm256_mul_ps(c, z), z, _mm256_mul_ps(z, Splat8(0.5f)));
    c = _mm256_add_ps(c, Splat8(1.0f));
    // Bit 0 of q in the sign bit picks the polynomials (blendv reads only the sign bit); bit 1
    // signs the sine, bit 1 xor bit 0 the cosine.
    const F8 swap = _mm256_castsi256_ps(_mm256_slli_epi32(q, 31));
    const F8 sinSign = _mm256_and_ps(_mm256_castsi256_ps(_mm256_slli_epi32(q, 30)), Splat8(-0.0f));
    const F8 cosSign = _mm256_xor_ps(sinSign, swap);
    return {_mm256_xor_ps(Blend(s, c, swap), sinSign), _mm256_xor_ps(Blend(c, s, swap), cosSign)};
}

// One corner of four of eight letters: half 0 the letters 0, 1, 4, 5, half 1 the letters 2, 3,
// 6, 7, x and y interleaved as the unpacked half xy of the lanes, z and the colours as lanes.
// Each letter's position and colour go into its vertex in one store; perLetter is the letters'
// stride in vertices.
template <unsigned perLetter, unsigned half>
KESTRIVANE_AVX2_FMA inline void StoreCorners(F8 xy, F8 z, F8 color, LitVertex* out)
{
    const F8 zc = half == 0 ? _mm256_unpacklo_ps(z, color) : _mm256_unpackhi_ps(z, color);
    const F8 even = _mm256_shuffle_ps(xy, zc, 0x44), odd = _mm256_shuffle_ps(xy, zc, 0xEE);
    constexpr unsigned first = 2 * half;
    _mm_storeu_ps(&out[first * perLetter].x, _mm256_castps256_ps128(even));
    _mm_storeu_ps(&out[(first + 4) * perLetter].x, _mm256_extractf128_ps(even, 1));
    _mm_storeu_ps(&out[(first + 1) * perLetter].x, _mm256_castps256_ps128(odd));
    _mm_storeu_ps(&out[(first + 5) * perLetter].x, _mm256_extractf128_ps(odd, 1));
}

// endsExact (ReachesEndsExactly for every block): the lanes past their segment take fraction 1
// rather than a blend of every value with its end.
template <TextPhase phase, bool withShadow, bool endsExact>
KESTRIVANE_AVX2_FMA void PlaceBlocksAvx2(const LetterFrame& frame, BlockRun run)
{
    constexpr bool flyOut = phase == TextPhase::FlyOut;
    constexpr unsigned perLetter = withShadow ? 8 : 4;
    const F8 u = Splat8(frame.u), t1 = Splat8(frame.t1);
    const F8 shadowOffset = _mm256_setr_ps(ShadowOffsetX, ShadowOffsetY, ShadowOffsetX, ShadowOffsetY, ShadowOffsetX,
                                           ShadowOffsetY, ShadowOffsetX, ShadowOffsetY);
    const __m256i rgb = _mm256_set1_epi32(int(frame.rgb));
    const F8 depthScale[3] = {Splat8(frame.scale[0]), Splat8(frame.scale[1]), Splat8(frame.scale[2])};
    const F8 baseAlpha = Splat8(frame.baseAlpha);
    for (size_t b = 0; b < run.count; ++b) {
        const LetterBlock& block = run.blocks[b];
        F8 after = _mm256_castsi256_ps(_mm256_set1_epi32(-1)), fraction = _mm256_setzero_ps();
        if constexpr (phase != TextPhase::Hold) {
            const F8 begin = _mm256_load_ps(flyOut ? block.flyOutStart : block.flyInStart);
            const F8 end = _mm256_sub_ps(t1, _mm256_load_ps(flyOut ? block.flyOutMargin : block.flyInMargin));
            const F8 before = _mm256_cmp_ps(u, begin, _CMP_LT_OQ);
            after = _mm256_andnot_ps(before, _mm256_cmp_ps(u, end, _CMP_GE_OQ));
            fraction = _mm256_andnot_ps(before, _mm256_div_ps(_mm256_sub_ps(u, begin), _mm256_sub_ps(end, begin)));
            const unsigned beforeLanes = unsigned(_mm256_movemask_ps(before));
            const unsigned afterLanes = unsigned(_mm256_movemask_ps(after));
            const SettledLanes lanes = flyOut ? Settled(beforeLanes, afterLanes) : Settled(afterLanes, beforeLanes);
            if ((beforeLanes | afterLanes) == 0xFF && lanes == run.settled[b])
                continue;
            run.settled[b] = lanes;
            if constexpr (endsExact)
                fraction = Blend(fraction, Splat8(1.0f), after);
        } else {
            if (run.settled[b] == Settled(0xFF, 0))
                continue;
            run.settled[b] = Settled(0xFF, 0);
        }

        // Each value is made where it is used, to keep few of them in registers at a time.
        const auto value = [&](int k) KESTRIVANE_AVX2_FMA {
            const F8 toRest = _mm256_load_ps(block.toRest[k]);
            if constexpr (endsExact)
                return flyOut ? _mm256_fnmadd_ps(toRest, fraction, _mm256_load_ps(block.rest[k]))
                              : _mm256_fmadd_ps(toRest, fraction, _mm256_load_ps(block.away[k]));
            return flyOut ? Blend(_mm256_fnmadd_ps(toRest, fraction, _mm256_load_ps(block.rest[k])),
                                  _mm256_load_ps(block.away[k]), after)
                          : Blend(_mm256_fmadd_ps(toRest, fraction, _mm256_load_ps(block.away[k])),
                                  _mm256_load_ps(block.rest[k]), after);
        };
        const SinCos8 x = SinCos(_mm256_mul_ps(value(0), Splat8(RadiansPerDegree)));
        const SinCos8 y = SinCos(_mm256_mul_ps(value(1), Splat8(RadiansPerDegree)));
        const SinCos8 z = SinCos(_mm256_mul_ps(value(2), Splat8(RadiansPerDegree)));
        const F8 sxsy = _mm256_mul_ps(x.sin, y.sin), sxcy = _mm256_mul_ps(x.sin, y.cos);
        const F8 ax = _mm256_mul_ps(_mm256_fmadd_ps(z.cos, y.cos, _mm256_mul_ps(z.sin, sxsy)),
                                    _mm256_load_ps(block.across[0]));
        const F8 ay = _mm256_mul_ps(_mm256_mul_ps(z.sin, x.cos), _mm256_load_ps(block.across[1]));
        const F8 az = _mm256_mul_ps(_mm256_fmsub_ps(z.sin, sxcy, _mm256_mul_ps(z.cos, y.sin)),
                                    _mm256_load_ps(block.across[2]));
        const F8 dx = _mm256_mul_ps(_mm256_fmsub_ps(z.cos, sxsy, _mm256_mul_ps(z.sin, y.cos)),
                                    _mm256_load_ps(block.down[0]));
        const F8 dy = _mm256_mul_ps(_mm256_mul_ps(z.cos, x.cos), _mm256_load_ps(block.down[1]));
        const F8 dz = _mm256_mul_ps(_mm256_fmadd_ps(z.sin, y.sin, _mm256_mul_ps(z.cos, sxcy)),
                                    _mm256_load_ps(block.down[2]));
        // Row 2 is (cos x sin y, -sin x, cos x cos y), times the scale and the depth.
        const F8 pz = value(5);
        const F8 cx = _mm256_fmadd_ps(pz, _mm256_mul_ps(_mm256_mul_ps(x.cos, y.sin), depthScale[0]),
                                      _mm256_add_ps(value(3), _mm256_load_ps(block.center)));
        const F8 cy = _mm256_fnmadd_ps(pz, _mm256_mul_ps(x.sin, depthScale[1]), value(4));
        const F8 cz = _mm256_fmadd_ps(pz, _mm256_mul_ps(_mm256_mul_ps(x.cos, y.cos), depthScale[2]), pz);

        F8 alpha = _mm256_sub_ps(value(6), baseAlpha);
        alpha = _mm256_min_ps(_mm256_max_ps(alpha, _mm256_setzero_ps()), Splat8(1.0f));
        const __m256i alphaByte = _mm256_slli_epi32(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(alpha, Splat8(255.0f)), Splat8(0.5f))), 24);
        const F8 color = _mm256_castsi256_ps(_mm256_or_si256(alphaByte, rgb));

        // Corners 0-3 of the fan: centre - across - down, + across - down, + across + down,
        // - across + down. Their depths first; then x and y, half the letters at a time.
        const F8 zLeft = _mm256_sub_ps(cz, az), zRight = _mm256_add_ps(cz, az);
        const F8 depth[4] = {_mm256_sub_ps(zLeft, dz), _mm256_sub_ps(zRight, dz), _mm256_add_ps(zRight, dz),
                             _mm256_add_ps(zLeft, dz)};
        LitVertex* quad = run.quads + b * LetterBlock::Lanes * perLetter;
        const auto corners = [&](auto half, F8 c, F8 a, F8 d) KESTRIVANE_AVX2_FMA {
            const F8 left = _mm256_sub_ps(c, a), right = _mm256_add_ps(c, a);
            for (unsigned k = 0; k < 4; ++k) {
                const F8 side = k == 1 || k == 2 ? right : left;
                const F8 xy = k < 2 ? _mm256_sub_ps(side, d) : _mm256_add_ps(side, d);
                if constexpr (withShadow) {
                    // The shadow, black with the letter's alpha, four units right and three down.
                    StoreCorners<perLetter, half>(_mm256_add_ps(xy, shadowOffset), depth[k], _mm256_castsi256_ps(alphaByte),
                                                  quad + k);
                    StoreCorners<perLetter, half>(xy, depth[k], color, quad + 4 + k);
                } else {
                    StoreCorners<perLetter, half>(xy, depth[k], color, quad + k);
                }
            }
        };
        corners(std::integral_constant<unsigned, 0>(), _mm256_unpacklo_ps(cx, cy), _mm256_unpacklo_ps(ax, ay),
                _mm256_unpacklo_ps(dx, dy));
        corners(std::integral_constant<unsigned, 1>(), _mm256_unpackhi_ps(cx, cy), _mm256_unpackhi_ps(ax, ay),
                _mm256_unpackhi_ps(dx, dy));
    }
}

template <bool withShadow>
KESTRIVANE_AVX2_FMA void PlaceLettersAvx2(const LetterFrame& frame, BlockRun run)
{
    switch (frame.phase) {
    case TextPhase::FlyIn:
        return frame.endsExact ? PlaceBlocksAvx2<TextPhase::FlyIn, withShadow, true>(frame, run)
                               : PlaceBlocksAvx2<TextPhase::FlyIn, withShadow, false>(frame, run);
    case TextPhase::Hold: return PlaceBlocksAvx2<TextPhase::Hold, withShadow, false>(frame, run);
    case TextPhase::FlyOut:
        return frame.endsExact ? PlaceBlocksAvx2<TextPhase::FlyOut, withShadow, true>(frame, run)
                               : PlaceBlocksAvx2<TextPhase::FlyOut, withShadow, false>(frame, run);
    }
}

// [SECTION] Choice -------------------------------------------------------------------------------

bool ProcessorHasAvx2Fma()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

// The placing of every text effect; read once a frame by each, written by tests.
std::atomic<LetterPlacing> gPlacing{ProcessorHasAvx2Fma() ? LetterPlacing::Avx2Fma : LetterPlacing::Sse2};

} // namespace

bool ReachesEndsExactly(const LetterBlock& block)
{
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int k = 0; k < LetterBlock::Values; ++k)
        for (unsigned lane = 0; lane < LetterBlock::Lanes; ++lane) {
            const float away = block.away[k][lane], rest = block.rest[k][lane], toRest = block.toRest[k][lane];
            if (!same(away + toRest, rest) || !same(rest - toRest, away))
                return false;
        }
    return true;
}

bool CanPlaceLettersWith(LetterPlacing placing)
{
    return placing == LetterPlacing::Sse2 || (placing == LetterPlacing::Avx2Fma && ProcessorHasAvx2Fma());
}

bool SetLetterPlacing(LetterPlacing placing)
{
    if (!CanPlaceLettersWith(placing))
        return false;
    gPlacing.store(placing, std::memory_order_relaxed);
    return true;
}

LetterPlacing GetLetterPlacing()
{
    return gPlacing.load(std::memory_order_relaxed);
}

void PlaceLetters(LetterPlacing placing, const LetterFrame& frame, const std::vector<LetterBlock>& blocks,
                  std::vector<SettledLanes>& settled, LitVertex* quads, bool shadow)
{
    const BlockRun run = {blocks.data(), settled.data(), blocks.size(), quads};
    if (placing == LetterPlacing::Avx2Fma && ProcessorHasAvx2Fma())
        shadow ? PlaceLettersAvx2<true>(frame, run) : PlaceLettersAvx2<false>(frame, run);
    else
        PlaceLettersSse2(frame, run, shadow);
}

} // namespace Kestrivane::BrelFx
