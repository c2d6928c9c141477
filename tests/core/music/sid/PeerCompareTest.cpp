// Loose comparison with libsidplayfp rendering the same fixture tunes: pitch, speed and envelope
// timing. For a PAL tune the peer emulates a PAL machine (985,248 Hz) where this player runs at
// 982,750 Hz, so its notes sound 0.25% higher and its frames run 0.25% shorter; an NTSC-flagged
// tune runs at the NTSC machine's 1,022,727 Hz in both. The peer's envelope is the chip's, this
// one's the tabulated model.
#include "tests/core/music/sid/SidTestUtil.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrivane::Core::SidTest;
using namespace Kestrivane::PsidFixtures;

namespace {

constexpr double PeerClockRatio = 985248.0 / 982750.0;

// The machines a tune can name, with the ratio of the peer's clock to this player's.
struct Machine {
    const char* name;
    uint16_t flags;
    double clock;      // the clock the fixture's frequency registers are computed for
    double clockRatio; // peer clock / this player's clock
};
constexpr Machine Machines[] = {
    {"PAL", 0x0004, PalClock, PeerClockRatio},
    {"NTSC", NtscFlags, NtscClock, 1022727.14 / 1022727.0},
};

double Cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
}

// First window (from start) whose level, the RMS around the window's mean, rises above level;
// -1 if none. The mean is left out because the peer's output steps its DC level when the
// volume register is written.
long FirstLoudWindow(const std::vector<double>& samples, size_t start, size_t window, double level)
{
    for (size_t at = start; at + window <= samples.size(); at += window) {
        double mean = 0, square = 0;
        for (size_t i = at; i < at + window; i++)
            mean += samples[i];
        mean /= double(window);
        for (size_t i = at; i < at + window; i++)
            square += (samples[i] - mean) * (samples[i] - mean);
        if (std::sqrt(square / double(window)) > level)
            return long(at);
    }
    return -1;
}

TEST(SidPeerCompare, PitchOfTheSameNotes)
{
    for (auto [hz, waveform] : {std::pair{440.0, 0x20}, std::pair{261.6, 0x40}, std::pair{587.3, 0x10}}) {
        std::vector<uint8_t> tune = Build(NoteFixture(hz, uint8_t(waveform), 0x00, 0xF0, 100));
        std::vector<double> ours = Channel(RenderTune(tune, 0.6, false), 2, 0);
        std::vector<double> peer = Channel(RenderPeer(tune, 0.6), 1, 0);
        ASSERT_FALSE(peer.empty());
        double ourHz = PeakFrequency(ours, 8820, 16384, hz * 0.8, hz * 1.2);
        double peerHz = PeakFrequency(peer, 8820, 16384, hz * 0.8, hz * 1.2);
        EXPECT_NEAR(ourHz * PeerClockRatio, peerHz, peerHz * 0.005) << hz;
    }
}

// An NTSC tune's frequency registers were computed for the NTSC clock: played at the PAL clock
// every note sounds 69 cents flat.
TEST(SidPeerCompare, PitchOnEitherMachine)
{
    for (const Machine& machine : Machines) {
        for (double hz : {440.0, 261.6}) {
            PsidFixture f = NoteFixture(hz, 0x20, 0x00, 0xF0, 100, machine.clock);
            f.flags = machine.flags;
            std::vector<uint8_t> tune = Build(f);
            std::vector<double> ours = Channel(RenderTune(tune, 0.6, false), 2, 0);
            std::vector<double> peer = Channel(RenderPeer(tune, 0.6), 1, 0);
            ASSERT_FALSE(peer.empty());
            double ourHz = PeakFrequency(ours, 8820, 16384, hz * 0.8, hz * 1.2);
            double peerHz = PeakFrequency(peer, 8820, 16384, hz * 0.8, hz * 1.2);
            EXPECT_NEAR(Cents(ourHz * machine.clockRatio, peerHz), 0.0, 5.0) << machine.name << " " << hz;
            EXPECT_NEAR(Cents(ourHz, hz), 0.0, 5.0) << machine.name << " " << hz;
        }
    }
}

