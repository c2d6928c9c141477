// The SID sound: its stream procedure's frames and carry-over, seeking, and the operations it
// ignores.
#include "core/device/Sound.h"
#include "core/music/SidPlayer.h"
#include "platform/audio/Bass.h"
#include "platform/os/OsProcess.h"
#include "tests/core/sound/SoundTestSupport.h"
#include "tools/psidfixtures/PsidFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Kestrivane;
using namespace Kestrivane::AudioTest;
using Core::SidSound;
using Core::Sound;

namespace {

// What a capture's log received after its header.
std::string Lines(const LogCapture& log) {
    const std::string header = "Kestrivane-Engine Log\r\n---------------------\r\n\r\n";
    std::string text = log.Text();
    return text.compare(0, header.size(), header) == 0 ? text.substr(header.size()) : text;
}

class SidSoundTest : public OfflineSoundDevice {
protected:
    std::unique_ptr<SidSound> LoadTune() {
        return std::unique_ptr<SidSound>(static_cast<SidSound*>(mDevice->LoadSid(Fixture("tone.sid").c_str(), 0)));
    }
    // Asks the stream procedure for bytes; checks that it answered the whole request.
    static std::vector<uint8_t> Request(SidSound* sound, uint32_t bytes) {
        std::vector<uint8_t> out(bytes + 16, 0xAB); // guard bytes behind the request
        EXPECT_EQ(SidSound::SidStreamCallback(0, out.data(), bytes, sound), bytes);
        for (uint32_t i = bytes; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAB) << "written past the request at " << i;
        out.resize(bytes);
        return out;
    }
};

TEST_F(SidSoundTest, ProcedureFillsEveryRequestExactly) {
    auto tune = LoadTune();
    ASSERT_NE(tune, nullptr);
    // 4,000 bytes are 1,000 stereo frames: more than one 50 Hz frame (882), so the second one
    // leaves 764 frames over.
    const auto first = Request(tune.get(), 4000);
    EXPECT_EQ(tune->GetCarryOverCount(), 2u * 882 - 1000);
    int16_t samples[2000];
    std::memcpy(samples, first.data(), sizeof(samples));
    bool sounding = false;
    for (int16_t s : samples)
        sounding = sounding || s != 0;
    EXPECT_TRUE(sounding);
    EXPECT_EQ(SidSound::SidStreamCallback(0, samples, 4000, nullptr), 0u);
}

TEST_F(SidSoundTest, CarryOverDeliversTheSameFramesWhateverTheRequestSizes) {
    auto whole = LoadTune();
    auto pieces = LoadTune();
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(pieces, nullptr);
    const uint32_t total = 40000;
    const auto expected = Request(whole.get(), total);
    // Requests smaller than what is carried over (4 bytes after a frame of 882) must take only
    // what fits; odd sizes end in a part of a frame, which is silence.
    const uint32_t sizes[] = {4, 100, 3528, 4000, 8, 12, 3524, 7000, 21824};
    std::vector<uint8_t> got;
    for (uint32_t size : sizes) {
        const auto piece = Request(pieces.get(), size);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(got, expected);
    const auto odd = Request(pieces.get(), 6); // one frame and half of the next
    EXPECT_EQ(odd[4], 0);
    EXPECT_EQ(odd[5], 0);
}

TEST_F(SidSoundTest, SeekTakesWholeSecondsAndAttributesAreIgnored) {
    auto tune = LoadTune();
    ASSERT_NE(tune, nullptr);
    tune->SetPositionTime(5.9f);
    ASSERT_TRUE(tune->WaitForSeek(60000));
    const Core::SidPlayer* player = tune->GetPlayer();
    EXPECT_GE(player->total, 5 * 44100);
    EXPECT_LT(player->total, 5 * 44100 + 882);
    EXPECT_EQ(tune->Bytes2Seconds(176400), 0.0f);
    EXPECT_EQ(tune->Seconds2Bytes(3.0f), 0u);
    EXPECT_EQ(tune->GetLength(), 0u);
    unsigned frequency = 7, volume = 7;
    int pan = 7;
    tune->SetAttributes(22050, 10, 50);
    tune->GetAttributes(&frequency, &volume, &pan);
    EXPECT_EQ(frequency, 7u);
    EXPECT_EQ(volume, 7u);
    EXPECT_EQ(pan, 7);
    tune->SetPositionBytes(1000); // does nothing
    EXPECT_GE(player->total, 5 * 44100);
}

// After a seek the stream continues at the new position at once: nothing of the frame that was
// half delivered before it plays first. The first frame asked for after the seek is rendered
// anew, from the position the seek reached.
TEST_F(SidSoundTest, SeekDropsTheFramesCarriedOverFromBefore) {
    auto tune = LoadTune();
    ASSERT_NE(tune, nullptr);
    Request(tune.get(), 4000);
    ASSERT_EQ(tune->GetCarryOverCount(), 2u * 882 - 1000);
    tune->SetPositionTime(2.0f);
    ASSERT_TRUE(tune->WaitForSeek(60000));
    EXPECT_EQ(tune->GetCarryOverCount(), 0u);
    const int64_t seeked = tune->GetPlayer()->total;
    Request(tune.get(), 4); // one stereo frame
    EXPECT_EQ(tune->GetPlayer()->total, seeked + 882) << "a frame from before the seek was delivered";
    EXPECT_EQ(tune->GetCarryOverCount(), 881u);
}

TEST_F(SidSoundTest, PlayRestartsTheStreamButNotTheTune) {
    auto tune = LoadTune();
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(tune->GetHandle(), 0u);
    tune->Play(false);
    const uint32_t first = tune->GetHandle();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_PLAYING);
    const auto out = Render(0.2);
    EXPECT_GT(Rms(out, Frames(0.05), Frames(0.1), 0), 0.01);
    EXPECT_GT(Rms(out, Frames(0.05), Frames(0.1), 1), 0.01); // the second chip on the right
    const int64_t rendered = tune->GetPlayer()->total;
    tune->Play(false);
    EXPECT_NE(tune->GetHandle(), first);
    EXPECT_FALSE(BASS_ChannelStop(first)); // the old stream is gone
    Render(0.1);
    EXPECT_GT(tune->GetPlayer()->total, rendered);
    // A seek while playing pauses the stream around it and leaves it playing.
    tune->SetPositionTime(1.0f);
    EXPECT_EQ(BASS_ChannelIsActive(tune->GetHandle()), BASS_ACTIVE_PLAYING);
    // Not ready: Play does nothing.
    SidSound bare(Core::SidPlayer::Create());
    bare.Play(false);
    EXPECT_EQ(bare.GetHandle(), 0u);
}

// LoadSid starts the tune's first song whatever its header names and sets up the stereo image:
// chip 1 on, its three voices and its filter and sample step detuned.
// The device's open only starts the synthesis tables' build: a tune loaded at once waits for
// it, and sounds as the same tune loaded again (the tables long built by then) does.
TEST_F(SidSoundTest, ATuneLoadedAsTheDeviceOpensSoundsAsOneLoadedLater) {
    auto first = LoadTune();
    ASSERT_NE(first, nullptr);
    const auto early = Request(first.get(), 8000);
    first.reset();
    auto second = LoadTune();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Request(second.get(), 8000), early);
    EXPECT_NE(std::count(early.begin(), early.end(), uint8_t(0)), std::ptrdiff_t(early.size()));
}

