// Random numbers: a 15-bit linear congruential generator that restarts from the same state in
// every run, so a show draws the same sequence each time it plays.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

class Randomizer {
public:
    static constexpr int MaxValue = 32767;

    // Reseeds the generator; Seed() uses the current time in seconds. Nothing in the engine calls
    // either, so every run draws the same sequence.
    static void Seed(int seed);
    static void Seed();
    // lo + (hi - lo) * f with f = r * (1 / 32767) for the next r in 0 ... 32767; both ends occur.
    static float Rnd(float lo, float hi);
    // Rnd from the smallest to the largest normal float.
    static float Rnd();
    // The next raw value, 0 ... 32767.
    static int Next();

private:
    // state = state * 214013 + 2531011 (mod 2^32); the value is bits 16 ... 30 of the new state.
    static uint32_t mState;
};

} // namespace Kestrivane::Core
