// SID chip: three voices, the multimode filter, the 4-bit sample player and the mix.
#pragma once

#include "core/music/Cpu6502.h"
#include "core/music/SidVoice.h"

#include <cstdint>

namespace Kestrivane::Core {

// Filter mode bits of register $D418 (>> 4).
enum SidFilterMode : uint8_t {
    SidFilterMode_LowPass = 1,
    SidFilterMode_BandPass = 2,
    SidFilterMode_HighPass = 4,
};

// Plays 4-bit samples through registers above the SID's own, a convention of PSID players for
// tunes whose digis the real machine plays through the volume register: writing $F0 or more to
// $D41D starts a sample at $D41E/$D41F that ends at $D43D/$D43E, with $D45D/$D45E cycles per
// nibble. $FF plays at twice the amplitude of $F0-$FE.
struct SidSamplePlayer {
    bool enabled;
    bool clearsTrigger; // this chip writes 0 to $D41D once it has read a start
    uint32_t phase;     // cycles * 256
    uint32_t step;      // cycles * 256 per output sample
    uint32_t period;    // cycles * 256 per nibble
    uint16_t address;
    uint16_t end;
    uint32_t shift;     // 0 or 1
    bool nibble;        // the next nibble is the high one of a new byte
    bool endBelowStart; // the sample finishes at its first advance
    uint8_t lastByte;
    int32_t value;
    int32_t smoothed;
    bool finished;      // no sample playing (also before the first start)
};

struct SidChip {
    SidVoice voices[3];
    uint32_t cutoff;      // 0..2047
    int32_t cutoffOffset; // set by the player (the second chip's detune)
    uint8_t routing;      // bit k: voice k + 1 through the filter
    uint8_t mode;         // SidFilterMode bits
    bool voice3Off;
    int32_t x1, x2, y1, y2; // filter state, shared by the three filter kinds
    uint8_t* registers;     // $D400 of the I/O image of the current frame (sample player registers)
    const uint8_t* ram;     // the RAM image the sample player reads its nibbles from
    SidSamplePlayer sample;
    uint8_t clock;                 // SidClock of the chip and its voices
    int32_t sampleStepMultiplier;  // Q14, applied to the clock's sample step
    int16_t silence[SidMaxFrameSamples];
    int32_t mix[SidMaxFrameSamples];
    int16_t output[SidMaxFrameSamples];

    // Constructed state: voices reset, the PAL clock, no cutoff offset, sample step 5,704,
    // clears-trigger set.
    static void Init(SidChip* chip);
    // Resets the voices, switches the sample player off and zeroes its and the filter's state
    // (with no sample playing); keeps the clock, the cutoff offset, the sample step and the
    // clears-trigger flag.
    static void Reset(SidChip* chip);
    // Runs the chip and its voices at clock (SidClock); the sample step follows with the
    // multiplier last set.
    static void SetClock(SidChip* chip, uint8_t clock);
    // Takes the frame: registers points at $D400 of the I/O image after the play call (the
    // sample player's registers up to $D45E are read from there too), the memory supplies the
    // voices' write queues and the registers as they stood when the call began.
    static void SetRegisters(SidChip* chip, uint8_t* registers, const C64Memory* memory,
                             uint32_t period, uint32_t n);
    // Mixes the frame and returns n samples.
    static const int16_t* Render(SidChip* chip, uint32_t n);
    // Sample step = s * multiplier >> 14 (Q14), s the clock's cycles * 256 per output sample
    // (5,704 at the PAL clock, 5,936 at the NTSC one).
    static void SetSampleStep(SidChip* chip, int32_t multiplier);
};

} // namespace Kestrivane::Core