TEST_F(SidSoundTest, LoadStartsTheFirstSongWithTheSecondChipDetuned) {
    PsidFixtures::PsidFixture f = PsidFixtures::NoteFixture(440.0, 0x20, 0x00, 0xF0, 100);
    f.songs = 3;
    f.startSong = 2;
    const std::string path = Scratch("third-song.sid");
    ASSERT_TRUE(Tools::WriteBytes(path, PsidFixtures::Build(f)));
    LogCapture log;
    std::unique_ptr<SidSound> tune(static_cast<SidSound*>(mDevice->LoadSid(path.c_str(), 0)));
    ASSERT_NE(tune, nullptr);
    const Core::SidPlayer* player = tune->GetPlayer();
    EXPECT_TRUE(player->started);
    EXPECT_EQ(player->song, 0);
    EXPECT_EQ(player->memory.ram[0x02], 0) << "the init routine received song 0 in A";
    EXPECT_TRUE(player->secondChip);
    EXPECT_FALSE(player->chips[0].sample.clearsTrigger);
    const int32_t voices[3][3] = {{0x4001, 1, 10}, {0x401D, 3, 366}, {0x401D, 3, 294}};
    for (int v = 0; v < 3; ++v) {
        const Core::SidVoice& right = player->chips[1].voices[v];
        EXPECT_EQ(right.freqMultiplier, voices[v][0]) << v;
        EXPECT_EQ(right.freqOffset, voices[v][1]) << v;
        EXPECT_EQ(right.pulseWidthOffset, voices[v][2]) << v;
        const Core::SidVoice& left = player->chips[0].voices[v];
        EXPECT_EQ(left.freqMultiplier, 0) << v;
        EXPECT_EQ(left.freqOffset, 0) << v;
        EXPECT_EQ(left.pulseWidthOffset, 0) << v;
    }
    EXPECT_EQ(player->chips[1].cutoffOffset, -260);
    EXPECT_EQ(player->chips[1].sampleStepMultiplier, 0x4010);
    EXPECT_EQ(player->chips[0].cutoffOffset, 0);
    EXPECT_EQ(player->chips[0].sampleStepMultiplier, 0x4000);
    EXPECT_EQ(tune->GetPlayer()->cutOff, 0);
    EXPECT_EQ(Lines(log), "") << "a sound tune loads without a word";
}

