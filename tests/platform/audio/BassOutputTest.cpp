// The audio library stand-in on SDL's real output path: the disk driver writes the mixed output
// to a file at real-time pace, so the file shows what a listener would have heard and when.
#include "platform/audio/AudioOutput.h"
#include "platform/audio/Bass.h"
#include "platform/os/OsProcess.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace Kestrivane;
using namespace Kestrivane::AudioTest;

namespace {

constexpr uint32_t Rate = 44100;
// SDL asks the mixer for 1024 frames at a time: the granularity of output timing.
constexpr long OutputBuffer = 1024;

class BassDiskOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FixtureFolder().empty());
        mOutput = Scratch(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", mOutput.c_str(), 1);
        ASSERT_TRUE(BASS_Init(-1, Rate, 0, nullptr)) << BASS_ErrorGetCode();
        ASSERT_EQ(Platform::AudioGetDriverName(), "disk");
        ASSERT_FALSE(Platform::AudioIsFallbackOutput());
    }
    void TearDown() override {
        BASS_Free();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    // What the mixer gave the disk driver (16-bit stereo), indexed by the output's frame counter;
    // call after BASS_Free. SDL's device thread writes a silent buffer of its own for each turn it
    // takes before the output is unpaused (as a rule none; several when the opening thread is held
    // up on a loaded machine): the file is the mixed frames behind that prefix, which is dropped.
    std::vector<int16_t> Written() {
        const auto bytes = ReadFile(mOutput);
        const size_t frames = bytes.size() / 4;
        const uint64_t mixed = Platform::AudioGetOutputFrames();
        EXPECT_GE(frames, mixed) << "the disk file lacks frames the mixer gave it";
        const size_t prefix = frames > mixed ? size_t(frames - mixed) : 0;
        std::vector<int16_t> samples(2 * (frames - prefix));
        std::memcpy(samples.data(), bytes.data() + 4 * prefix, samples.size() * 2);
        return samples;
    }
    HSTREAM StreamOf(const char* name) {
        mBytes = ReadFile(Fixture(name));
        return BASS_StreamCreateFile(true, mBytes.data(), 0, mBytes.size(), 0);
    }
    std::string mOutput;
    std::vector<uint8_t> mBytes;
};

// Every step below waits for the output's frame counter, never for a fixed time, and reads the
// counter on both sides of a call: on a loaded machine the output thread may mix several buffers
// between two lines of the test, and the checks then still hold.
TEST_F(BassDiskOutput, ToneStartsWithinOneBufferOfThePlayCall) {
    const HSTREAM stream = StreamOf("tone.wav");
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(WaitForOutputFrames(4 * OutputBuffer));
    const uint64_t before = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    const uint64_t after = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(WaitForOutputFrames(after + Rate * 4 / 10));
    BASS_Free();
    const auto out = Written();
    const long onset = FirstLoudFrame(out, 0, 0.01);
    ASSERT_GE(onset, 0);
    EXPECT_GE(onset, long(before));
    // The sine starts at 0: its first sample over the threshold is its second.
    EXPECT_LE(onset, long(after) + OutputBuffer + 1);
    // And at its level.
    EXPECT_NEAR(Rms(out, size_t(onset) + 2000, 8000), SineRms(0.5), 0.005);
}

TEST_F(BassDiskOutput, PausedChannelLeavesAGapAndResumesWhereItStopped) {
    const HSTREAM stream = StreamOf("steps.wav");
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    ASSERT_TRUE(WaitForOutputFrames(Platform::AudioGetOutputFrames() + Rate / 5));
    ASSERT_TRUE(BASS_ChannelPause(stream));
    const uint64_t pausedAt = Platform::AudioGetOutputFrames();
    const uint64_t held = BASS_ChannelGetPosition(stream);
    ASSERT_TRUE(WaitForOutputFrames(pausedAt + Rate / 4));
    EXPECT_EQ(BASS_ChannelGetPosition(stream), held);
    const uint64_t resumeBefore = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(BASS_ChannelResume(stream));
    const uint64_t resumeAfter = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(WaitForOutputFrames(resumeAfter + Rate / 5));
    const uint64_t readBefore = Platform::AudioGetOutputFrames();
    const uint64_t playedAfter = (BASS_ChannelGetPosition(stream) - held) / 4;
    const uint64_t readAfter = Platform::AudioGetOutputFrames();
    BASS_Free();
    const auto out = Written();
    // Silence from the pause to the resume (the pause takes effect within a buffer).
    ASSERT_GT(resumeBefore, pausedAt + 2 * OutputBuffer);
    EXPECT_EQ(Rms(out, pausedAt + OutputBuffer, resumeBefore - pausedAt - OutputBuffer), 0.0);
    // Sound again after the resume, and the position advanced by what was played since.
    EXPECT_GT(Rms(out, resumeAfter + OutputBuffer, 2048), 0.05);
    EXPECT_GE(double(playedAfter), double(readBefore - resumeAfter) - 2.0 * OutputBuffer);
    EXPECT_LE(double(playedAfter), double(readAfter - resumeBefore) + 2.0 * OutputBuffer);
}

