// SID voice: the synthesis tables, envelope timing against the rate tables, gate and sustain
// behaviour inside a frame, and the waveforms.
#include "core/music/SidVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Kestrivane::Core;

namespace {

const SidTables* Tables()
{
    return SidTables::Get();
}

// A voice driven frame by frame: the register image and the writes of each frame.
struct VoiceRig {
    SidVoice voice{};
    uint8_t registers[7] = {};
    SidWriteQueue queue{};
    std::vector<uint16_t> envelope; // every frame's envelope, in order
    std::vector<int16_t> output;

    VoiceRig() { SidVoice::Reset(&voice); }

    // Writes at cycles within the next frame: (register 4..6, value, cycle).
    void Frame(std::initializer_list<SidWrite> writes, uint32_t n = 882, uint32_t period = 19655)
    {
        uint8_t atCall[7];
        std::memcpy(atCall, registers, 7);
        queue.position = 0;
        for (const SidWrite& w : writes) {
            queue.entries[queue.position++] = w;
            registers[w.reg] = w.value;
        }
        queue.entries[queue.position].cycle = -1;
        SidVoice::Update(&voice, registers, atCall, 0, &queue, period, n);
        envelope.insert(envelope.end(), voice.envelope, voice.envelope + n);
        const int16_t* out = SidVoice::Render(&voice, n);
        output.insert(output.end(), out, out + n);
    }
    void SetFrequency(uint16_t f)
    {
        registers[0] = uint8_t(f);
        registers[1] = uint8_t(f >> 8);
    }
    void SetPulseWidth(uint16_t w)
    {
        registers[2] = uint8_t(w);
        registers[3] = uint8_t(w >> 8);
    }
};

// ---------------------------------------------------------------------------------------------
// Tables

TEST(SidTables, EnvelopeRatesAndLevels)
{
    const SidTables* t = Tables();
    ASSERT_NE(t, nullptr);
    const uint32_t periods[16] = {9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};
    for (int r = 0; r < 16; r++) {
        EXPECT_EQ(t->ratePeriod[r], periods[r]);
        for (uint32_t c = 0; c < SidClockCount; c++) {
            double hz = c == SidClock_Pal ? 982750.0 : 1022727.0;
            EXPECT_EQ(t->clocks[c].envelopeStep[r], uint32_t(std::ceil(hz * 1073725440.0 / (44100.0 * periods[r] * 255.0))))
                << "clock " << c << " rate " << r;
        }
    }
    EXPECT_EQ(t->expCount[0], 1u);
    EXPECT_EQ(t->expCount[6], 30u);
    EXPECT_EQ(t->expCount[7], 16u);
    EXPECT_EQ(t->expCount[26], 8u);
    EXPECT_EQ(t->expCount[54], 4u);
    EXPECT_EQ(t->expCount[93], 2u);
    EXPECT_EQ(t->expCount[94], 1u);
    EXPECT_EQ(t->expStart[255], 0u);
    EXPECT_EQ(t->exp[0], 255 * 256);
    EXPECT_EQ(t->exp[t->expStart[93]], 93 * 256);
    EXPECT_EQ(t->exp[t->expStart[93] - 1], 94 * 256);
    // 757 level-steps of 256 positions, then 2,816 zero entries.
    EXPECT_EQ(t->expStart[0], 756u * 256);
    EXPECT_EQ(t->exp[757 * 256 - 1], 0);
    EXPECT_EQ(t->exp[SidExpTableSize - 1], 0);
}

TEST(SidTables, OscillatorAndBands)
{
    const SidTables* t = Tables();
    const SidClockTables& pal = t->clocks[SidClock_Pal];
    EXPECT_EQ(pal.hz, 982750u);
    EXPECT_EQ(pal.freqStep[0], 0u);
    EXPECT_EQ(pal.freqStep[7512], uint32_t(std::floor(7512.0 * 982750 * 256 / 44100 + 0.5)));
    EXPECT_EQ(pal.cycleToSample[0], 0);
    EXPECT_EQ(pal.cycleToSample[19655], 882);
    EXPECT_EQ(pal.band[0], 255);
    EXPECT_EQ(pal.band[7512], 49); // 440 Hz: 50 harmonics below 22,050 Hz
    EXPECT_EQ(pal.band[1400], 255); // about 82 Hz: 256 harmonics and more
    EXPECT_EQ(pal.band[65535], 4);  // 3,838 Hz: 5 harmonics
    EXPECT_EQ(pal.cyclesPerSample, 22u);
    EXPECT_EQ(pal.noiseStep, 22819u);
    EXPECT_EQ(pal.maxFramePeriod, 49137u);
    EXPECT_EQ(SidCyclesPerSample256(SidClock_Pal), 5704u);
    // The NTSC machine's clock: the same register plays 4.07 % higher, a 60 Hz frame of 17,045
    // cycles is 735 samples.
    const SidClockTables& ntsc = t->clocks[SidClock_Ntsc];
    EXPECT_EQ(ntsc.hz, 1022727u);
    EXPECT_EQ(ntsc.freqStep[7512], uint32_t(std::floor(7512.0 * 1022727 * 256 / 44100 + 0.5)));
    EXPECT_EQ(ntsc.cycleToSample[17045], 735);
    EXPECT_EQ(ntsc.cycleToSample[19655], 848);
    EXPECT_EQ(ntsc.band[7218], 49); // 440 Hz at this clock
    EXPECT_EQ(ntsc.band[65535], 4); // 3,995 Hz: 5 harmonics
    EXPECT_EQ(ntsc.cyclesPerSample, 23u);
    EXPECT_EQ(ntsc.noiseStep, 23747u);
    EXPECT_EQ(ntsc.maxFramePeriod, 51136u);
    EXPECT_EQ(SidCyclesPerSample256(SidClock_Ntsc), 5936u);
    EXPECT_EQ(t->naiveSaw[0], 0);
    EXPECT_EQ(t->naiveSaw[2047], 16376);
    EXPECT_EQ(t->naiveSaw[2048], -16384);
}

TEST(SidTables, BandLimitedSawtoothHasNoJump)
{
    const SidTables* t = Tables();
    // Band 49 (440 Hz): the sum of naive sawtooth and correction changes smoothly at the jump.
    const int16_t* c = t->sawCorrection + 49 * SidWavePoints;
    int maxStep = 0;
    for (uint32_t k = 1; k < SidWavePoints; k++) {
        int a = c[k - 1] + t->naiveSaw[k - 1], b = c[k] + t->naiveSaw[k];
        maxStep = std::max(maxStep, std::abs(b - a));
    }
    EXPECT_LT(maxStep, 2000);
    // Band 255 plays the naive sawtooth.
    for (uint32_t k = 0; k < SidWavePoints; k += 97)
        EXPECT_EQ(t->sawCorrection[255 * SidWavePoints + k], 0);
}

TEST(SidTables, CutoffCurveFollowsItsPoints)
{
    const SidTables* t = Tables();
    EXPECT_FLOAT_EQ(t->cutoffCurve[0], 247.0f);
    EXPECT_NEAR(t->cutoffCurve[1000], 11273.0f, 0.5f);
    EXPECT_NEAR(t->cutoffCurve[2047], 18100.0f, 0.5f);
    for (uint32_t c = 1; c < SidCutoffSteps; c++)
        EXPECT_GE(t->cutoffCurve[c] + 40.0f, t->cutoffCurve[c - 1]) << c;
}

// ---------------------------------------------------------------------------------------------
// Envelope

// Samples from the gate until the attack has reached its top.
int AttackSamples(uint8_t attackNibble)
{
    VoiceRig rig;
    rig.registers[5] = uint8_t(attackNibble << 4);
    rig.registers[6] = 0xF0;
    rig.Frame({{5, uint8_t(attackNibble << 4), 0}, {6, 0xF0, 0}, {4, 0x21, 0}});
    for (int f = 0; f < 200 && rig.voice.envState == SidEnvelopeState_Attack; f++)
        rig.Frame({});
    for (size_t i = 0; i < rig.envelope.size(); i++) {
        if (rig.envelope[i] >= 65280)
            return int(i);
    }
    return -1;
}

TEST(SidVoiceEnvelope, AttackTimesFollowTheRatePeriods)
{
    // 255 steps of the rate period, in samples.
    for (uint8_t nibble : {0, 2, 5, 8, 10}) {
        double expected = 255.0 * Tables()->ratePeriod[nibble] * 44100.0 / 982750.0;
        int got = AttackSamples(nibble);
        EXPECT_NEAR(got, expected, expected * 0.02 + 2) << "attack nibble " << int(nibble);
    }
}

TEST(SidVoiceEnvelope, ReleaseTimesFollowTheExponentialSteps)
{
    // From full level: 757 level-steps (the exponential counter's counts) of the rate period.
    for (uint8_t nibble : {0, 3, 6, 9}) {
        VoiceRig rig;
        rig.Frame({{5, 0x00, 0}, {6, uint8_t(0xF0 | nibble), 0}, {4, 0x21, 0}});
        rig.Frame({});
        size_t gateOff = rig.envelope.size();
        rig.Frame({{4, 0x20, 0}});
        for (int f = 0; f < 400 && rig.voice.envState != SidEnvelopeState_Idle; f++)
            rig.Frame({});
        size_t zero = gateOff;
        while (zero < rig.envelope.size() && rig.envelope[zero] != 0)
            zero++;
        double expected = 757.0 * Tables()->ratePeriod[nibble] * 44100.0 / 982750.0;
        EXPECT_NEAR(double(zero - gateOff), expected, expected * 0.02 + 2) << "release nibble " << int(nibble);
    }
}

TEST(SidVoiceEnvelope, GateSetAndClearedInOneFrame)
{
    VoiceRig rig;
    // Attack rate 4 (149 cycles a step) from sample 0, gate cleared at cycle 4460 (sample 200).
    rig.Frame({{5, 0x40, 0}, {6, 0xF4, 0}, {4, 0x21, 0}, {4, 0x20, 4460}});
    const std::vector<uint16_t>& e = rig.envelope;
    int clearAt = Tables()->clocks[SidClock_Pal].cycleToSample[4460];
    for (int i = 1; i < clearAt; i++)
        EXPECT_GE(e[i], e[i - 1]) << i;
    // 200 of the 1,719 samples a full attack at rate 4 takes.
    double attack = 255.0 * 149 * 44100 / 982750;
    EXPECT_NEAR(e[clearAt - 1], 65535.0 * clearAt / attack, 65535.0 * 0.02);
    for (int i = clearAt + 1; i < 882; i++)
        EXPECT_LE(e[i], e[i - 1]) << i;
    // Release starts from the level reached, never above it.
    EXPECT_LE(e[clearAt], e[clearAt - 1]);
    EXPECT_GT(e[clearAt], e[clearAt - 1] * 3 / 4);
}

TEST(SidVoiceEnvelope, ReleaseAtZeroLevelStaysSilent)
{
    VoiceRig rig;
    // Gate set and cleared at the same cycle: the level reached is 0, so there is nothing to
    // release (not a release from full level).
    rig.Frame({{5, 0xA0, 0}, {6, 0xF8, 0}, {4, 0x21, 100}, {4, 0x20, 100}});
    rig.Frame({});
    for (uint16_t v : rig.envelope)
        EXPECT_LT(v, 512);
}

TEST(SidVoiceEnvelope, SustainChanges)
{
    // Decay to sustain 8, then raise it to C (decays to zero) or lower it to 4 (decays to 4).
    struct Case {
        uint8_t newSustain;
        uint16_t settles;
    };
    for (Case c : {Case{0xC0, 0}, Case{0x40, 0x4444}}) {
        VoiceRig rig;
        rig.Frame({{5, 0x00, 0}, {6, 0x80, 0}, {4, 0x21, 0}});
        rig.Frame({});
        ASSERT_EQ(rig.voice.envState, SidEnvelopeState_Sustain);
        EXPECT_EQ(rig.envelope.back(), 0x8888);
        rig.Frame({{6, c.newSustain, 0}});
        for (int f = 0; f < 10; f++)
            rig.Frame({});
        EXPECT_NEAR(rig.envelope.back(), c.settles, 256) << int(c.newSustain);
    }
}

TEST(SidVoiceEnvelope, RateCounterAboveTheNewPeriodHoldsTheAttack)
{
    VoiceRig rig;
    // Idle with release rate F (31,251 cycles): one frame runs the rate counter to 19,655.
    rig.Frame({{6, 0x0F, 0}});
    // Attack rate 0 (9 cycles): the counter must first wrap at 0x8000, 13,113 cycles away.
    rig.Frame({{5, 0x00, 0}, {4, 0x21, 0}});
    int hold = Tables()->clocks[SidClock_Pal].cycleToSample[0x8000 - 19655];
    size_t frame = 882;
    for (int i = 0; i < hold - 1; i++)
        EXPECT_EQ(rig.envelope[frame + i], 0) << i;
    EXPECT_GT(rig.envelope[frame + hold + 3], 0);
    // Then the attack at rate 0 reaches the top within its 103 samples.
    uint16_t top = *std::max_element(rig.envelope.begin() + long(frame + hold), rig.envelope.begin() + long(frame + hold + 110));
    EXPECT_GE(top, 65280);
}

TEST(SidVoiceEnvelope, RateRaisedAboveTheCounterEndsTheHold)
{
    VoiceRig rig;
    rig.Frame({{6, 0x0F, 0}}); // rate counter at 19,655
    // Attack rate 0 holds for about 588 samples; at sample 100 the attack rate becomes F
    // (31,251 cycles), above the counter: the attack goes on at once, slowly (8 s to the top,
    // 0.19 a sample), where the old hold would keep it at 0 up to sample 588.
    rig.Frame({{5, 0x00, 0}, {4, 0x21, 0}, {5, 0xF0, 2228}});
    size_t frame = 882;
    EXPECT_EQ(rig.envelope[frame + 50], 0);
    EXPECT_NEAR(rig.envelope[frame + 500], 400 * 65535.0 / (255.0 * 31251 * 44100 / 982750), 3);
}

// ---------------------------------------------------------------------------------------------
// Waveforms

// Mean period in samples from rising zero crossings.
double MeanPeriod(const std::vector<int16_t>& s, size_t from)
{
    std::vector<size_t> rising;
    for (size_t i = from + 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0)
            rising.push_back(i);
    }
    if (rising.size() < 3)
        return 0;
    return double(rising.back() - rising.front()) / double(rising.size() - 1);
}

