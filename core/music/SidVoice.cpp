// SID voice: envelope and waveform generation.
//
// Sections:
//   [Envelope] register writes, spans between writes, the rate counter
//   [Update]   frame set-up and the frame's envelope
//   [Waveform] oscillator, waveforms, envelope scaling
#include "core/music/SidVoice.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Kestrivane::Core {

namespace {

// The player's tuning and clock survive resets and state copies.
struct SidTuning {
    int32_t multiplier, offset, pulseOffset;
    uint8_t clock;
    explicit SidTuning(const SidVoice* v)
        : multiplier(v->freqMultiplier), offset(v->freqOffset), pulseOffset(v->pulseWidthOffset), clock(v->clock) {}
    void Restore(SidVoice* v) const
    {
        v->freqMultiplier = multiplier;
        v->freqOffset = offset;
        v->pulseWidthOffset = pulseOffset;
        v->clock = clock;
    }
};

// The clock-dependent tables of the voice's clock.
const SidClockTables& ClockOf(const SidTables* t, const SidVoice* v)
{
    return t->clocks[v->clock];
}

} // namespace

void SidVoice::Reset(SidVoice* voice)
{
    SidTuning tuning(voice);
    std::memset(voice, 0, sizeof(*voice));
    tuning.Restore(voice);
    voice->ratePeriod = 9;
    voice->rateCounter = 0;
    voice->noiseShift = 0x7FFF8;
}

void SidVoice::CopyState(SidVoice* voice, const SidVoice* other)
{
    SidTuning tuning(voice);
    // Everything up to the buffers; the tuning is put back.
    std::memcpy(voice, other, offsetof(SidVoice, envelope));
    tuning.Restore(voice);
}

// ---------------------------------------------------------------------------------------------
// [Envelope]
//
// The SID's envelope is a rate counter that counts cycles up to the period of the current ADSR
// rate and then steps an 8-bit level; below certain levels decay and release take several steps
// per level. Here the level moves per sample by a precomputed step (attack: a linear 16-bit
// level; decay and release: a position in the exp table), and only the rate counter's wrap is
// kept cycle-true: when a rate change leaves the counter above the new period, the real counter
// runs on to 0x8000 and wraps before the envelope moves again, which holds the envelope for up
// to 33 ms at the fastest rate. Writes are applied at the sample where they happened.

static void SetRate(SidVoice* voice, const SidTables* t, uint32_t nibble)
{
    voice->ratePeriod = int32_t(t->ratePeriod[nibble & 15]);
    voice->counterStep = ClockOf(t, voice).envelopeStep[nibble & 15];
}

// After a rate change from period oldPeriod: a counter at or below the new period is moved above
// it, so that the envelope holds until the counter wraps.
static void AdjustRate(SidVoice* voice, int32_t oldPeriod)
{
    int32_t newPeriod = voice->ratePeriod;
    if (voice->rateCounter > newPeriod)
        return;
    if (newPeriod == 9 && oldPeriod > 9)
        voice->rateCounter = 10;
    else if (newPeriod * 8 < oldPeriod)
        voice->rateCounter = newPeriod + 1;
}