// Tunes whose routines never return: each cut-off routine is named once, whatever the calls
// that meet it later (a seek replays the init routine and runs the play routine).
TEST_F(SidSoundTest, RoutinesCutOffAreLoggedOncePerRoutine) {
    const std::vector<uint8_t> loop = {0x4C, 0x00, 0x10, 0x60}; // $1000: JMP $1000; $1003: RTS
    struct Case {
        const char* name;
        uint16_t init, play;
        bool initCutOff, playCutOff;
    };
    const Case cases[] = {
        {"init-loops.sid", 0x1000, 0x1003, true, false},
        {"play-loops.sid", 0x1003, 0x1000, false, true},
    };
    for (const Case& c : cases) {
        const std::string path = Scratch(c.name);
        ASSERT_TRUE(Tools::WriteBytes(path, PsidFixtures::WrapCode(loop, 0x1000, c.init, c.play)));
        LogCapture log;
        std::unique_ptr<SidSound> tune(static_cast<SidSound*>(mDevice->LoadSid(path.c_str(), 0)));
        ASSERT_NE(tune, nullptr);
        Request(tune.get(), 4000);
        tune->SetPositionTime(1.0f); // forward: play calls
        ASSERT_TRUE(tune->WaitForSeek(60000));
        tune->SetPositionTime(0.0f); // back: the init routine again
        ASSERT_TRUE(tune->WaitForSeek(60000));
        EXPECT_EQ(tune->GetPlayer()->total, 0);
        tune->Play(false);
        tune.reset();
        const std::string initLine = "Tune \"" + path + "\": the init routine did not return within 20000000 cycles and was cut off\r\n";
        const std::string playLine = "Tune \"" + path + "\": the play routine did not return within 100000 cycles and was cut off\r\n";
        EXPECT_EQ(Lines(log), (c.initCutOff ? initLine : "") + (c.playCutOff ? playLine : "")) << c.name;
    }
}