TEST(SidVoiceWaveform, PitchOfTriangleSawtoothAndPulse)
{
    for (uint8_t waveform : {0x10, 0x20, 0x40}) {
        VoiceRig rig;
        rig.SetFrequency(7512); // 440 Hz
        rig.SetPulseWidth(0x800);
        rig.Frame({{5, 0x00, 0}, {6, 0xF0, 0}, {4, uint8_t(waveform | 1), 0}});
        for (int f = 0; f < 4; f++)
            rig.Frame({});
        EXPECT_NEAR(MeanPeriod(rig.output, 882), 44100.0 / 440.0, 0.2) << int(waveform);
    }
}

TEST(SidVoiceWaveform, TestBitAndUnsupportedCombinationsHoldTheLastSample)
{
    for (uint8_t control : {0x29, 0x31, 0x61, 0x71, 0x91, 0xF1}) {
        VoiceRig rig;
        rig.SetFrequency(7512);
        rig.Frame({{5, 0x00, 0}, {6, 0xF0, 0}, {4, 0x21, 0}});
        rig.Frame({});
        int16_t lastWave = rig.voice.lastWave;
        rig.Frame({{4, control, 0}});
        rig.Frame({});
        EXPECT_EQ(rig.voice.lastWave, lastWave) << int(control);
        // Scaled by the sustained envelope (0xFFFF).
        EXPECT_EQ(rig.output.back(), int16_t((int32_t(lastWave) * 0xFFFF) >> 16)) << int(control);
    }
}

