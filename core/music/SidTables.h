// SID synthesis tables: envelope rates and levels, oscillator steps, band-limited waveforms and
// the filter's cutoff curve and coefficients.
//
// Everything that needs a transcendental function is computed here once, so that the voices and
// the chip use only look-ups, additions, multiplications and shifts per sample. The tables are
// read-only after they are built and shared by every player in the process.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

constexpr uint32_t SidSampleRate = 44100;
constexpr uint32_t SidMaxFrameSamples = 2205; // per-frame buffers of voices and chips
constexpr uint32_t SidBands = 256;            // band-limited waveform sets, by number of harmonics
constexpr uint32_t SidWavePoints = 4096;      // points of one waveform period (phase >> 20)
constexpr uint32_t SidExpTableSize = 196608;  // envelope positions (counter >> 14)
constexpr uint32_t SidCutoffSteps = 2048;     // 11-bit filter cutoff register
// The machine a tune was written for sets the processor and SID clock, cycles per second. A PAL
// tune (and one that names no machine or either) runs at 982,750 Hz, the clock every PAL value
// here derives from; a tune flagged NTSC at the NTSC machine's 1,022,727 Hz, since its frequency
// registers and timer values were computed for that clock.
enum SidClock : uint8_t {
    SidClock_Pal = 0,
    SidClock_Ntsc = 1,
};
constexpr uint32_t SidClockCount = 2;
constexpr uint32_t SidClockHz[SidClockCount] = {982750, 1022727};

// Emulated cycles times 256 per output sample, truncated: 5,704 (PAL), 5,936 (NTSC).
constexpr uint32_t SidCyclesPerSample256(uint8_t clock)
{
    return SidClockHz[clock] * 256 / SidSampleRate;
}

// The tables that depend on the clock, one set per SidClock. c is the clock in Hz.
struct SidClockTables {
    uint32_t hz;
    // Envelope counter step per sample in Q14 (counter >> 14 is the 16-bit level):
    //   ceil(c * 1073725440 / (44100 * period * 255)), 1073725440 = 65535 * 16384.
    uint32_t envelopeStep[16];
    // Phase step per sample for a 16-bit frequency register f (the SID adds f to a 24-bit
    // accumulator every cycle; the phase here is that accumulator times 256):
    //   floor(f * c * 256 / 44100 + 0.5).
    uint32_t freqStep[65536];
    // Sample index of a cycle stamp: floor(k * 44100 / c + 0.5).
    uint16_t cycleToSample[65536];
    // Waveform set per frequency: r = floor(44100 / (2 * ceil(f * c / 2^24))) harmonics fit
    // below half the output rate; entry (clamp(r, 0, 256) - 1) & 0xFF, and 255 for f = 0.
    uint8_t band[65536];
    uint32_t cyclesPerSample; // c / 44100, truncated: 22 (PAL), 23 (NTSC)
    uint32_t noiseStep;       // c * 1024 / 44100, truncated: 22,819 (PAL), 23,747 (NTSC)
    uint32_t maxFramePeriod;  // c / 20, truncated: the cycles of SidMaxFrameSamples samples
};

struct SidTables {
    // Cycles between envelope steps per ADSR rate nibble (the SID's rate counter periods).
    uint32_t ratePeriod[16];
    // The SID slows its decay and release below certain levels (its exponential counter); a
    // level l is held for expCount[l] envelope steps: 1 at level 0, 30 for 1-6, 16 for 7-14,
    // 8 for 15-26, 4 for 27-54, 2 for 55-93 and 1 for 94-255.
    uint32_t expCount[256];
    // Decay and release positions: for l from 255 down to 0, expCount[l] * 256 entries of
    // l * 256, then zeros up to SidExpTableSize.
    uint16_t exp[SidExpTableSize];
    uint32_t expStart[256]; // position of level l's first entry in exp
    SidClockTables clocks[SidClockCount];
    // ((k + 2048) & 0xFFF) * 8 - 0x4000: rises from 0 to 16,376, jumps to -16,384 at k = 2048.
    int16_t naiveSaw[SidWavePoints];
    // Per band: the band-limited step that replaces the naive sawtooth's jump (added to
    // naiveSaw), the triangle as the integral of the band-limited sawtooth, and the combined
    // pulse-and-triangle waveform as a cosine series.
    int16_t* sawCorrection;  // [SidBands][SidWavePoints]
    int16_t* triangle;       // [SidBands][SidWavePoints]
    int16_t* pulseTriangle;  // [SidBands][SidWavePoints]

    // Filter: cutoff register value to Hz (a spline through measured points), and the
    // coefficients of the two-pole sections per cutoff (see SidChip.cpp).
    float cutoffCurve[SidCutoffSteps];
    int16_t lowPassC[SidCutoffSteps], lowPassD[SidCutoffSteps];
    int16_t lowPassNoiseC[SidCutoffSteps], lowPassNoiseD[SidCutoffSteps];
    int16_t highPassC[SidCutoffSteps], highPassD[SidCutoffSteps];
    int16_t bandPassB[SidCutoffSteps], bandPassG[SidCutoffSteps];

    // The tables, built on the first call (thread-safe); null when memory ran out.
    static const SidTables* Get();
};

// Coefficients of the combined pulse-and-triangle waveform's cosine series. The series of band j
// uses the first 2j + 1 of them.
extern const float PulseTriangleCoefficients[512];

} // namespace Kestrivane::Core
