// SID voice: envelope and waveform generation for one of a chip's three voices.
//
// After each play call the voice takes its seven registers from the frame's register image and
// the queued writes to its control, attack-decay and sustain-release registers; it renders its
// envelope span by span between those writes, then the frame's waveform from band-limited
// tables, and scales the one by the other.
#pragma once

#include "core/music/Cpu6502.h"
#include "core/music/SidTables.h"

#include <cstdint>

namespace Kestrivane::Core {

enum SidEnvelopeState : uint8_t {
    SidEnvelopeState_Idle = 0,
    SidEnvelopeState_Attack = 2,
    SidEnvelopeState_Decay = 3,
    SidEnvelopeState_Sustain = 4,
    SidEnvelopeState_Release = 5,
};

// Control register bits.
enum SidControl : uint8_t {
    SidControl_Gate = 0x01,
    SidControl_Sync = 0x02,
    SidControl_Ring = 0x04,
    SidControl_Test = 0x08,
    SidControl_Triangle = 0x10,
    SidControl_Sawtooth = 0x20,
    SidControl_Pulse = 0x40,
    SidControl_Noise = 0x80,
};

struct SidVoice {
    // Registers
    uint8_t control;
    uint8_t controlAtStart; // control when the frame began
    uint8_t attackDecay;
    uint8_t sustainRelease;
    uint16_t pulseWidth;     // 12-bit, tuned
    uint16_t prevPulseWidth; // the previous frame's

    // Tuning set by the player (the second chip's detune): frequency multiplier in Q14 (0 =
    // none), frequency offset and pulse-width offset.
    int32_t freqMultiplier;
    int32_t freqOffset;
    int32_t pulseWidthOffset;
    // The clock the voice runs at (SidClock), set with the chip's; like the tuning it survives
    // resets and state copies.
    uint8_t clock;

    // Oscillator: the 24-bit accumulator times 256, so that its top 12 bits index the tables.
    uint32_t frequency; // effective, 0..0xFFFF
    uint32_t phase;
    uint32_t phaseStep;

    // Sync and ring modulation follow the preceding voice's oscillator.
    uint32_t source;
    uint32_t sourcePrev;
    uint32_t sourceStep;
    bool ringSyncToggle;

    // Noise: a 23-bit shift register clocked by bit 19 of its own 24-bit accumulator.
    uint32_t noiseAccumulator;
    uint32_t noiseShift;

    // Envelope
    uint8_t envState;    // SidEnvelopeState
    uint32_t counter;    // Q14: counter >> 14 is the 16-bit level in attack, the exp position otherwise
    uint32_t counterStep;
    uint32_t sustainLevel;
    uint16_t lastEnvelope;
    bool decayToZero;
    bool releasedToZero;
    int32_t rateCounter; // cycles
    int32_t ratePeriod;  // cycles
    int32_t hold;        // samples the envelope waits for the rate counter to wrap
    int32_t rateReference; // cycle the rate counter last caught up with

    int16_t lastWave;   // last waveform sample before the envelope
    int16_t lastOutput; // last output sample

    uint16_t envelope[SidMaxFrameSamples];
    int16_t output[SidMaxFrameSamples];

    static void Reset(SidVoice* voice);
    // Sets the frame up and renders its envelope. registers: the voice's seven registers of the
    // frame's register image; atCall: the same registers as they stood when the play call began
    // (a value that differs from the voice's own reached it outside a rendered frame and is
    // applied at the frame's start); precedingFrequency: the preceding voice's frequency
    // register (sync and ring source); queue: this voice's writes, ended by a -1 stamp; period:
    // the frame's length in cycles; n: samples, at most SidMaxFrameSamples.
    static void Update(SidVoice* voice, const uint8_t* registers, const uint8_t* atCall,
                       uint16_t precedingFrequency, const SidWriteQueue* queue, uint32_t period,
                       uint32_t n);
    // Renders the frame's waveform, scales it by the envelope and returns n output samples.
    static const int16_t* Render(SidVoice* voice, uint32_t n);
    // Copies registers, oscillator, envelope and noise state, not the tuning and the buffers.
    static void CopyState(SidVoice* voice, const SidVoice* other);
    // What the chip's read-back registers show of a voice (read for voice 3 at $D41B/$D41C):
    // the top 8 bits of its waveform (sawtooth, triangle, pulse or noise, as selected) and of
    // its envelope.
    static uint8_t OscillatorReadBack(const SidVoice* voice);
    static uint8_t EnvelopeReadBack(const SidVoice* voice) { return uint8_t(voice->lastEnvelope >> 8); }
};

} // namespace Kestrivane::Core