TEST(SidVoiceWaveform, LowNotesAreSmoothed)
{
    VoiceRig rig;
    rig.SetFrequency(854); // 50 Hz: band 255, the plain sawtooth
    rig.Frame({{5, 0x00, 0}, {6, 0xF0, 0}, {4, 0x21, 0}});
    for (int f = 0; f < 4; f++)
        rig.Frame({});
    int maxStep = 0;
    for (size_t i = 883; i < rig.output.size(); i++)
        maxStep = std::max(maxStep, std::abs(rig.output[i] - rig.output[i - 1]));
    // The naive jump is 32,760; the one-pole smoothing takes 6000/8192 of a step per sample.
    EXPECT_LT(maxStep, 25000);
    EXPECT_GT(maxStep, 10000);
}

TEST(SidVoiceWaveform, NoiseIsSpreadAndChangesWithTheFrequency)
{
    VoiceRig rig;
    rig.SetFrequency(0x4000);
    rig.Frame({{5, 0x00, 0}, {6, 0xF0, 0}, {4, 0x81, 0}});
    rig.Frame({});
    int positive = 0, changes = 0;
    for (size_t i = 883; i < rig.output.size(); i++) {
        positive += rig.output[i] > 0;
        changes += rig.output[i] != rig.output[i - 1];
    }
    EXPECT_GT(positive, 250);
    EXPECT_LT(positive, 630);
    // The shift register is clocked once per 2^20 of accumulator growth: 365,104 a sample at
    // frequency $4000, so the output changes about every third sample.
    EXPECT_NEAR(changes, 881 * 365104.0 / 1048576.0, 30);
}