// A seek never waits for the tune: the call returns at once and the seek thread does the work.
// A play routine that never returns is cut off at the same point every frame, so a seek to the
// hour takes one play call, not the 180,000 frames of an hour; NaN and infinities seek to 0.
TEST_F(SidSoundTest, SeekOfATuneWhosePlayNeverReturnsIsBounded) {
    const std::vector<uint8_t> loop = {0x4C, 0x00, 0x10, 0x60}; // $1000: JMP $1000; $1003: RTS
    const std::string path = Scratch("play-never-returns.sid");
    ASSERT_TRUE(Tools::WriteBytes(path, PsidFixtures::WrapCode(loop, 0x1000, 0x1003, 0x1000)));
    LogCapture log;
    std::unique_ptr<SidSound> tune(static_cast<SidSound*>(mDevice->LoadSid(path.c_str(), 0)));
    ASSERT_NE(tune, nullptr);
    const uint64_t calls = tune->GetPlayer()->playCalls;
    tune->SetPositionTime(3600.0f);
    ASSERT_TRUE(tune->WaitForSeek(60000));
    EXPECT_LE(tune->GetPlayer()->playCalls - calls, 2u);
    EXPECT_EQ(tune->GetPlayer()->total, int64_t(3600) * 44100);
    for (float wild : {std::nanf(""), INFINITY, -INFINITY}) {
        tune->SetPositionTime(wild);
        ASSERT_TRUE(tune->WaitForSeek(60000));
        EXPECT_EQ(tune->GetPlayer()->total, 0) << wild;
    }
}

// Headers of a version outside 1 to 4 load as before, with a line naming the tune and version.
TEST_F(SidSoundTest, UnknownHeaderVersionsAreNamed) {
    for (uint16_t version : {uint16_t(0), uint16_t(1), uint16_t(4), uint16_t(99)}) {
        PsidFixtures::PsidFixture f = PsidFixtures::NoteFixture(440.0, 0x20, 0x00, 0xF0, 100);
        f.version = version;
        const std::string path = Scratch("version-" + std::to_string(version) + ".sid");
        ASSERT_TRUE(Tools::WriteBytes(path, PsidFixtures::Build(f)));
        LogCapture log;
        std::unique_ptr<SidSound> tune(static_cast<SidSound*>(mDevice->LoadSid(path.c_str(), 0)));
        ASSERT_NE(tune, nullptr) << version;
        EXPECT_TRUE(tune->GetPlayer()->started) << version;
        std::string expected;
        if (version == 0)
            expected = "Tune \"" + path + "\": unknown PSID version 0, its header read as version 1's\r\n";
        if (version == 99)
            expected = "Tune \"" + path + "\": unknown PSID version 99, its header read as version 2's\r\n";
        EXPECT_EQ(Lines(log), expected) << version;
    }
}

} // namespace

namespace {

// On a real output (SDL's dummy driver pulls at real-time pace on its own thread): seeking and
// restarting while the stream procedure runs on the audio thread.
TEST(SidSoundOnTheOutputThread, SeeksAndRestartsWhileTheProcedureRuns) {
    ASSERT_FALSE(FixtureFolder().empty());
    LogCapture log;
    Core::SoundDevice device;
    ASSERT_TRUE(device.Open(-1, 44100, 0));
    std::unique_ptr<Core::SidSound> tune(static_cast<Core::SidSound*>(device.LoadSid(Fixture("tone.sid").c_str(), 0)));
    ASSERT_NE(tune, nullptr);
    tune->Play(false);
    for (int i = 0; i < 5; ++i) {
        // The procedure runs between the seeks: the output mixes a few buffers each time.
        ASSERT_TRUE(WaitForOutputFrames(Platform::AudioGetOutputFrames() + 2048));
        tune->SetPositionTime(float(2 + i));
        EXPECT_EQ(BASS_ChannelIsActive(tune->GetHandle()), BASS_ACTIVE_PLAYING);
        if (i == 2)
            tune->Play(false);
    }
    ASSERT_TRUE(tune->WaitForSeek(60000));
    ASSERT_TRUE(WaitForOutputFrames(Platform::AudioGetOutputFrames() + 2048));
    EXPECT_GE(tune->GetPlayer()->total, 6 * 44100);
    tune.reset(); // the stream goes first, then the player
}

} // namespace