static void ApplyWrite(SidVoice* voice, const SidTables* t, uint32_t reg, uint8_t value)
{
    if (reg == 4) {
        uint8_t old = voice->control;
        voice->control = value;
        if ((old & SidControl_Test) && !(value & SidControl_Test)) {
            voice->noiseShift = 0x7FFFF8;
            voice->noiseAccumulator = 0;
        }
        if (!(old & SidControl_Gate) && (value & SidControl_Gate)) {
            voice->envState = SidEnvelopeState_Attack;
            voice->counter = uint32_t(voice->lastEnvelope) << 14;
            voice->releasedToZero = false;
            voice->decayToZero = false;
            int32_t oldPeriod = voice->ratePeriod;
            SetRate(voice, t, voice->attackDecay >> 4);
            AdjustRate(voice, oldPeriod);
        } else if ((old & SidControl_Gate) && !(value & SidControl_Gate)) {
            // Release starts from the level the envelope has reached.
            voice->counter = t->expStart[voice->lastEnvelope >> 8] << 14;
            voice->envState = SidEnvelopeState_Release;
            voice->decayToZero = false;
            SetRate(voice, t, voice->sustainRelease & 15);
        }
    } else if (reg == 5) {
        uint8_t old = voice->attackDecay;
        voice->attackDecay = value;
        bool attackChanged = ((old ^ value) & 0xF0) != 0;
        bool decayChanged = ((old ^ value) & 0x0F) != 0;
        switch (voice->envState) {
        case SidEnvelopeState_Attack:
            if (attackChanged)
                SetRate(voice, t, value >> 4);
            break;
        case SidEnvelopeState_Decay:
        case SidEnvelopeState_Sustain:
            if (decayChanged)
                SetRate(voice, t, value & 15);
            break;
        case SidEnvelopeState_Idle:
            if (decayChanged && (voice->control & SidControl_Gate))
                SetRate(voice, t, value & 15);
            break;
        default:
            break;
        }
    } else if (reg == 6) {
        uint8_t old = voice->sustainRelease;
        uint32_t oldLevel = voice->sustainLevel;
        voice->sustainRelease = value;
        voice->sustainLevel = uint32_t(value >> 4) * 0x1111;
        if (voice->envState == SidEnvelopeState_Release || voice->envState == SidEnvelopeState_Idle) {
            if ((old ^ value) & 0x0F) {
                int32_t oldPeriod = voice->ratePeriod;
                SetRate(voice, t, value & 15);
                AdjustRate(voice, oldPeriod);
            }
        } else if (voice->envState == SidEnvelopeState_Sustain) {
            // The chip compares the level with the sustain value only for equality, so a level
            // raised above the current one is passed by and the envelope decays to zero.
            if (voice->sustainLevel > oldLevel)
                voice->decayToZero = true;
            if (voice->sustainLevel != oldLevel) {
                voice->envState = SidEnvelopeState_Decay;
                SetRate(voice, t, voice->attackDecay & 15);
            }
        }
    }
}

static uint16_t ExpAt(const SidTables* t, uint32_t counter)
{
    uint32_t index = counter >> 14;
    return t->exp[index < SidExpTableSize ? index : SidExpTableSize - 1];
}

// Renders envelope samples [g, end). Returns true when the attack ended inside the span.
static bool RenderSpan(SidVoice* voice, const SidTables* t, uint32_t g, uint32_t end)
{
    uint16_t* env = voice->envelope;
    bool attackEnded = false;
    // A counter above the period must first run on to 0x8000 and wrap; one below it needs no
    // wait (a hold left from before a rate change would otherwise stall the envelope).
    if (voice->ratePeriod < voice->rateCounter) {
        int32_t toWrap = std::clamp(0x8000 - voice->rateCounter, 0, 65535);
        voice->hold = ClockOf(t, voice).cycleToSample[toWrap];
    } else {
        voice->hold = 0;
    }
    if (voice->envState == SidEnvelopeState_Idle && voice->hold == 0) {
        for (uint32_t i = g; i < end; i++)
            env[i] = 0;
        voice->lastEnvelope = 0;
        return false;
    }
    if (voice->hold > 0) {
        uint32_t k = std::min(end, g + uint32_t(voice->hold));
        for (uint32_t i = g; i < k; i++)
            env[i] = voice->lastEnvelope;
        voice->hold -= int32_t(k - g);
        g = k;
        if (voice->hold > 0)
            return false;
    }
    uint32_t i = g;
    while (i < end) {
        switch (voice->envState) {
        case SidEnvelopeState_Attack:
            if (voice->counter >= 0x3FFFFFFF) {
                voice->envState = SidEnvelopeState_Decay;
                voice->counter = 0;
                voice->rateCounter = 0;
                SetRate(voice, t, voice->attackDecay & 15);
                voice->rateReference = int32_t(ClockOf(t, voice).cyclesPerSample * i);
                attackEnded = true;
                continue;
            }
            env[i++] = uint16_t(voice->counter >> 14);
            voice->counter += voice->counterStep;
            break;
        case SidEnvelopeState_Decay: {
            uint32_t target = voice->decayToZero ? 0 : voice->sustainLevel;
            uint16_t v = ExpAt(t, voice->counter);
            if (v > target) {
                env[i++] = v;
                voice->counter += voice->counterStep;
            } else if (v != 0) {
                voice->envState = SidEnvelopeState_Sustain;
            } else {
                voice->envState = SidEnvelopeState_Idle;
                voice->releasedToZero = true;
            }
            break;
        }
        case SidEnvelopeState_Release: {
            uint16_t v = ExpAt(t, voice->counter);
            if (v != 0) {
                env[i++] = v;
                voice->counter += voice->counterStep;
            } else {
                voice->envState = SidEnvelopeState_Idle;
                voice->releasedToZero = true;
            }
            break;
        }
        case SidEnvelopeState_Sustain:
            env[i++] = uint16_t(voice->sustainLevel);
            break;
        default:
            env[i++] = 0;
            break;
        }
    }
    if (end > 0)
        voice->lastEnvelope = env[end - 1];
    return attackEnded;
}