TEST(SidVoiceWaveform, PulseWidthChangeWaitsForTheNextCycle)
{
    // At about 88 Hz one cycle is 502 samples; a width p is high for p / 4096 of it. A width
    // that changed mid-pulse would leave a run of some other length.
    VoiceRig rig;
    rig.SetFrequency(1500);
    rig.SetPulseWidth(0x400); // 125 samples high
    rig.Frame({{5, 0x00, 0}, {6, 0xF0, 0}, {4, 0x41, 0}});
    rig.Frame({});
    for (uint16_t width : {0x200, 0x300, 0x100}) { // 63, 94, 31 samples high
        rig.SetPulseWidth(width);
        rig.Frame({});
        rig.Frame({});
    }
    const double cycle = 44100.0 / (1500 * 982750.0 / 16777216.0);
    std::vector<double> allowed;
    for (uint16_t width : {0x400, 0x200, 0x300, 0x100})
        allowed.push_back(cycle * width / 4096.0);
    int runs = 0;
    size_t i = 882;
    while (i < rig.output.size() && rig.output[i] > 0)
        i++;
    while (i < rig.output.size()) {
        while (i < rig.output.size() && rig.output[i] <= 0)
            i++;
        size_t start = i;
        while (i < rig.output.size() && rig.output[i] > 0)
            i++;
        if (i >= rig.output.size())
            break;
        double length = double(i - start);
        bool known = false;
        for (double a : allowed)
            known = known || std::fabs(length - a) <= 3;
        EXPECT_TRUE(known) << "high run of " << length << " samples at " << start;
        runs++;
    }
    EXPECT_GE(runs, 10);
}

