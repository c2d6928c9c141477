// SID chip: filter, sample player and mixing.
//
// Sections:
//   [State]   construction, reset, the frame's registers
//   [Filter]  low-pass, band-pass and high-pass two-pole sections
//   [Mix]     voices, filter routing, sample player, output
#include "core/music/SidChip.h"

#include <algorithm>
#include <cstring>

namespace Kestrivane::Core {

// ---------------------------------------------------------------------------------------------
// [State]

void SidChip::Init(SidChip* chip)
{
    std::memset(chip, 0, sizeof(*chip));
    for (SidVoice& voice : chip->voices)
        SidVoice::Reset(&voice);
    chip->clock = SidClock_Pal;
    chip->sampleStepMultiplier = 0x4000;
    chip->sample.step = SidCyclesPerSample256(SidClock_Pal);
    chip->sample.clearsTrigger = true;
    chip->sample.finished = true;
}

void SidChip::Reset(SidChip* chip)
{
    for (SidVoice& voice : chip->voices)
        SidVoice::Reset(&voice);
    uint32_t step = chip->sample.step;
    bool clears = chip->sample.clearsTrigger;
    std::memset(&chip->sample, 0, sizeof(chip->sample));
    chip->sample.step = step;
    chip->sample.clearsTrigger = clears;
    // No sample plays until a tune starts one (a zeroed player would play nibble 0 as -8 and
    // shift every voice by a constant offset).
    chip->sample.finished = true;
    chip->x1 = chip->x2 = chip->y1 = chip->y2 = 0;
}

void SidChip::SetSampleStep(SidChip* chip, int32_t multiplier)
{
    chip->sampleStepMultiplier = multiplier;
    int64_t step = (int64_t(SidCyclesPerSample256(chip->clock)) * multiplier) >> 14;
    chip->sample.step = uint32_t(std::clamp<int64_t>(step, 0, 0x7FFFFFFF));
}

void SidChip::SetClock(SidChip* chip, uint8_t clock)
{
    chip->clock = clock < SidClockCount ? clock : uint8_t(SidClock_Pal);
    for (SidVoice& voice : chip->voices)
        voice.clock = chip->clock;
    SetSampleStep(chip, chip->sampleStepMultiplier);
}

void SidChip::SetRegisters(SidChip* chip, uint8_t* registers, const C64Memory* memory,
                           uint32_t period, uint32_t n)
{
    chip->registers = registers;
    chip->ram = memory->ram;
    int32_t cutoff = chip->cutoffOffset + (registers[0x15] & 7) + registers[0x16] * 8;
    chip->cutoff = uint32_t(std::clamp(cutoff, 0, int32_t(SidCutoffSteps) - 1));
    chip->routing = registers[0x17] & 7;
    chip->mode = (registers[0x18] >> 4) & 7;
    chip->voice3Off = (registers[0x18] & 0x80) != 0;
    for (uint32_t v = 0; v < 3; v++) {
        // Sync and ring take the preceding voice: voice 1 follows voice 3.
        uint32_t preceding = (v + 2) % 3;
        uint16_t frequency = uint16_t(registers[preceding * 7] | (registers[preceding * 7 + 1] << 8));
        SidVoice::Update(&chip->voices[v], registers + v * 7, memory->sidAtCall + v * 7, frequency,
                         &memory->queues[v], period, n);
    }
}

// ---------------------------------------------------------------------------------------------
// [Filter]
//
// The SID's filter is a two-integrator loop whose cutoff follows the 11-bit register through a
// non-linear curve. Here it is three fixed-point two-pole sections with coefficients tabulated
// per cutoff value; the state x1, x2, y1, y2 carries from frame to frame whichever section runs.

namespace {

// The filter state in 64-bit for one frame's loop; stored back clamped, so that even a
// pathological input cannot grow it without bound.
struct FilterState {
    int64_t x1, x2, y1, y2;
    explicit FilterState(const SidChip* chip) : x1(chip->x1), x2(chip->x2), y1(chip->y1), y2(chip->y2) {}
    void Push(int64_t x, int64_t y)
    {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    static int32_t Clamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 4, INT32_MAX / 4)); }
    void Store(SidChip* chip) const
    {
        chip->x1 = Clamp(x1);
        chip->x2 = Clamp(x2);
        chip->y1 = Clamp(y1);
        chip->y2 = Clamp(y2);
    }
};

} // namespace

// y = ((C * y1 - E * y2) >> 14) + ((D * ((x + 2 * x1 + x2) >> 2)) >> 13); the output is y.
static void LowPass(SidChip* chip, int32_t* x, uint32_t n, int32_t c, int32_t d, int32_t e)
{
    FilterState f(chip);
    for (uint32_t i = 0; i < n; i++) {
        int64_t in = x[i];
        int64_t y = ((c * f.y1 - e * f.y2) >> 14) + ((d * ((in + 2 * f.x1 + f.x2) >> 2)) >> 13);
        f.Push(in, y);
        x[i] = FilterState::Clamp(y);
    }
    f.Store(chip);
}