// The rate counter catches up with the cycle of the write that ends a span.
static void StepRateCounter(SidVoice* voice, int32_t cycle, bool attackEnded)
{
    int32_t elapsed = std::max(0, cycle - voice->rateReference);
    if (voice->ratePeriod < voice->rateCounter && !attackEnded) {
        voice->rateCounter += elapsed;
        if (voice->rateCounter >= 0x8000)
            voice->rateCounter %= voice->ratePeriod;
    } else {
        voice->rateCounter = (voice->rateCounter + elapsed) % voice->ratePeriod;
    }
    voice->rateReference = cycle;
}

// ---------------------------------------------------------------------------------------------
// [Update]

void SidVoice::Update(SidVoice* voice, const uint8_t* registers, const uint8_t* atCall,
                      uint16_t precedingFrequency, const SidWriteQueue* queue, uint32_t period,
                      uint32_t n)
{
    const SidTables* t = SidTables::Get();
    n = std::min(n, SidMaxFrameSamples);

    int64_t frequency = registers[0] | (registers[1] << 8);
    if (voice->freqMultiplier != 0)
        frequency = (frequency * voice->freqMultiplier) >> 14;
    frequency += voice->freqOffset;
    voice->frequency = uint32_t(std::clamp<int64_t>(frequency, 0, 0xFFFF));
    int32_t width = registers[2] | ((registers[3] & 0x0F) << 8);
    voice->pulseWidth = uint16_t((width + voice->pulseWidthOffset) & 0xFFF);
    const SidClockTables& clock = ClockOf(t, voice);
    voice->phaseStep = clock.freqStep[voice->frequency];
    voice->sourceStep = clock.freqStep[precedingFrequency];

    // Writes made outside rendered frames (the init routine, frames skipped by a seek) reach the
    // voice at the start of the frame.
    const uint8_t* mine[3] = {&voice->control, &voice->attackDecay, &voice->sustainRelease};
    for (uint32_t r = 0; r < 3; r++) {
        if (*mine[r] != atCall[4 + r])
            ApplyWrite(voice, t, 4 + r, atCall[4 + r]);
    }
    voice->controlAtStart = voice->control;

    uint32_t g = 0;
    voice->rateReference = 0;
    for (uint32_t e = 0; e < SidWriteQueueSize && queue->entries[e].cycle >= 0; e++) {
        const SidWrite& write = queue->entries[e];
        int32_t cycle = std::min(write.cycle, 65535);
        uint32_t index = std::clamp<uint32_t>(clock.cycleToSample[cycle], g, n);
        bool attackEnded = RenderSpan(voice, t, g, index);
        StepRateCounter(voice, cycle, attackEnded);
        g = index;
        ApplyWrite(voice, t, write.reg, write.value);
    }
    bool attackEnded = RenderSpan(voice, t, g, n);
    StepRateCounter(voice, int32_t(std::min<uint32_t>(period, 65535)), attackEnded);
    voice->rateReference = 0;

    // Writes the queue could not hold take effect from the next frame on.
    for (uint32_t r = 0; r < 3; r++) {
        if (*mine[r] != registers[4 + r])
            ApplyWrite(voice, t, 4 + r, registers[4 + r]);
    }
}