TEST(SidVoiceWaveform, WaveformSwitchBlendsFromTheLastOutput)
{
    VoiceRig rig;
    rig.SetFrequency(7512);
    rig.Frame({{5, 0x00, 0}, {6, 0xF0, 0}, {4, 0x21, 0}});
    rig.Frame({});
    int16_t last = rig.output.back();
    rig.Frame({{4, 0x41, 0}});
    int16_t first = rig.output[2 * 882];
    // The first sample moves from the last output by only 16/8192 of the difference.
    EXPECT_LE(std::abs(first - last), 300);
}

TEST(SidVoiceWaveform, SyncRestartsAndRingInvertsOnEachSourceWrap)
{
    // The source is the preceding voice's oscillator at 1,000 (about 59 Hz); the voice runs at
    // 7,512 (440 Hz). Sync zeroes the phase after the source wraps; ring (stepping the source
    // twice as fast) moves it half a cycle on instead.
    struct Case {
        uint8_t control;
        bool sync;
    };
    for (Case c : {Case{0x23, true}, Case{0x15, false}}) {
        SidVoice voice{};
        SidVoice::Reset(&voice);
        uint8_t registers[7] = {0x58, 0x1D, 0x00, 0x08, c.control, 0x00, 0xF0};
        SidWriteQueue queue{};
        queue.entries[0].cycle = -1;
        const uint32_t n = 2205;
        SidVoice::Update(&voice, registers, registers, 1000, &queue, 49137, n);
        SidVoice::Render(&voice, n);
        uint32_t step = Tables()->clocks[SidClock_Pal].freqStep[7512];
        uint32_t sourceStep = Tables()->clocks[SidClock_Pal].freqStep[1000] * (c.sync ? 1 : 2);
        uint32_t source = 0, phase = 0;
        int wraps = 0;
        for (uint32_t i = 0; i < n; i++) {
            phase += step;
            uint32_t before = source;
            source += sourceStep;
            if (source < before) {
                wraps++;
                phase = c.sync ? 0 : phase + 0x80000000u;
            }
        }
        EXPECT_GE(wraps, 2) << int(c.control);
        EXPECT_EQ(voice.phase, phase) << int(c.control);
        EXPECT_EQ(voice.source, source) << int(c.control);
    }
}

