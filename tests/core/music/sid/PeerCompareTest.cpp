// Loose comparison with libsidplayfp rendering the same fixture tunes: pitch and envelope
// timing. The peer emulates a PAL machine (985,248 Hz) where this player runs at 982,750 Hz, so
// its notes sound 0.25% higher; its envelope is the chip's, this one's the tabulated model.
#include "tests/core/music/sid/SidTestUtil.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include <gtest/gtest.h>

using namespace Kestrivane::Core::SidTest;
using namespace Kestrivane::PsidFixtures;

namespace {

constexpr double PeerClockRatio = 985248.0 / 982750.0;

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