// ---------------------------------------------------------------------------------------------
// [Waveform]

// Sync and ring modulation: the preceding voice's oscillator (the source) restarts this one
// (sync) or inverts its triangle (ring) each time it wraps.
static inline void Modulate(SidVoice* voice, uint8_t control)
{
    uint32_t mode = control & (SidControl_Sync | SidControl_Ring);
    if (!mode)
        return;
    uint32_t prev = voice->source;
    voice->sourcePrev = prev;
    if (mode == SidControl_Sync) {
        voice->source += voice->sourceStep;
        if (voice->source < prev)
            voice->phase = 0;
        return;
    }
    voice->source += 2 * voice->sourceStep;
    if (voice->source >= prev)
        return;
    if (mode == SidControl_Ring) {
        voice->phase += 0x80000000u;
        return;
    }
    voice->ringSyncToggle = !voice->ringSyncToggle;
    if (voice->ringSyncToggle)
        voice->phase += 0x80000000u;
    else
        voice->phase = 0;
}

// One clock of the noise shift register: shift left within 23 bits, feed bit 22 XOR bit 17.
static inline void ClockNoise(SidVoice* voice)
{
    uint32_t r = voice->noiseShift;
    voice->noiseShift = ((r << 1) | (((r >> 22) ^ (r >> 17)) & 1)) & 0x7FFFFF;
}

// The noise output takes eight register bits (22, 20, 16, 13, 11, 7, 4, 2) as bits 11 to 4.
static inline uint32_t NoiseBits(uint32_t r)
{
    return ((r >> 11) & 0x800) | ((r >> 10) & 0x400) | ((r >> 7) & 0x200) | ((r >> 5) & 0x100) |
           ((r >> 4) & 0x080) | ((r >> 1) & 0x040) | ((r << 1) & 0x020) | ((r << 2) & 0x010);
}

static inline int32_t NoiseSample(uint32_t r)
{
    return ((int32_t(NoiseBits(r)) - 2048) * 175) >> 5;
}

uint8_t SidVoice::OscillatorReadBack(const SidVoice* voice)
{
    uint32_t phase = voice->phase;
    switch (voice->control >> 4) {
    case 1: { // the triangle folds the accumulator's top bits at its MSB
        uint32_t t = phase >> 23;
        return uint8_t((t & 0x100) ? ~t : t);
    }
    case 2:
        return uint8_t(phase >> 24);
    case 4:
        return (phase >> 20) >= voice->pulseWidth ? 0xFF : 0x00;
    case 8:
        return uint8_t(NoiseBits(voice->noiseShift) >> 4);
    default:
        return 0;
    }
}

