// SID chip: filter routing and modes, voice 3 off, the sample player and the mix.
#include "core/music/SidChip.h"
#include "core/music/SidPlayer.h"
#include "tests/core/music/sid/SidTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Kestrivane::Core;

namespace {

// A chip fed a steady register image: every frame's registers are those set in io, reaching
// the voices at the frame's start.
struct ChipRig {
    std::unique_ptr<C64Memory, void (*)(C64Memory*)> memory{C64Memory::Create(), C64Memory::Free};
    std::unique_ptr<SidChip> chip = std::make_unique<SidChip>();
    std::vector<double> output;

    ChipRig() { SidChip::Init(chip.get()); }
    uint8_t* Regs() { return memory->io + 0xD400; }
    void Set(uint8_t reg, uint8_t value) { Regs()[reg] = value; }
    void Voice(int v, uint16_t frequency, uint8_t control)
    {
        Set(uint8_t(7 * v), uint8_t(frequency));
        Set(uint8_t(7 * v + 1), uint8_t(frequency >> 8));
        Set(uint8_t(7 * v + 2), 0x00);
        Set(uint8_t(7 * v + 3), 0x08);
        Set(uint8_t(7 * v + 5), 0x00);
        Set(uint8_t(7 * v + 6), 0xF0);
        Set(uint8_t(7 * v + 4), control);
    }
    void Frames(int count, uint32_t n = 882)
    {
        for (int f = 0; f < count; f++) {
            std::memcpy(memory->sidAtCall, Regs(), 32);
            for (SidWriteQueue& q : memory->queues) {
                q.position = 0;
                q.entries[0].cycle = -1;
            }
            SidChip::SetRegisters(chip.get(), Regs(), memory.get(), 19655, n);
            const int16_t* out = SidChip::Render(chip.get(), n);
            output.insert(output.end(), out, out + n);
        }
    }
    double Level() { return SidTest::Rms(output, output.size() - 882 * 4, 882 * 4); }
};

double RenderLevel(uint8_t routing, uint8_t modeVolume, uint16_t frequency, uint8_t cutoffHigh, uint8_t waveform = 0x21)
{
    ChipRig rig;
    rig.Voice(0, frequency, waveform);
    rig.Set(0x16, cutoffHigh);
    rig.Set(0x17, routing);
    rig.Set(0x18, modeVolume);
    rig.Frames(8);
    return rig.Level();
}

TEST(SidChipFilter, ModesZeroAndFivePassTheRoutedVoiceUnfiltered)
{
    double direct = RenderLevel(0x00, 0x1F, 7512, 0x00);
    EXPECT_GT(direct, 2000);
    EXPECT_DOUBLE_EQ(RenderLevel(0x01, 0x0F, 7512, 0x00), direct);
    EXPECT_DOUBLE_EQ(RenderLevel(0x01, 0x5F, 7512, 0x00), direct);
}

TEST(SidChipFilter, LowPassHighPassAndBandPass)
{
    // A 1,760 Hz sawtooth against a cutoff near 250 Hz and one near 16 kHz.
    uint16_t high = 30048;
    double direct = RenderLevel(0x00, 0x1F, high, 0x00);
    EXPECT_LT(RenderLevel(0x01, 0x1F, high, 0x00), direct * 0.3) << "low-pass, low cutoff";
    EXPECT_GT(RenderLevel(0x01, 0x1F, high, 0xFF), direct * 0.6) << "low-pass, high cutoff";
    // A 55 Hz sawtooth through a high-pass near 14 kHz loses most of its energy.
    uint16_t low = 939;
    double lowDirect = RenderLevel(0x00, 0x4F, low, 0x00);
    EXPECT_LT(RenderLevel(0x01, 0x4F, low, 0xC0), lowDirect * 0.5) << "high-pass";
    // The band-pass around cutoff $20 keeps the 1,760 Hz note and takes most of a 55 Hz one.
    EXPECT_GT(RenderLevel(0x01, 0x2F, high, 0x20), direct * 0.8) << "band-pass, in band";
    EXPECT_LT(RenderLevel(0x01, 0x2F, low, 0x20), lowDirect * 0.5) << "band-pass, below the band";
}

TEST(SidChipFilter, RoutingSevenFiltersAllThreeVoices)
{
    ChipRig open, routed;
    for (ChipRig* rig : {&open, &routed}) {
        rig->Voice(0, 30048, 0x21);
        rig->Voice(1, 25000, 0x21);
        rig->Voice(2, 20000, 0x21);
        rig->Set(0x18, 0x1F);
    }
    routed.Set(0x17, 0x07);
    open.Frames(8);
    routed.Frames(8);
    EXPECT_LT(routed.Level(), open.Level() * 0.5);
}

TEST(SidChipFilter, CutoffOffsetMovesTheCutoffDown)
{
    ChipRig rig;
    rig.chip->cutoffOffset = -260;
    rig.Set(0x15, 0x04);
    rig.Set(0x16, 32); // 260
    rig.Frames(1);
    EXPECT_EQ(rig.chip->cutoff, 0u);
    EXPECT_FLOAT_EQ(SidTables::Get()->cutoffCurve[rig.chip->cutoff], 247.0f);
    rig.Set(0x16, 0xFF);
    rig.Set(0x15, 0x07);
    rig.chip->cutoffOffset = 100;
    rig.Frames(1);
    EXPECT_EQ(rig.chip->cutoff, 2047u);
}

TEST(SidChipMix, EachVoiceIsModulatedByThePrecedingOne)
{
    ChipRig rig;
    rig.Voice(0, 1000, 0x21);
    rig.Voice(1, 2000, 0x21);
    rig.Voice(2, 3000, 0x21);
    rig.chip->voices[2].freqMultiplier = 0x8000; // tuning does not reach the next voice's source
    rig.Frames(1);
    const SidTables* t = SidTables::Get();
    EXPECT_EQ(rig.chip->voices[0].sourceStep, t->clocks[SidClock_Pal].freqStep[3000]) << "voice 1 follows voice 3";
    EXPECT_EQ(rig.chip->voices[1].sourceStep, t->clocks[SidClock_Pal].freqStep[1000]);
    EXPECT_EQ(rig.chip->voices[2].sourceStep, t->clocks[SidClock_Pal].freqStep[2000]);
    EXPECT_EQ(rig.chip->voices[2].phaseStep, t->clocks[SidClock_Pal].freqStep[6000]);
}

TEST(SidChipMix, VoiceThreeOffSilencesItAndStopsItsOscillator)
{
    for (uint8_t routing : {0x00, 0x04}) {
        ChipRig rig;
        rig.Voice(2, 7512, 0x21);
        rig.Set(0x17, routing);
        rig.Set(0x18, 0x8F); // voice 3 off, no filter mode
        rig.Frames(2);
        uint32_t phase = rig.chip->voices[2].phase;
        rig.Frames(2);
        EXPECT_EQ(rig.Level(), 0.0) << int(routing);
        EXPECT_EQ(rig.chip->voices[2].phase, phase);
    }
}

// Four frames of a sample of bytes $F0 and $0F (nibbles +7 and -8) started with trigger.
double SampleLevel(uint8_t trigger, bool withVoice)
{
    ChipRig rig;
    rig.chip->sample.enabled = true;
    for (int a = 0x4000; a < 0x6000; a++)
        rig.memory->ram[a] = (a & 8) ? 0xF0 : 0x0F;
    if (withVoice)
        rig.Voice(0, 7512, 0x21);
    rig.Set(0x1E, 0x00);
    rig.Set(0x1F, 0x40);
    rig.memory->io[0xD43D] = 0x00;
    rig.memory->io[0xD43E] = 0x60;
    rig.memory->io[0xD45D] = 0x40; // 64 cycles a nibble
    rig.memory->io[0xD45E] = 0x00;
    rig.Set(0x1D, trigger);
    rig.Frames(4);
    EXPECT_EQ(rig.Regs()[0x1D], 0) << "the chip clears the trigger";
    return rig.Level();
}

TEST(SidChipSample, FullTriggerPlaysTwiceTheAmplitude)
{
    double full = SampleLevel(0xFF, false);
    double half = SampleLevel(0xF0, false);
    EXPECT_GT(half, 500);
    EXPECT_NEAR(full / half, 2.0, 0.05);
}

TEST(SidChipSample, VoicesSoundAtHalfLevelWhileSamplePlaybackIsOn)
{
    ChipRig plain, sampled;
    plain.Voice(0, 7512, 0x21);
    sampled.Voice(0, 7512, 0x21);
    sampled.chip->sample.enabled = true;
    plain.Frames(6);
    sampled.Frames(6);
    EXPECT_NEAR(sampled.Level() / plain.Level(), 0.5, 0.02);
}

TEST(SidChipSample, EndAtOrBelowTheStartFinishesAtOnce)
{
    ChipRig rig;
    rig.chip->sample.enabled = true;
    rig.Set(0x1E, 0x00);
    rig.Set(0x1F, 0x50);
    rig.memory->io[0xD43D] = 0x00;
    rig.memory->io[0xD43E] = 0x40;
    rig.Set(0x1D, 0xF0);
    rig.Frames(1);
    EXPECT_TRUE(rig.chip->sample.finished);
    EXPECT_EQ(rig.chip->sample.address, 0x5001);
}

TEST(SidChipSample, OnlyTheChipRenderedLastClearsTheTrigger)
{
    ChipRig rig;
    std::unique_ptr<SidChip> second = std::make_unique<SidChip>();
    SidChip::Init(second.get());
    rig.chip->sample.enabled = true;
    second->sample.enabled = true;
    rig.chip->sample.clearsTrigger = false;
    rig.Set(0x1E, 0x00);
    rig.Set(0x1F, 0x40);
    rig.memory->io[0xD43E] = 0x50;
    rig.Set(0x1D, 0xF0);
    SidChip::SetRegisters(rig.chip.get(), rig.Regs(), rig.memory.get(), 19655, 882);
    SidChip::Render(rig.chip.get(), 882);
    EXPECT_EQ(rig.Regs()[0x1D], 0xF0);
    SidChip::SetRegisters(second.get(), rig.Regs(), rig.memory.get(), 19655, 882);
    SidChip::Render(second.get(), 882);
    EXPECT_EQ(rig.Regs()[0x1D], 0x00);
    EXPECT_EQ(rig.chip->sample.address, second->sample.address) << "both started the same sample";
}

TEST(SidChipState, ResetKeepsTheTuning)
{
    auto chip = std::make_unique<SidChip>();
    SidChip::Init(chip.get());
    EXPECT_EQ(chip->sample.step, 5704u);
    EXPECT_TRUE(chip->sample.clearsTrigger);
    chip->cutoffOffset = -260;
    SidChip::SetSampleStep(chip.get(), 0x4010);
    chip->sample.clearsTrigger = false;
    chip->sample.enabled = true;
    chip->y1 = 99;
    SidChip::Reset(chip.get());
    EXPECT_EQ(chip->cutoffOffset, -260);
    EXPECT_EQ(chip->sample.step, uint32_t(5704 * 0x4010 >> 14));
    EXPECT_FALSE(chip->sample.clearsTrigger);
    EXPECT_FALSE(chip->sample.enabled);
    EXPECT_EQ(chip->y1, 0);
}

} // namespace