TEST_F(BassDiskOutput, SeekMovesTheHeardLevel) {
    const HSTREAM stream = StreamOf("steps.wav");
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    ASSERT_TRUE(WaitForOutputFrames(Platform::AudioGetOutputFrames() + Rate / 10));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 3.2f)));
    const uint64_t seekAt = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(WaitForOutputFrames(seekAt + Rate / 5));
    BASS_Free();
    const auto out = Written();
    // Step 6 (3.0 .. 3.5 s) plays from the buffer after the seek.
    EXPECT_NEAR(Rms(out, seekAt + OutputBuffer, 4096), SineRms(7 * Tools::StepAmplitude), 0.01);
}

// A seek made slow on purpose (the worker waits in its hook until the test lets it go): the
// call returns at once, the output mixes blocks while the seek is held, and once it is done the
// module stands where the show is, the target plus what played meanwhile.
struct HeldSeek {
    std::mutex lock;
    std::condition_variable changed;
    int pieces = 0;
    bool released = false;
    static void Hook(void* user) {
        auto* held = static_cast<HeldSeek*>(user);
        std::unique_lock<std::mutex> guard(held->lock);
        ++held->pieces;
        held->changed.notify_all();
        held->changed.wait_for(guard, std::chrono::seconds(120), [held] { return held->released; });
    }
};

TEST_F(BassDiskOutput, MixerMixesWhileAModuleSeekRenders) {
    mBytes = ReadFile(Fixture("levels.xm"));
    const HMUSIC music = BASS_MusicLoad(true, mBytes.data(), 0, uint32_t(mBytes.size()), 0, 0);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 0, uint32_t(-1), true));
    HeldSeek held;
    Platform::AudioSetSeekHook(HeldSeek::Hook, &held);
    const double target = 20.0;
    const uint64_t requested = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(target))));
    const uint64_t returned = Platform::AudioGetOutputFrames();
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(held.lock);
        return held.pieces > 0;
    }));
    // The seek is held in its first piece: the output goes on mixing blocks all the same.
    ASSERT_TRUE(WaitForOutputFrames(Platform::AudioGetOutputFrames() + 4 * OutputBuffer));
    EXPECT_EQ(Platform::AudioGetMixStats().seeksDone, 0u);
    {
        std::lock_guard<std::mutex> guard(held.lock);
        held.released = true;
    }
    held.changed.notify_all();
    ASSERT_TRUE(Platform::AudioWaitForSeeks(120000));
    Platform::AudioSetSeekHook(nullptr, nullptr);
    EXPECT_EQ(Platform::AudioGetMixStats().seeksDone, 1u);
    const uint64_t first = Platform::AudioGetOutputFrames();
    const double position = BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music));
    const uint64_t last = Platform::AudioGetOutputFrames();
    // The music played on from the request; the output's counter moves a buffer at a time.
    EXPECT_GE(position, target + double(first - returned) / Rate - 2.0 * OutputBuffer / Rate);
    EXPECT_LE(position, target + double(last - requested) / Rate + 2.0 * OutputBuffer / Rate);
}

TEST(BassOutputDriver, DriverAskedByNameIsNotReplaced) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(BASS_Init(-1, Rate, 0, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(BassOutputDriver, WithoutADriverVariableTheOutputAlwaysOpens) {
    // No sound card here: SDL finds no driver and the dummy driver stands in. On a machine with
    // one, the real driver opens; either way the show has an output.
    unsetenv("SDL_AUDIODRIVER");
    ASSERT_TRUE(BASS_Init(-1, Rate, 0, nullptr));
    if (Platform::AudioIsFallbackOutput()) {
        EXPECT_EQ(Platform::AudioGetDriverName(), "dummy");
    }
    EXPECT_TRUE(BASS_Free());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(BassOutputDriver, DeviceListStartsWithTheAutomaticChoice) {
    EXPECT_STREQ(BASS_GetDeviceDescription(0), "Default Sound Device");
    uint32_t count = 0;
    while (BASS_GetDeviceDescription(count) != nullptr)
        ++count;
    EXPECT_EQ(BASS_GetDeviceDescription(count), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_FALSE(BASS_Init(int(count), Rate, 0, nullptr)); // one past the SDL devices
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

} // namespace