const int16_t* SidVoice::Render(SidVoice* voice, uint32_t n)
{
    const SidTables* t = SidTables::Get();
    n = std::min(n, SidMaxFrameSamples);
    int32_t s[SidMaxFrameSamples];
    uint32_t band = ClockOf(t, voice).band[voice->frequency];
    uint8_t control = voice->control;
    uint32_t w = control >> 4;
    if (control & SidControl_Test)
        w = 0;
    if (w >= 6 && w != 8)
        w = 0;
    uint32_t step = voice->phaseStep;
    const int16_t* naive = t->naiveSaw;
    const int16_t* correction = t->sawCorrection + band * SidWavePoints;

    switch (w) {
    case 1: {
        const int16_t* tri = t->triangle + band * SidWavePoints;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t phase = voice->phase;
            s[i] = (tri[phase >> 20] - tri[(phase - 0x80000000u) >> 20]) >> 1;
            voice->phase += step;
            Modulate(voice, control);
        }
        break;
    }
    case 2: {
        uint8_t syncOnly = control & SidControl_Sync;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t k = voice->phase >> 20;
            s[i] = correction[k] + naive[k];
            voice->phase += step;
            Modulate(voice, syncOnly);
        }
        break;
    }
    case 4: {
        // A pulse is the difference of two sawtooths p apart: high while the phase is below the
        // width, so that the edge that moves with the width lies where the chip has it (a rising
        // width moves it later and bends the pitch down, as on the chip). A new width waits for
        // the next cycle of the pulse.
        bool sync = (control & SidControl_Sync) != 0;
        bool wasPulse = (voice->controlAtStart >> 4) == 4;
        uint32_t p = sync || wasPulse ? voice->prevPulseWidth : voice->pulseWidth;
        bool pending = !sync && wasPulse;
        uint32_t lastI2 = (voice->phase - (p << 20)) >> 20;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t phase = voice->phase;
            uint32_t i1 = phase >> 20;
            uint32_t i2 = (phase - (p << 20)) >> 20;
            if (pending && i2 < lastI2) {
                p = voice->pulseWidth;
                pending = false;
                i2 = (phase - (p << 20)) >> 20;
            }
            lastI2 = i2;
            s[i] = int32_t(p * 8) - 0x4000 + (correction[i2] + naive[i2]) - (correction[i1] + naive[i1]);
            voice->phase += step;
            if (sync)
                Modulate(voice, SidControl_Sync);
        }
        break;
    }
    case 5: {
        const int16_t* pt = t->pulseTriangle + band * SidWavePoints;
        bool wasSame = (voice->controlAtStart >> 4) == 5;
        uint32_t p = wasSame ? voice->prevPulseWidth : voice->pulseWidth;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t phase = voice->phase;
            s[i] = phase > (p << 20) ? pt[phase >> 20] : pt[0];
            voice->phase += step;
            if (wasSame && voice->phase < phase) {
                p = voice->pulseWidth;
                wasSame = false;
            }
        }
        break;
    }
    case 8: {
        uint32_t growth = (voice->frequency * ClockOf(t, voice).noiseStep) >> 10;
        uint32_t whole = growth >> 20;
        uint32_t remainder = growth & 0xFFFFF;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t before = voice->noiseAccumulator;
            uint32_t after = (before + remainder) & 0xFFFFFF;
            bool bit19Before = (before & 0x80000) != 0;
            bool bit19After = (after & 0x80000) != 0;
            uint32_t clocks = whole;
            if (remainder <= 0x80000 ? (!bit19Before && bit19After) : (!bit19Before || bit19After))
                clocks++;
            for (uint32_t c = 0; c < clocks; c++)
                ClockNoise(voice);
            voice->noiseAccumulator = (before + growth) & 0xFFFFFF;
            s[i] = NoiseSample(voice->noiseShift);
        }
        break;
    }
    default:
        for (uint32_t i = 0; i < n; i++)
            s[i] = voice->lastWave;
        break;
    }

    // Notes below about 86 Hz use the plain sawtooth; a one-pole low-pass takes its edge off.
    if (band == 255) {
        for (uint32_t i = 1; i < n; i++)
            s[i] = s[i - 1] + (((s[i] - s[i - 1]) * 6000) >> 13);
    }
    if (n > 0)
        voice->lastWave = int16_t(std::clamp(s[n - 1], -32768, 32767));
    for (uint32_t i = 0; i < n; i++)
        s[i] = int32_t((int64_t(s[i]) * voice->envelope[i]) >> 16);

    // A waveform switch inside the frame would click: the first 16 samples ease in from the last
    // output (not for noise, whose switch is a click on the chip too).
    bool changed = (voice->controlAtStart >> 4) != (control >> 4);
    if (changed && !(voice->controlAtStart & SidControl_Noise) && !(control & SidControl_Noise)) {
        int32_t f = voice->lastOutput;
        for (uint32_t j = 0; j < 16 && j < n; j++) {
            f += ((s[j] - f) * int32_t(16 + 256 * j)) >> 13;
            s[j] = f;
        }
    }
    for (uint32_t i = 0; i < n; i++)
        voice->output[i] = int16_t(std::clamp(s[i], -32768, 32767));
    if (n > 0)
        voice->lastOutput = voice->output[n - 1];
    voice->prevPulseWidth = voice->pulseWidth;
    return voice->output;
}

} // namespace Kestrivane::Core
