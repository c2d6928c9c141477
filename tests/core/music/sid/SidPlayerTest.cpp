// The SID player over whole fixture tunes: loading, song start, frame timing, pitch, envelope,
// stereo detune, sample detection, seeking, the register log and hostile tunes.
#include "core/music/SidPlayer.h"
#include "tests/core/music/sid/SidTestUtil.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Kestrivane::Core;
using namespace Kestrivane::Core::SidTest;
using namespace Kestrivane::PsidFixtures;

namespace {

struct PlayerDeleter {
    void operator()(SidPlayer* p) const { SidPlayer::Free(p); }
};
using PlayerPtr = std::unique_ptr<SidPlayer, PlayerDeleter>;

PlayerPtr Loaded(const std::vector<uint8_t>& tune, uint8_t song = 0)
{
    PlayerPtr player(SidPlayer::Create());
    EXPECT_NE(player, nullptr);
    EXPECT_EQ(SidPlayer::Load(player.get(), tune.data(), uint32_t(tune.size())), PsidLoad_Ok);
    SidPlayer::StartSong(player.get(), song);
    return player;
}

std::vector<uint32_t> FrameCounts(SidPlayer* player, int frames)
{
    std::vector<uint32_t> counts;
    for (int i = 0; i < frames; i++) {
        uint32_t n = 0;
        SidPlayer::RenderFrame(player, &n);
        counts.push_back(n);
    }
    return counts;
}

TEST(SidPlayerTune, PitchOfAKnownNote)
{
    for (double hz : {220.0, 440.0, 880.0}) {
        std::vector<int16_t> out = RenderTune(Build(NoteFixture(hz, 0x20, 0x00, 0xF0, 100)), 1.0, false);
        std::vector<double> left = Channel(out, 2, 0);
        EXPECT_NEAR(PeakFrequency(left, 4410, 16384, hz * 0.8, hz * 1.2), hz, hz * 0.003) << hz;
    }
}

TEST(SidPlayerTune, EnvelopeReleaseTiming)
{
    // Gate open for 25 frames (0.5 s), release nibble 8 (757 steps of 392 cycles: 0.302 s).
    std::vector<int16_t> out = RenderTune(Build(NoteFixture(440.0, 0x20, 0x00, 0xF8, 25)), 1.5, false);
    std::vector<double> left = Channel(out, 2, 0);
    double sustained = Rms(left, 10000, 4410);
    EXPECT_GT(sustained, 3000);
    long quiet = FirstQuietWindow(left, 22050, 441, sustained * 0.01);
    double releaseEnd = 22050 + 757.0 * 392 * 44100 / 982750;
    EXPECT_NEAR(double(quiet), releaseEnd, 0.05 * 44100);
}

TEST(SidPlayerTune, SecondChipDetunesTheRightChannel)
{
    std::vector<uint8_t> tune = Build(NoteFixture(440.0, 0x40, 0x00, 0xF0, 100));
    std::vector<int16_t> mono = RenderTune(tune, 1.0, false);
    std::vector<int16_t> stereo = RenderTune(tune, 1.0, true);
    size_t monoDiffers = 0, stereoDiffers = 0, leftDiffers = 0;
    for (size_t i = 0; i < mono.size(); i += 2) {
        monoDiffers += mono[i] != mono[i + 1];
        stereoDiffers += stereo[i] != stereo[i + 1];
        leftDiffers += mono[i] != stereo[i];
    }
    EXPECT_EQ(monoDiffers, 0u) << "with the second chip off both channels carry chip 0";
    EXPECT_EQ(leftDiffers, 0u) << "the left channel is chip 0 either way";
    EXPECT_GT(stereoDiffers, mono.size() / 4);
    // The detune is slight: the right channel's pitch stays within a few cents.
    std::vector<double> right = Channel(stereo, 2, 1);
    EXPECT_NEAR(PeakFrequency(right, 4410, 16384, 400, 480), 440.0, 2.0);
}

TEST(SidPlayerTune, StereoSetUpDetunesChipOne)
{
    PlayerPtr player = Loaded(Build(NoteFixture(440.0, 0x20, 0x00, 0xF0, 100)));
    player->chips[0].voices[1].phase = 0x12345678;
    SidPlayer::EnableStereo(player.get());
    EXPECT_TRUE(player->secondChip);
    EXPECT_FALSE(player->chips[0].sample.clearsTrigger);
    EXPECT_TRUE(player->chips[1].sample.clearsTrigger);
    EXPECT_EQ(player->chips[1].voices[1].phase, 0x12345678u) << "chip 1 starts from chip 0's voices";
    const int32_t tuning[3][3] = {{0x4001, 1, 10}, {0x401D, 3, 366}, {0x401D, 3, 294}};
    for (int v = 0; v < 3; v++) {
        EXPECT_EQ(player->chips[1].voices[v].freqMultiplier, tuning[v][0]);
        EXPECT_EQ(player->chips[1].voices[v].freqOffset, tuning[v][1]);
        EXPECT_EQ(player->chips[1].voices[v].pulseWidthOffset, tuning[v][2]);
        EXPECT_EQ(player->chips[0].voices[v].freqMultiplier, 0);
    }
    EXPECT_EQ(player->chips[1].cutoffOffset, -260);
    EXPECT_EQ(player->chips[1].sample.step, uint32_t(5704 * 0x4010 >> 14));
    SidPlayer::EnableSecondChip(player.get(), false);
    EXPECT_TRUE(player->chips[0].sample.clearsTrigger);
    // Tunings of chips and voices that do not exist are ignored.
    SidPlayer::SetVoiceTuning(player.get(), 2, 0, 1, 1, 1);
    SidPlayer::SetVoiceTuning(player.get(), 0, 3, 1, 1, 1);
    SidPlayer::SetChipTuning(player.get(), -1, 5, 5);
    EXPECT_EQ(player->chips[0].cutoffOffset, 0);
}

TEST(SidPlayerTune, VoiceThreeReadBack)
{
    // Voice 3 plays noise, then a sawtooth with attack rate 8 (100 ms).
    PsidFixture f;
    f.script.Write(0x18, 0x0F).Write16(0x0E, 0x4000).Write(0x13, 0x80).Write(0x14, 0xF0).Write(0x12, 0x81)
        .Wait(10).Write(0x12, 0x80).Write(0x12, 0x21).EndFrame().Stay();
    PlayerPtr player = Loaded(Build(f));
    std::vector<uint8_t> osc, env;
    for (int i = 0; i < 14; i++) {
        uint32_t n;
        SidPlayer::RenderFrame(player.get(), &n);
        osc.push_back(C64Memory::Read(&player->memory, 0xD41B));
        env.push_back(C64Memory::Read(&player->memory, 0xD43C)); // a mirror of $D41C
    }
    EXPECT_NE(osc[2], osc[3]);
    EXPECT_NE(osc[3], osc[4]);
    EXPECT_GT(env[2], env[0]) << "the attack rises";
    EXPECT_GT(env[4], env[2]);
    EXPECT_EQ(env[6], 0xFF) << "attack done";
}

TEST(SidPlayerTiming, FrameLengths)
{
    PsidFixture pal = NoteFixture(440.0, 0x20, 0x00, 0xF0, 10);
    PsidFixture ntsc = pal;
    ntsc.flags = 0x0008;
    for (uint32_t n : FrameCounts(Loaded(Build(pal)).get(), 10))
        EXPECT_EQ(n, 882u);
    std::vector<uint32_t> counts = FrameCounts(Loaded(Build(ntsc)).get(), 100);
    uint32_t sum = 0;
    for (uint32_t n : counts) {
        EXPECT_TRUE(n == 734 || n == 735) << n;
        sum += n;
    }
    // An NTSC tune's frame is 1/60 s of the NTSC clock: 17,045 of 1,022,727 cycles.
    EXPECT_NEAR(sum, 100 * 17045 * 44100.0 / 1022727.0, 1.0);
}

// The clock bits of the header flags (bits 2-3): 1 PAL, 2 NTSC, 3 either, 0 unknown. Only an
// NTSC tune runs at the NTSC clock; its KERNAL timer value, 60 Hz frame and sample-player step
// follow that clock, and every other tune keeps the PAL values.
TEST(SidPlayerTiming, ClockFollowsTheMachineTheHeaderNames)
{
    struct Case {
        uint16_t flags;
        uint8_t clock;
        uint16_t frame;  // cycles of a frame timed by the 50 or 60 Hz frame
        uint16_t timer;  // CIA 1 timer A before the init routine runs
        uint32_t sample; // chip 1's sample step with the SID sound's multiplier 0x4010
    };
    const Case cases[] = {
        {0x0000, SidClock_Pal, 19655, 0x3FFB, 5704 * 0x4010 >> 14},
        {0x0004, SidClock_Pal, 19655, 0x3FFB, 5704 * 0x4010 >> 14},
        {0x0008, SidClock_Ntsc, 17045, 0x4295, 5936 * 0x4010 >> 14},
        {0x000C, SidClock_Pal, 19655, 0x3FFB, 5704 * 0x4010 >> 14},
    };
    for (const Case& c : cases) {
        // The fixture's init routine leaves the timer as the player set it.
        PsidFixture f = NoteFixture(440.0, 0x20, 0x00, 0xF0, 10);
        f.flags = c.flags;
        PlayerPtr player = Loaded(Build(f));
        SidPlayer::EnableStereo(player.get());
        EXPECT_EQ(player->clock, c.clock) << c.flags;
        EXPECT_EQ(player->period, c.frame) << c.flags;
        EXPECT_EQ(player->memory.io[0xDC04] | player->memory.io[0xDC05] << 8, c.timer) << c.flags;
        EXPECT_EQ(player->chips[1].sample.step, c.sample) << c.flags;
        for (const SidChip& chip : player->chips)
            for (const SidVoice& voice : chip.voices)
                EXPECT_EQ(voice.clock, c.clock) << c.flags;
    }
}

// Raw tune: init sets the CIA timer to $xx00 and the play routine moves its high byte on by one
// each call: LDX $FB, INX, STX $FB, STX $DC05, RTS.
std::vector<uint8_t> CiaTune(uint8_t startHigh, uint16_t flags = 0)
{
    std::vector<uint8_t> code = {
        0xA9, 0x00, 0x8D, 0x04, 0xDC,    // init: LDA #0, STA $DC04
        0xA9, startHigh, 0x8D, 0x05, 0xDC, // LDA #high, STA $DC05
        0x85, 0xFB, 0x60,                // STA $FB, RTS
        0xA6, 0xFB, 0xE8, 0x86, 0xFB, 0x8E, 0x05, 0xDC, 0x60, // play at +13
    };
    return WrapCode(code, 0x1000, 0x1000, 0x100D, 2, flags, 1);
}

TEST(SidPlayerTiming, CiaTimedSongFollowsTheTimerEveryFrame)
{
    PlayerPtr player = Loaded(CiaTune(0x20));
    EXPECT_TRUE(player->useCiaTimer);
    std::vector<uint32_t> counts = FrameCounts(player.get(), 3);
    // The play routine sets $2100, $2200, $2300 cycles a frame before each frame is measured.
    for (int i = 0; i < 3; i++) {
        double expected = (0x2100 + 0x100 * i) * 44100.0 / 982750.0;
        EXPECT_NEAR(counts[i], expected, 1.0) << i;
    }
}

TEST(SidPlayerTiming, CiaTimerValuesAreClamped)
{
    // $00xx: far below the shortest frame; $FFxx and on: longer than the frame buffers hold, at
    // either clock.
    for (auto [flags, clock] : {std::pair{uint16_t(0), 982750.0}, std::pair{NtscFlags, 1022727.0}}) {
        for (uint8_t high : {uint8_t(0x00), uint8_t(0xF0)}) {
            PlayerPtr player = Loaded(CiaTune(uint8_t(high - 1), flags));
            uint32_t longest = 0;
            for (uint32_t n : FrameCounts(player.get(), 20)) {
                EXPECT_GE(n, uint32_t(SidMinFramePeriod * 44100 / clock));
                EXPECT_LE(n, SidMaxFrameSamples);
                longest = std::max(longest, n);
            }
            if (high == 0xF0) {
                EXPECT_GE(longest, SidMaxFrameSamples - 1) << flags;
            }
            std::vector<int16_t> buffer(44100 * 2);
            SidPlayer::Render(player.get(), buffer.data(), 44100);
        }
    }
}

TEST(SidPlayerLoad, LoadAddressFromTheDataAndPlayFromTheIrqVector)
{
    PsidFixture f = NoteFixture(330.0, 0x10, 0x00, 0xF0, 100);
    f.loadAddressInData = true;
    f.playViaIrqVector = true;
    f.initAddressZero = true;
    PlayerPtr player = Loaded(Build(f));
    uint16_t play = 0;
    BuildImage(f, &play);
    EXPECT_EQ(player->header.loadAddress, 0x1000);
    EXPECT_EQ(player->header.playAddress, play);
    std::vector<int16_t> out(44100 * 2);
    SidPlayer::Render(player.get(), out.data(), 44100);
    EXPECT_NEAR(PeakFrequency(Channel(out, 2, 0), 4410, 16384, 280, 380), 330.0, 1.0);
}

TEST(SidPlayerLoad, StartSongFFTakesTheHeadersStartSong)
{
    PsidFixture f = NoteFixture(440.0, 0x20, 0x00, 0xF0, 10);
    f.songs = 5;
    f.startSong = 3;
    PlayerPtr player = Loaded(Build(f), 0xFF);
    EXPECT_EQ(player->song, 2);
    EXPECT_EQ(player->memory.ram[0x02], 2) << "init got the song in A";
    SidPlayer::StartSong(player.get(), 0);
    EXPECT_EQ(player->memory.ram[0x02], 0);
}

TEST(SidPlayerLoad, DataRunningPastTheEndOfMemoryIsCut)
{
    std::vector<uint8_t> code(600, 0xEA);
    code[0] = 0x60;
    std::vector<uint8_t> file = WrapCode(code, 0xFF00, 0xFF00, 0xFF00);
    file[file.size() - 1] = 0x11;
    file[0x7C + 255] = 0x22;
    PlayerPtr player(SidPlayer::Create());
    ASSERT_EQ(SidPlayer::Load(player.get(), file.data(), uint32_t(file.size())), PsidLoad_Ok);
    EXPECT_EQ(player->memory.ram[0xFFFF], 0x22);
    EXPECT_EQ(player->memory.ram[0x0000], 0x00) << "nothing wraps into page 0";
    EXPECT_EQ(player->memory.ram[0x10000], 0x00) << "nothing spills into the spare bytes";
}

TEST(SidPlayerLoad, NotAPsidFileLoadsNothing)
{
    PlayerPtr player(SidPlayer::Create());
    const uint8_t junk[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    EXPECT_EQ(SidPlayer::Load(player.get(), junk, sizeof(junk)), PsidLoad_NotPsid);
    SidPlayer::StartSong(player.get(), 0);
    uint32_t n = 1;
    SidPlayer::RenderFrame(player.get(), &n);
    EXPECT_EQ(n, 0u);
    std::vector<int16_t> out(1000, 5);
    SidPlayer::Render(player.get(), out.data(), 500);
    for (int16_t s : out)
        EXPECT_EQ(s, 0);
}

TEST(SidPlayerHostile, RoutinesThatNeverReturnAreCutOff)
{
    // init: JMP init; play: JMP play (at $1003).
    std::vector<uint8_t> code = {0x4C, 0x00, 0x10, 0x4C, 0x03, 0x10};
    PlayerPtr player(SidPlayer::Create());
    std::vector<uint8_t> file = WrapCode(code, 0x1000, 0x1000, 0x1003);
    ASSERT_EQ(SidPlayer::Load(player.get(), file.data(), uint32_t(file.size())), PsidLoad_Ok);
    // Small budgets keep the test quick; the defaults bound a call the same way.
    player->initBudget = 100000;
    player->playBudget = 20000;
    SidPlayer::StartSong(player.get(), 0);
    std::vector<int16_t> out(44100 * 2);
    SidPlayer::Render(player.get(), out.data(), 44100);
    EXPECT_EQ(player->total, 44100 + int64_t(player->pendingCount));
}

// Writes $F0 to $D41D in frame `frame` of the play routine (counted from 1).
std::vector<uint8_t> SampleStartTune(int frame)
{
    PsidFixture f;
    f.script.Write(0x18, 0x0F).Wait(frame - 1).Write(0x1D, 0xF0).EndFrame().Stay();
    return Build(f);
}

TEST(SidPlayerSamples, DetectionWithinTheFirst200PlayCalls)
{
    EXPECT_TRUE(Loaded(SampleStartTune(1))->chips[0].sample.enabled);
    PlayerPtr late = Loaded(SampleStartTune(150));
    EXPECT_TRUE(late->chips[0].sample.enabled);
    EXPECT_TRUE(late->chips[1].sample.enabled);
    EXPECT_FALSE(Loaded(SampleStartTune(250))->chips[0].sample.enabled);
}

TEST(SidPlayerSeek, BackReplaysForwardContinuesZeroRestarts)
{
    PlayerPtr player = Loaded(Build(SongFixture()));
    std::vector<int16_t> out(44100 * 2);
    for (int s = 0; s < 5; s++)
        SidPlayer::Render(player.get(), out.data(), 44100);
    int64_t atFive = player->total;
    EXPECT_GE(atFive, 5 * 44100);
    SidPlayer::Seek(player.get(), 3);
    EXPECT_GE(player->total, 132300);
    EXPECT_LT(player->total, 132300 + 882);
    SidPlayer::Seek(player.get(), 7);
    EXPECT_GE(player->total, 7 * 44100);
    EXPECT_LT(player->total, 7 * 44100 + 882);
    SidPlayer::Seek(player.get(), 0);
    EXPECT_EQ(player->total, 0);
    SidPlayer::Seek(player.get(), -5);
    EXPECT_EQ(player->total, 0) << "a negative time restarts";
    // After Seek(0) the tune's score restarts: its register writes match a fresh player's frame
    // by frame (the chips are not reset by a seek, so only the sound's state carries over).
    PlayerPtr fresh = Loaded(Build(SongFixture()));
    for (int i = 0; i < 100; i++) {
        uint32_t n;
        SidPlayer::RenderFrame(player.get(), &n);
        SidPlayer::RenderFrame(fresh.get(), &n);
        ASSERT_EQ(0, std::memcmp(player->memory.io + 0xD400, fresh->memory.io + 0xD400, 25)) << i;
    }
}

// Register writes of the frames a seek skips reach the voices at the first rendered frame: a
// gate opened in the skipped stretch sounds from that frame on, one opened and closed again
// there leaves the voice released. Gate on at frame 250 (5 s), off at frame 275 (5.5 s).
TEST(SidPlayerSeek, WritesOfTheSkippedFramesReachTheVoices)
{
    PsidFixture f;
    f.script.Write(0x18, 0x0F).Write16(0x00, FrequencyRegister(440.0)).Write(0x05, 0x00).Write(0x06, 0xF0)
        .Write(0x04, 0x20).Wait(250).Write(0x04, 0x21).Wait(25).Write(0x04, 0x20).Stay();
    struct Case {
        int32_t seconds;
        int64_t frames; // frames run by the seek: the first rendered frame is the next one
        bool sounds;
    };
    const Case cases[] = {{4, 200, false}, {5, 250, true}, {6, 300, false}};
    for (const Case& c : cases) {
        PlayerPtr player = Loaded(Build(f));
        SidPlayer::EnableStereo(player.get());
        SidPlayer::Seek(player.get(), c.seconds);
        EXPECT_EQ(player->total, c.frames * 882) << c.seconds;
        uint32_t n = 0;
        const int16_t* frame = SidPlayer::RenderFrame(player.get(), &n);
        ASSERT_EQ(n, 882u);
        // The attack (2 ms) is over after 100 samples; a level of a full-volume sawtooth.
        double left = 0, right = 0;
        for (uint32_t i = 100; i < n; i++) {
            left += double(frame[2 * i]) * frame[2 * i];
            right += double(frame[2 * i + 1]) * frame[2 * i + 1];
        }
        left = std::sqrt(left / (n - 100));
        right = std::sqrt(right / (n - 100));
        if (c.sounds) {
            EXPECT_GT(left, 3000) << c.seconds;
            EXPECT_GT(right, 3000) << c.seconds << ": chip 1 catches up too";
            EXPECT_EQ(player->chips[0].voices[0].envState, SidEnvelopeState_Sustain) << c.seconds;
        } else {
            EXPECT_LT(left, 50) << c.seconds;
            EXPECT_LT(right, 50) << c.seconds;
        }
    }
}

TEST(SidPlayerLog, EntriesRecordFramesAndWrap)
{
    PsidFixture f;
    // Frame 1: gate on; frame 2: gate off and on again (a retrigger of voice 1).
    f.script.Write(0x18, 0x0F).Write(0x04, 0x21).EndFrame().Write(0x04, 0x20).Write(0x04, 0x21).EndFrame().Stay();
    PlayerPtr player = Loaded(Build(f));
    SidPlayer::EnableSecondChip(player.get(), true);
    for (int i = 0; i < 2; i++) {
        uint32_t n;
        SidPlayer::RenderFrame(player.get(), &n);
        SidPlayer::LogRegisters(player.get());
    }
    const SidRegisterLog* log = SidPlayer::GetRegisterLog(player.get());
    EXPECT_EQ(log->entries[0].samples[0] | (log->entries[0].samples[1] << 8), 882);
    EXPECT_EQ(log->entries[0].registers[0x18], 0x0F);
    EXPECT_EQ(log->entries[0].retriggered, 0);
    EXPECT_EQ(log->entries[1].retriggered, 0x20);
    for (int i = 0; i < 511; i++) {
        uint32_t n;
        SidPlayer::RenderFrame(player.get(), &n);
        SidPlayer::LogRegisters(player.get());
    }
    EXPECT_EQ(player->logPosition, 1u);
}

TEST(SidPlayerState, PlayersDoNotShareState)
{
    std::vector<uint8_t> a = Build(NoteFixture(440.0, 0x20, 0x00, 0xF0, 100));
    std::vector<uint8_t> b = Build(NoteFixture(660.0, 0x40, 0x00, 0xF0, 100));
    std::vector<int16_t> aloneA = RenderTune(a, 0.5, true);
    std::vector<int16_t> aloneB = RenderTune(b, 0.5, true);
    PlayerPtr pa = Loaded(a), pb = Loaded(b);
    SidPlayer::EnableStereo(pa.get());
    SidPlayer::EnableStereo(pb.get());
    std::vector<int16_t> outA(aloneA.size()), outB(aloneB.size());
    // Interleaved in uneven chunks.
    uint32_t done = 0, total = uint32_t(aloneA.size() / 2);
    while (done < total) {
        uint32_t chunk = std::min<uint32_t>(total - done, 333 + done % 500);
        SidPlayer::Render(pa.get(), outA.data() + 2 * done, chunk);
        SidPlayer::Render(pb.get(), outB.data() + 2 * done, chunk);
        done += chunk;
    }
    EXPECT_EQ(outA, aloneA);
    EXPECT_EQ(outB, aloneB);
}

} // namespace