// A CIA-timed song: its frames last the timer's cycles of the machine's clock. Two notes 150
// frames apart (a timer of $3000 cycles: 1.80 s on the NTSC machine, 1.88 s on the PAL one); the
// first opens its gate at frame 250, after the frames that this player's start-up runs to look
// for samples, and after the peer's start-up.
TEST(SidPeerCompare, CiaTimedSpeedOnEitherMachine)
{
    for (const Machine& machine : Machines) {
        PsidFixture f;
        f.flags = machine.flags;
        f.speed = 1;
        f.initStores = {{0xDC04, 0x00}, {0xDC05, 0x30}};
        f.script.Write(0x18, 0x0F).Write16(0x00, FrequencyRegister(440.0, machine.clock)).Write(0x05, 0x00)
            .Write(0x06, 0xF0).Write(0x04, 0x20).Wait(250).Write(0x04, 0x21).Wait(50).Write(0x04, 0x20).Wait(100)
            .Write(0x04, 0x21).Stay();
        std::vector<uint8_t> tune = Build(f);
        std::vector<double> ours = Channel(RenderTune(tune, 5.5, false), 2, 0);
        std::vector<double> peer = Channel(RenderPeer(tune, 5.5), 1, 0);
        ASSERT_FALSE(peer.empty());
        auto span = [](const std::vector<double>& s) {
            // Half the level of the sustained note, which sounds from 0.1 s after the first onset.
            long first = FirstLoudWindow(s, 22050, 32, 500.0);
            if (first < 0 || size_t(first) + 8820 + 4410 > s.size())
                return -1.0;
            double level = Rms(s, size_t(first) + 4410, 4410) * 0.5;
            first = FirstLoudWindow(s, 22050, 32, level);
            long second = FirstLoudWindow(s, size_t(first) + 52920, 32, level);
            return first < 0 || second < 0 ? -1.0 : double(second - first);
        };
        double ourSpan = span(ours), peerSpan = span(peer);
        ASSERT_GT(ourSpan, 0) << machine.name;
        ASSERT_GT(peerSpan, 0) << machine.name;
        double expected = 150 * 0x3000 * 44100.0 / machine.clock;
        EXPECT_NEAR(ourSpan, expected, expected * 0.005) << machine.name;
        EXPECT_NEAR(ourSpan / machine.clockRatio, peerSpan, peerSpan * 0.005) << machine.name;
    }
}

// The peak of a Hann-windowed stretch to a hundredth of a hertz, searched within 0.5 Hz of near.
double FinePeak(const std::vector<double>& samples, size_t start, size_t count, double near)
{
    double best = -1, bestHz = near;
    for (double hz = near - 0.5; hz <= near + 0.5; hz += 0.01) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * hz / 44100.0;
        for (size_t i = 0; i < count; i++) {
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
            re += samples[start + i] * window * std::cos(w * double(i));
            im += samples[start + i] * window * std::sin(w * double(i));
        }
        if (re * re + im * im > best) {
            best = re * re + im * im;
            bestHz = hz;
        }
    }
    return bestHz;
}

// A pulse whose width rises moves its edge later each cycle, as the chip's output is high while
// the oscillator is at or above the width: a width rising r periods a second lowers the pitch by
// r / 2 Hz. Register $04E2 on the NTSC machine (76.2 Hz), the width from $100 up $20 a 60 Hz frame
// (r = 0.469): -5.3 cents against the same note at a fixed width, here and in the peer.
TEST(SidPeerCompare, PulseWidthSweepBendsThePitchDown)
{
    auto tune = [](bool sweep) {
        PsidFixture f;
        f.flags = NtscFlags;
        f.script.Write(0x18, 0x0F).Write16(0x00, 0x04E2).Write16(0x02, 0x0100).Write(0x05, 0x00)
            .Write(0x06, 0xF0).Write(0x04, 0x41).EndFrame();
        for (int frame = 1; frame < 115; frame++)
            f.script.Write16(0x02, uint16_t(sweep ? 0x100 + 0x20 * frame : 0x100)).EndFrame();
        f.script.Stay();
        return Build(f);
    };
    const double hz = 0x04E2 * NtscClock / 16777216.0;
    const double r = 0x20 / 4096.0 * 60.0;
    const double expected = Cents(hz - r / 2, hz); // -5.3
    const size_t start = 7350, count = 65536;       // frames 10 to 99
    std::vector<double> oursFixed = Channel(RenderTune(tune(false), 1.9, false), 2, 0);
    std::vector<double> oursSweep = Channel(RenderTune(tune(true), 1.9, false), 2, 0);
    std::vector<double> peerFixed = Channel(RenderPeer(tune(false), 1.9), 1, 0);
    std::vector<double> peerSweep = Channel(RenderPeer(tune(true), 1.9), 1, 0);
    ASSERT_FALSE(peerSweep.empty());
    ASSERT_GE(oursSweep.size(), start + count);
    const double ours = Cents(FinePeak(oursSweep, start, count, hz), FinePeak(oursFixed, start, count, hz));
    const double peer = Cents(FinePeak(peerSweep, start, count, hz), FinePeak(peerFixed, start, count, hz));
    EXPECT_NEAR(expected, -5.3, 0.05);
    EXPECT_NEAR(ours, expected, 1.5);
    EXPECT_NEAR(peer, expected, 1.5);
}

TEST(SidPeerCompare, ReleaseEndsAtAboutTheSameTime)
{
    // Gate open 25 frames, then release nibble 9 (the chip's 750 ms).
    std::vector<uint8_t> tune = Build(NoteFixture(440.0, 0x20, 0x00, 0xF9, 25));
    std::vector<double> ours = Channel(RenderTune(tune, 2.5, false), 2, 0);
    std::vector<double> peer = Channel(RenderPeer(tune, 2.5), 1, 0);
    ASSERT_FALSE(peer.empty());
    long ourQuiet = FirstQuietWindow(ours, 22050, 441, Rms(ours, 11025, 4410) * 0.02);
    long peerQuiet = FirstQuietWindow(peer, 22050, 441, Rms(peer, 11025, 4410) * 0.02);
    ASSERT_GT(ourQuiet, 0);
    ASSERT_GT(peerQuiet, 0);
    double ourRelease = double(ourQuiet - 22050), peerRelease = double(peerQuiet - 22050);
    EXPECT_NEAR(ourRelease, peerRelease, peerRelease * 0.35);
}

} // namespace