TEST(SidVoiceTuning, ChangesPitchAndPulseButNotTheModulationSource)
{
    SidVoice voice{};
    SidVoice::Reset(&voice);
    voice.freqMultiplier = 0x4000 * 2; // an octave up
    voice.freqOffset = 3;
    voice.pulseWidthOffset = 0x100;
    uint8_t registers[7] = {0x58, 0x1D, 0x00, 0x08, 0x00, 0x00, 0x00};
    SidWriteQueue queue{};
    queue.entries[0].cycle = -1;
    SidVoice::Update(&voice, registers, registers, 7512, &queue, 19655, 882);
    EXPECT_EQ(voice.frequency, 7512u * 2 + 3);
    EXPECT_EQ(voice.pulseWidth, 0x900);
    EXPECT_EQ(voice.sourceStep, Tables()->clocks[SidClock_Pal].freqStep[7512]);
    EXPECT_EQ(voice.phaseStep, Tables()->clocks[SidClock_Pal].freqStep[7512 * 2 + 3]);
}

TEST(SidVoiceTuning, ResetAndCopyStateKeepTheTuning)
{
    SidVoice a{}, b{};
    SidVoice::Reset(&a);
    SidVoice::Reset(&b);
    a.phase = 1234;
    a.envState = SidEnvelopeState_Sustain;
    a.freqMultiplier = 1;
    b.freqMultiplier = 0x4001;
    b.output[0] = 77;
    SidVoice::CopyState(&b, &a);
    EXPECT_EQ(b.phase, 1234u);
    EXPECT_EQ(b.envState, SidEnvelopeState_Sustain);
    EXPECT_EQ(b.freqMultiplier, 0x4001);
    EXPECT_EQ(b.output[0], 77);
    SidVoice::Reset(&b);
    EXPECT_EQ(b.freqMultiplier, 0x4001);
    EXPECT_EQ(b.noiseShift, 0x7FFF8u);
    EXPECT_EQ(b.ratePeriod, 9);
}

} // namespace
