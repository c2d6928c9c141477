// Letter placing for the text effect: the letters' motion, sines, letter matrices and quad
// corners, eight letters a block, with SSE2 or with AVX2 and FMA as the processor allows.
#pragma once

#include "plugins/brel/ImageDrawing.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::BrelFx {

// The processor code that places the letters. SSE2 runs on every x86-64 processor and takes a
// block as two halves of four lanes; AVX2 with FMA takes all eight lanes at once and is the
// default where the processor has both. Their corners differ by rounding only (FMA rounds each
// product and sum once); the colours and texture coordinates are the same.
enum class LetterPlacing { Sse2, Avx2Fma };

// Whether this processor runs placing.
bool CanPlaceLettersWith(LetterPlacing placing);
// Text effects place their letters with placing from their next frame on (and place their
// settled letters again then). False, with nothing changed, when the processor cannot run it.
// Tests use it to run every placing the machine has.
bool SetLetterPlacing(LetterPlacing placing);
LetterPlacing GetLetterPlacing();

// Eight letters of a text's layout side by side, lane k of block b the letter 8 b + k, as rows
// of floats. Values 0-2 of a motion are the rotation in degrees, 3-5 the position, 6 the alpha;
// toRest is rest - away. across and down are half the glyph's width and height times the
// effect's scale, per axis. Lanes past the text's end are letters that are always settled (at
// rest in the fly-in, away in the fly-out) and are not drawn.
struct alignas(32) LetterBlock {
    static constexpr unsigned Lanes = 8;
    static constexpr int Values = 7;
    float away[Values][Lanes], rest[Values][Lanes], toRest[Values][Lanes];
    float flyInStart[Lanes], flyInMargin[Lanes], flyOutStart[Lanes], flyOutMargin[Lanes];
    float center[Lanes];
    float across[3][Lanes], down[3][Lanes];
};

// Whether the fly arithmetic of every lane of block lands on its ends: away + toRest is rest and
// rest - toRest is away, bit for bit, for every value (true for every record the motion patterns
// make). The placing then needs no separate step for letters that have arrived.
bool ReachesEndsExactly(const LetterBlock& block);

// Per block, where its letters stood when their vertices were last placed: bit k set when lane
// k was at rest, bit 8 + k when it was away, neither when it was inside a fly segment. 0: not
// placed yet.
using SettledLanes = uint16_t;

// The frame's phase, the same for every letter: the fly-in, the hold (every letter at rest) or
// the fly-out.
enum class TextPhase { FlyIn, Hold, FlyOut };

// What the placing of one frame's letters needs of the effect.
struct LetterFrame {
    TextPhase phase;
    float u;  // local time inside the phase: t in the fly-in, t - T2 in the fly-out
    float t1; // T1, the length of the fly-in and the fly-out
    float scale[3];
    float baseAlpha;
    D3DCOLOR rgb; // the letters' red, green and blue (the shadows are black)
    bool endsExact = false; // ReachesEndsExactly for every block
};

// Places, with placing, the corners of the blocks' letters whose motion is inside a fly segment or settled at
// other values than when they were last placed; the others keep theirs. quads holds 4 corners a
// letter, or 8 with shadow (the shadow's quad first), for every lane of every block; only their
// positions and colours are written. settled holds one entry a block and is brought up to date.
// Every value of a letter shares its place in its segment: A before the segment, B after it,
// linear between (the fly-in runs from away to rest, the fly-out back).
void PlaceLetters(LetterPlacing placing, const LetterFrame& frame, const std::vector<LetterBlock>& blocks,
                  std::vector<SettledLanes>& settled, LitVertex* quads, bool shadow);

} // namespace Kestrivane::BrelFx