// The low-pass section with the high-pass coefficients; the output is x - y (halved for noise).
static void HighPass(SidChip* chip, int32_t* x, uint32_t n, int32_t c, int32_t d, bool halve)
{
    FilterState f(chip);
    for (uint32_t i = 0; i < n; i++) {
        int64_t in = x[i];
        int64_t y = ((c * f.y1 - 11837 * f.y2) >> 14) + ((d * ((in + 2 * f.x1 + f.x2) >> 2)) >> 13);
        f.Push(in, y);
        x[i] = FilterState::Clamp(halve ? (in - y) >> 1 : in - y);
    }
    f.Store(chip);
}

// y = ((B * y1 - 11286 * y2) >> 14) + ((G * ((x2 - x) >> 1)) >> 14); the output is 2 * y.
static void BandPass(SidChip* chip, int32_t* x, uint32_t n, int32_t b, int32_t g)
{
    FilterState f(chip);
    for (uint32_t i = 0; i < n; i++) {
        int64_t in = x[i];
        int64_t y = ((b * f.y1 - 11286 * f.y2) >> 14) + ((g * ((f.x2 - in) >> 1)) >> 14);
        f.Push(in, y);
        x[i] = FilterState::Clamp(2 * y);
    }
    f.Store(chip);
}

// ---------------------------------------------------------------------------------------------
// [Mix]

// A tune starts a sample by writing $F0 or more to $D41D; the chip takes the start, end and
// period registers then and, unless another chip does it, clears the trigger.
static void StartSample(SidChip* chip)
{
    uint8_t* r = chip->registers;
    SidSamplePlayer& s = chip->sample;
    uint8_t trigger = r[0x1D];
    if (s.clearsTrigger)
        r[0x1D] = 0;
    s.shift = trigger == 0xFF ? 0 : 1;
    s.address = uint16_t(r[0x1E] | (r[0x1F] << 8));
    s.end = uint16_t(r[0x3D] | (r[0x3E] << 8));
    s.period = uint32_t(r[0x5D] | (r[0x5E] << 8)) * 256;
    s.endBelowStart = s.end <= s.address;
    s.finished = false;
}

// Averages the sample player's smoothed output into the mix, nibble by nibble from RAM.
static void PlaySample(SidChip* chip, const uint8_t* ram, uint32_t n)
{
    SidSamplePlayer& s = chip->sample;
    for (uint32_t i = 0; i < n; i++) {
        if (!s.finished) {
            s.phase += s.step;
            if (s.phase >= s.period) {
                s.phase -= s.period;
                if (s.nibble) {
                    s.lastByte = ram[s.address];
                    s.value = ((s.lastByte >> 4) - 8) << (9 - s.shift);
                } else {
                    s.value = ((s.lastByte & 15) - 8) << (9 - s.shift);
                    s.address = uint16_t(s.address + 1);
                    if (s.address >= s.end || s.endBelowStart)
                        s.finished = true;
                }
                s.nibble = !s.nibble;
            }
        }
        s.smoothed += (s.value * 57000 - s.smoothed * 5700) >> 13;
        chip->mix[i] = (chip->mix[i] + s.smoothed) >> 1;
    }
}

const int16_t* SidChip::Render(SidChip* chip, uint32_t n)
{
    const SidTables* t = SidTables::Get();
    n = std::min(n, SidMaxFrameSamples);
    uint8_t* r = chip->registers;
    if (chip->sample.enabled && r && r[0x1D] >= 0xF0)
        StartSample(chip);

    const int16_t* out[3];
    out[0] = SidVoice::Render(&chip->voices[0], n);
    out[1] = SidVoice::Render(&chip->voices[1], n);
    out[2] = chip->voice3Off ? chip->silence : SidVoice::Render(&chip->voices[2], n);

    int32_t* mix = chip->mix;
    std::fill(mix, mix + n, 0);
    bool noiseInput = true;
    for (uint32_t v = 0; v < 3; v++) {
        if (!(chip->routing & (1 << v)))
            continue;
        for (uint32_t i = 0; i < n; i++)
            mix[i] += out[v][i];
        uint8_t control = chip->voices[v].control;
        if ((control >> 4) != 0 && !(control & SidControl_Noise))
            noiseInput = false;
    }
    if (chip->routing) {
        uint32_t c = chip->cutoff;
        switch (chip->mode) {
        case 1: case 3: case 7:
            if (noiseInput)
                LowPass(chip, mix, n, t->lowPassNoiseC[c], t->lowPassNoiseD[c], 9968);
            else
                LowPass(chip, mix, n, t->lowPassC[c], t->lowPassD[c], 11837);
            break;
        case 2: case 6:
            BandPass(chip, mix, n, t->bandPassB[c], t->bandPassG[c]);
            break;
        case 4:
            HighPass(chip, mix, n, t->highPassC[c], t->highPassD[c], noiseInput);
            break;
        default:
            break; // 0 and 5 (low-pass and high-pass together) pass the routed voices unfiltered
        }
    }
    for (uint32_t v = 0; v < 3; v++) {
        if (chip->routing & (1 << v))
            continue;
        for (uint32_t i = 0; i < n; i++)
            mix[i] += out[v][i];
    }
    if (chip->sample.enabled && chip->ram)
        PlaySample(chip, chip->ram, n);
    for (uint32_t i = 0; i < n; i++)
        chip->output[i] = int16_t(std::clamp(mix[i] >> 1, -32767, 32767));
    return chip->output;
}

} // namespace Kestrivane::Core
