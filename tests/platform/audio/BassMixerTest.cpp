// The audio library stand-in, mixed offline: levels, positions, pausing, attributes, user
// streams, samples, module music, spectrum data and refused files.
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/Bass.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kestrivane;
using namespace Kestrivane::AudioTest;

namespace {

constexpr uint32_t Rate = 44100;

class BassMixer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FixtureFolder().empty());
        ASSERT_TRUE(Platform::AudioInitOffline(Rate));
    }
    void TearDown() override { BASS_Free(); }

    static std::vector<int16_t> Render(uint32_t frames) {
        std::vector<int16_t> out(2 * size_t(frames));
        EXPECT_EQ(Platform::AudioRenderOffline(out.data(), frames), frames);
        return out;
    }
    static uint32_t Frames(double seconds) { return uint32_t(seconds * Rate); }

    // Keeps the bytes of memory streams alive for the test.
    HSTREAM StreamOf(const char* name, uint32_t flags = 0) {
        mFiles.push_back(ReadFile(Fixture(name)));
        const auto& bytes = mFiles.back();
        return BASS_StreamCreateFile(true, bytes.data(), 0, bytes.size(), flags);
    }
    std::vector<std::vector<uint8_t>> mFiles;
};

// Lossy formats are compared with wider tolerances than WAV.
struct FormatCase {
    const char* extension;
    double levelTolerance; // relative
    double lengthTolerance; // seconds
};
void PrintTo(const FormatCase& f, std::ostream* os) { *os << f.extension; }
const FormatCase Formats[] = {{"wav", 0.01, 0.0}, {"ogg", 0.05, 0.0}, {"mp3", 0.05, 0.06}};

class BassFormats : public BassMixer, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BassFormats, StreamPlaysAtItsLevelAndReportsItsLength) {
    const FormatCase& f = GetParam();
    const HSTREAM stream = StreamOf((std::string("tone.") + f.extension).c_str(), BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    const double length = BASS_ChannelBytes2Seconds(stream, BASS_StreamGetLength(stream));
    EXPECT_NEAR(length, 1.0, f.lengthTolerance + 1.0 / Rate);
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    const auto out = Render(Frames(0.5));
    EXPECT_NEAR(Rms(out, Frames(0.1), Frames(0.3), 0), SineRms(0.5), SineRms(0.5) * f.levelTolerance);
    EXPECT_NEAR(Rms(out, Frames(0.1), Frames(0.3), 1), SineRms(0.5), SineRms(0.5) * f.levelTolerance);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), Frames(0.5) * 4ull);
}

TEST_P(BassFormats, SeekLandsOnTheLevelOfThatTime) {
    const FormatCase& f = GetParam();
    const HSTREAM stream = StreamOf((std::string("steps.") + f.extension).c_str(), BASS_STREAM_PRESCAN);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    // 01: seek forward into step 4 (2.0 .. 2.5 s); 02: back into step 1; 03: into the last step.
    for (double seconds : {2.2, 0.6, 3.6}) {
        const uint64_t bytes = BASS_ChannelSeconds2Bytes(stream, float(seconds));
        ASSERT_TRUE(BASS_ChannelSetPosition(stream, bytes));
        EXPECT_EQ(BASS_ChannelGetPosition(stream), bytes);
        const auto out = Render(Frames(0.2));
        const int step = int(seconds / Tools::StepSeconds);
        const double expected = SineRms((step + 1) * Tools::StepAmplitude);
        EXPECT_NEAR(Rms(out, Frames(0.05), Frames(0.1)), expected, expected * (f.levelTolerance + 0.02))
            << "seek to " << seconds;
    }
    // Past the end is refused and leaves the position.
    const uint64_t before = BASS_ChannelGetPosition(stream);
    EXPECT_FALSE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 60.0f)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), before);
}

INSTANTIATE_TEST_SUITE_P(Files, BassFormats, ::testing::ValuesIn(Formats),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST_F(BassMixer, ToneStartsOnTheFrameItIsPlayed) {
    const HSTREAM stream = StreamOf("tone.wav");
    ASSERT_NE(stream, 0u);
    Render(1000); // the output runs ahead of the play call
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    const auto out = Render(2000);
    // The tone's first sample is 0 (a sine from phase 0): the second frame already sounds.
    EXPECT_LE(FirstLoudFrame(out, 0, 0.001), 2);
    EXPECT_EQ(Platform::AudioGetOutputFrames(), 3000u);
}

TEST_F(BassMixer, ChannelPauseHoldsThePositionAndOutputPauseHoldsEverything) {
    const HSTREAM stream = StreamOf("steps.wav");
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    Render(Frames(0.3));
    ASSERT_TRUE(BASS_ChannelPause(stream));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PAUSED);
    EXPECT_FALSE(BASS_ChannelPause(stream)); // already paused
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    const uint64_t held = BASS_ChannelGetPosition(stream);
    EXPECT_EQ(Rms(Render(Frames(0.2)), 0, Frames(0.2)), 0.0);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), held);
    ASSERT_TRUE(BASS_ChannelResume(stream));
    EXPECT_FALSE(BASS_ChannelResume(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPAUSE);
    EXPECT_GT(Rms(Render(Frames(0.1)), 0, Frames(0.1)), 0.05);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), held + Frames(0.1) * 4ull);

    // The whole output: paused, nothing advances; started again, the channel goes on.
    ASSERT_TRUE(BASS_Pause());
    const uint64_t paused = BASS_ChannelGetPosition(stream);
    EXPECT_EQ(Rms(Render(Frames(0.1)), 0, Frames(0.1)), 0.0);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), paused);
    ASSERT_TRUE(BASS_Start());
    EXPECT_GT(Rms(Render(Frames(0.1)), 0, Frames(0.1)), 0.05);
    // Stopping the output stops the channels.
    ASSERT_TRUE(BASS_Stop());
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
}

TEST_F(BassMixer, AttributesScaleAndPanAndClamp) {
    const HSTREAM stream = StreamOf("tone.wav");
    ASSERT_TRUE(BASS_StreamPlay(stream, true, BASS_SAMPLE_LOOP));
    struct Case {
        int volume, pan;
        double left, right; // expected amplitudes
        uint32_t storedVolume;
        int storedPan;
    } cases[] = {
        {100, 0, 0.5, 0.5, 100, 0},
        {50, 0, 0.25, 0.25, 50, 0},
        {100, -100, 0.5, 0.0, 100, -100}, // hard left
        {100, 50, 0.25, 0.5, 100, 50},    // balance: the far side fades
        {-5, 0, 0.0, 0.0, 0, 0},          // a negative volume is silence, not full volume
        {250, 0, 0.5, 0.5, 100, 0},       // above the top is the top
        {-1, -101, 0.5, 0.5, 100, 0},     // -1 and -101 leave both as they are
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(BASS_ChannelSetAttributes(stream, -1, c.volume, c.pan));
        uint32_t volume = 0;
        int pan = 0;
        ASSERT_TRUE(BASS_ChannelGetAttributes(stream, nullptr, &volume, &pan));
        EXPECT_EQ(volume, c.storedVolume) << c.volume;
        EXPECT_EQ(pan, c.storedPan) << c.pan;
        const auto out = Render(Frames(0.1));
        EXPECT_NEAR(Rms(out, 0, Frames(0.1), 0), SineRms(c.left), 0.005) << c.volume << "/" << c.pan;
        EXPECT_NEAR(Rms(out, 0, Frames(0.1), 1), SineRms(c.right), 0.005) << c.volume << "/" << c.pan;
        ASSERT_TRUE(BASS_ChannelSetAttributes(stream, -1, 100, 0));
    }
}

TEST_F(BassMixer, FrequencyResamplesAndMovesThePositionAtItsRate) {
    const HSTREAM stream = StreamOf("tone.wav");
    ASSERT_TRUE(BASS_ChannelSetAttributes(stream, 22050, -1, -101));
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    const auto out = Render(Frames(0.5));
    // Half the rate: half a second of output plays a quarter second of the file, an octave down.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream)), 0.25, 0.001);
    int crossings = 0;
    for (size_t i = 1; i < size_t(Frames(0.5)); ++i)
        if ((out[2 * i - 2] < 0) != (out[2 * i] < 0))
            ++crossings;
    EXPECT_NEAR(crossings, 2 * 220 * 0.5, 3);
    EXPECT_NEAR(Rms(out, Frames(0.1), Frames(0.3)), SineRms(0.5), 0.01);
    uint32_t frequency = 0;
    BASS_ChannelSetAttributes(stream, 0, -1, -101); // 0: back to the original rate
    BASS_ChannelGetAttributes(stream, &frequency, nullptr, nullptr);
    EXPECT_EQ(frequency, Rate);
}

TEST_F(BassMixer, LoopingStreamStartsAgainAndAFinishedOneStops) {
    const HSTREAM looping = StreamOf("tone.wav");
    const HSTREAM once = StreamOf("tone.wav");
    ASSERT_TRUE(BASS_StreamPlay(looping, true, BASS_SAMPLE_LOOP));
    ASSERT_TRUE(BASS_StreamPlay(once, true, 0));
    BASS_ChannelSetAttributes(once, -1, 100, 100);     // right only
    BASS_ChannelSetAttributes(looping, -1, 100, -100); // left only
    const auto out = Render(Frames(1.5));
    EXPECT_EQ(BASS_ChannelIsActive(looping), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(BASS_ChannelIsActive(once), BASS_ACTIVE_STOPPED);
    EXPECT_GT(Rms(out, Frames(1.1), Frames(0.3), 0), 0.3);
    EXPECT_EQ(Rms(out, Frames(1.1), Frames(0.3), 1), 0.0);
}

TEST_F(BassMixer, AutoFreeStreamGoesAwayAtItsEnd) {
    const HSTREAM stream = StreamOf("tone.wav", BASS_STREAM_AUTOFREE);
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    Render(Frames(1.2));
    EXPECT_FALSE(BASS_StreamFree(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// A user stream's procedure state: the pointer it should be handed and what it saw.
struct UserState {
    int calls = 0;
    void* seen = nullptr;
    uint32_t endAfterCalls = 0;
};

uint32_t SquareProcedure(HSTREAM, void* buffer, uint32_t length, void* user) {
    auto* state = static_cast<UserState*>(user);
    state->seen = user;
    ++state->calls;
    auto* out = static_cast<int16_t*>(buffer);
    for (uint32_t i = 0; i < length / 2; ++i)
        out[i] = (i / 2) % 100 < 50 ? 8192 : -8192;
    if (state->endAfterCalls != 0 && uint32_t(state->calls) >= state->endAfterCalls)
        return length | BASS_STREAMPROC_END;
    return length;
}

TEST_F(BassMixer, UserStreamGetsItsFullWidthPointerAndEndsOnRequest) {
    // A heap object's address is above 4 GB on x86-64: a 32-bit user value would lose it.
    auto state = std::make_unique<UserState>();
    state->endAfterCalls = 3;
    const HSTREAM stream = BASS_StreamCreate(Rate, 0, SquareProcedure, state.get());
    ASSERT_NE(stream, 0u);
    EXPECT_FALSE(BASS_ChannelSetPosition(stream, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTFILE);
    EXPECT_EQ(BASS_StreamGetLength(stream), uint64_t(-1));
    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    const auto out = Render(1024);
    EXPECT_EQ(state->seen, state.get());
    EXPECT_NEAR(Rms(out, 0, 1024), 0.25, 0.001);
    Render(4096);
    EXPECT_EQ(state->calls, 3);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
}

// A procedure that frees streams while the mixer runs it: itself and the one in *user.
uint32_t FreeingProcedure(HSTREAM handle, void* buffer, uint32_t length, void* user) {
    std::memset(buffer, 0, length);
    BASS_StreamFree(*static_cast<HSTREAM*>(user));
    BASS_StreamFree(handle);
    EXPECT_FALSE(BASS_Free()); // closing the output from its own thread would wait for itself
    int16_t nested[64];
    EXPECT_EQ(Platform::AudioRenderOffline(nested, 32), 32u); // no mix inside a mix: silence
    return length;
}

TEST_F(BassMixer, ProcedureMayFreeStreamsWhileTheMixerRuns) {
    HSTREAM other = StreamOf("tone.wav");
    ASSERT_TRUE(BASS_StreamPlay(other, true, 0));
    const HSTREAM stream = BASS_StreamCreate(Rate, 0, FreeingProcedure, &other);
    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    Render(2048);
    EXPECT_FALSE(BASS_StreamFree(stream)); // both are gone
    EXPECT_FALSE(BASS_StreamFree(other));
    EXPECT_EQ(Rms(Render(1024), 0, 1024), 0.0);
}

TEST_F(BassMixer, SampleChannelsAreControlledOneByOne) {
    const auto bytes = ReadFile(Fixture("tone.wav"));
    const HSAMPLE sample = BASS_SampleLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 2, 0);
    ASSERT_NE(sample, 0u);
    BASS_SAMPLE info;
    ASSERT_TRUE(BASS_SampleGetInfo(sample, &info));
    EXPECT_EQ(info.freq, Rate);
    EXPECT_EQ(info.length, Rate * 4);
    // Defaults apply to every channel started afterwards.
    info.volume = 50;
    ASSERT_TRUE(BASS_SampleSetInfo(sample, &info));
    const HCHANNEL first = BASS_SamplePlay(sample);
    const HCHANNEL second = BASS_SamplePlay(sample);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, sample);
    // A third one finds no free channel: both still play and no replacement was asked for.
    EXPECT_EQ(BASS_SamplePlay(sample), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOCHAN);
    EXPECT_NEAR(Rms(Render(Frames(0.1)), 0, Frames(0.1)), SineRms(0.5), 0.005); // 2 x 0.25
    // Stop and volume act on their own channel.
    ASSERT_TRUE(BASS_ChannelStop(first));
    EXPECT_NEAR(Rms(Render(Frames(0.1)), 0, Frames(0.1)), SineRms(0.25), 0.005);
    ASSERT_TRUE(BASS_ChannelSetAttributes(second, -1, 0, -101));
    EXPECT_EQ(Rms(Render(Frames(0.1)), 0, Frames(0.1)), 0.0);
    // Position of a channel: its own.
    ASSERT_TRUE(BASS_ChannelSetPosition(second, BASS_ChannelSeconds2Bytes(second, 0.5f)));
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(second, BASS_ChannelGetPosition(second)), 0.5, 1e-4);
    // The stopped channel's slot is reused.
    EXPECT_NE(BASS_SamplePlay(sample), 0u);
    ASSERT_TRUE(BASS_SampleStop(sample));
    EXPECT_EQ(BASS_ChannelIsActive(second), BASS_ACTIVE_STOPPED);
    ASSERT_TRUE(BASS_SampleFree(sample));
    EXPECT_FALSE(BASS_ChannelStop(second));
}

TEST_F(BassMixer, SampleOverridesReplaceTheLongestPlaying) {
    const auto bytes = ReadFile(Fixture("tone.wav"));
    const HSAMPLE sample = BASS_SampleLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 1, BASS_SAMPLE_OVER_POS);
    const HCHANNEL first = BASS_SamplePlay(sample);
    const HCHANNEL second = BASS_SamplePlay(sample);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_STOPPED); // gone: its handle is invalid
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelIsActive(second), BASS_ACTIVE_PLAYING);
}

class BassModule : public BassMixer {
protected:
    // RMS of the module over 0.5 s from where it is, skipping the note's attack.
    double LevelHere() {
        const auto out = Render(Frames(0.6));
        return Rms(out, Frames(0.1), Frames(0.4));
    }
};

TEST_F(BassModule, ModuleReportsOrdersAndPlayLength) {
    const auto bytes = ReadFile(Fixture("levels.xm"));
    const HMUSIC music = BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()), BASS_MUSIC_RAMP, 0);
    ASSERT_NE(music, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_MusicGetLength(music, false), uint32_t(Tools::LevelModuleOrders));
    const double seconds = BASS_ChannelBytes2Seconds(music, BASS_MusicGetLength(music, true));
    EXPECT_NEAR(seconds, Tools::LevelModuleOrders * Tools::LevelModuleOrderSeconds, 0.01);
    EXPECT_TRUE(BASS_MusicPreBuf(music));
}

TEST_F(BassModule, ModulePositionsByOrderAndByTime) {
    const auto bytes = ReadFile(Fixture("levels.xm"));
    const HMUSIC music = BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 0, 0);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 15, uint32_t(-1), true));
    const double top = LevelHere(); // order 15 sounds at 16/16
    ASSERT_GT(top, 0.01);
    // Order k sounds at (k + 1) / 16 of the top.
    struct Case {
        const char* what;
        uint64_t position;
        int order;
    } cases[] = {
        {"order 3", BASS_MUSIC_ORDER_POSITION | 3, 3},
        {"order 12 row 0xFFFF", BASS_MUSIC_ORDER_POSITION | 0xFFFF0000ull | 12, 12},
        {"12.7 s by time", BASS_ChannelSeconds2Bytes(music, 12.7f), 6},
        {"2.0 s by time", BASS_ChannelSeconds2Bytes(music, 2.0f), 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(BASS_ChannelSetPosition(music, c.position)) << c.what;
        EXPECT_NEAR(LevelHere() / top, (c.order + 1) / 16.0, 0.03) << c.what;
    }
    EXPECT_FALSE(BASS_ChannelSetPosition(music, BASS_MUSIC_ORDER_POSITION | 40));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    // A time position reads back as the time of the row that holds it.
    ASSERT_TRUE(BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, 5.0f)));
    const double position = BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music));
    EXPECT_LE(position, 5.0 + Tools::LevelModuleRowSeconds);
    EXPECT_GE(position, 5.0 - Tools::LevelModuleRowSeconds);
}

// A step back late in the song starts from the decoder that trails the playing one, not from
// the song's start, and lands on the level of its time.
TEST_F(BassModule, LateStepBackRendersFromNearTheTarget) {
    const auto bytes = ReadFile(Fixture("levels.xm"));
    const HMUSIC music = BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 0, 0);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 15, uint32_t(-1), true));
    const double top = LevelHere();
    ASSERT_TRUE(BASS_MusicPlayEx(music, 0, uint32_t(-1), true));
    for (int i = 0; i < 28; ++i)
        Render(Frames(1.0));
    const double target = 27.0; // inside order 14
    const uint64_t before = Platform::AudioGetMixStats().seekFrames;
    ASSERT_TRUE(BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(target))));
    const uint64_t rendered = Platform::AudioGetMixStats().seekFrames - before;
    EXPECT_GT(rendered, 0u);
    EXPECT_LT(rendered, Frames(target) / 2);
    // An offline output moves at once, to the frame.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music)), target, 1.0 / Rate);
    EXPECT_NEAR(LevelHere() / top, 15 / 16.0, 0.03);
    EXPECT_EQ(Platform::AudioGetMixStats().seekJumps, 0u);
}

// A module that claims hours of song: a seek renders at most ModuleSeekWork (frames times the
// module's channels) and takes the library's own seek for a farther way, which lands on a row.
TEST_F(BassModule, SeekIsBoundedByWorkNotBySongTime) {
    const auto bytes = ReadFile(Fixture("long.xm"));
    const HMUSIC music = BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 0, 0);
    ASSERT_NE(music, 0u);
    const double length = BASS_ChannelBytes2Seconds(music, BASS_MusicGetLength(music, true));
    EXPECT_GT(length, 6 * 3600.0);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 0, uint32_t(-1), true));
    const uint64_t limit = Platform::ModuleSeekFrames(2);
    for (const double target : {3600.0, 3 * 3600.0, 6 * 3600.0}) {
        const Platform::AudioMixStats before = Platform::AudioGetMixStats();
        ASSERT_TRUE(BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(target)))) << target;
        const Platform::AudioMixStats after = Platform::AudioGetMixStats();
        EXPECT_LE(after.seekFrames - before.seekFrames, limit) << target;
        EXPECT_EQ(after.seekJumps, before.seekJumps + 1) << target;
        const double position = BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music));
        EXPECT_NEAR(position, target, Tools::LongModuleRowSeconds + 0.01) << target;
        Render(Frames(0.1));
    }
    // Within the work: rendered all the way, from the song's start.
    const double near = 10 * 60.0;
    ASSERT_LT(Frames(near), limit);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 0, uint32_t(-1), true));
    const uint64_t before = Platform::AudioGetMixStats().seekFrames;
    ASSERT_TRUE(BASS_ChannelSetPosition(music, BASS_ChannelSeconds2Bytes(music, float(near))));
    EXPECT_LE(Platform::AudioGetMixStats().seekFrames - before, uint64_t(Frames(near)));
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(music, BASS_ChannelGetPosition(music)), near, 1.0 / Rate);
}

TEST_F(BassModule, ModuleEndsUnlessItLoops) {
    const auto bytes = ReadFile(Fixture("levels.xm"));
    const HMUSIC music = BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 0, 0);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 15, uint32_t(-1), true));
    Render(Frames(2.5));
    EXPECT_EQ(BASS_ChannelIsActive(music), BASS_ACTIVE_STOPPED);
    ASSERT_TRUE(BASS_MusicPlayEx(music, 15, BASS_MUSIC_LOOP, true));
    Render(Frames(2.5));
    EXPECT_EQ(BASS_ChannelIsActive(music), BASS_ACTIVE_PLAYING);
    EXPECT_GT(LevelHere(), 0.0); // order 0 again, quietly
}

TEST_F(BassMixer, SpectrumShowsTheToneInItsBin) {
    const HSTREAM stream = StreamOf("tone.wav");
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    Render(Frames(0.2));
    struct Case {
        uint32_t request, size;
    } cases[] = {{BASS_DATA_FFT512, 512}, {BASS_DATA_FFT1024, 1024}, {BASS_DATA_FFT2048, 2048}, {BASS_DATA_FFT4096, 4096}};
    for (const Case& c : cases) {
        std::vector<float> bins(c.size / 2, -1.0f);
        ASSERT_EQ(BASS_ChannelGetData(stream, bins.data(), c.request), c.size / 2 * 4);
        const size_t peak = std::max_element(bins.begin(), bins.end()) - bins.begin();
        const double expected = 440.0 * c.size / Rate;
        EXPECT_NEAR(double(peak), expected, 1.0) << c.size;
        // The amplitude, less the Hann window's loss for a tone between two bins (up to 15%).
        EXPECT_GE(bins[peak], 0.5 * 0.84) << c.size;
        EXPECT_LE(bins[peak], 0.5 * 1.01) << c.size;
        EXPECT_LT(bins[c.size / 4], 0.01) << c.size; // far from the tone: nothing
    }
    // Both channels, interleaved.
    std::vector<float> pair(2048);
    EXPECT_EQ(BASS_ChannelGetData(stream, pair.data(), BASS_DATA_FFT2048 | BASS_DATA_FFT_INDIVIDUAL), 2048u * 4);
    EXPECT_FLOAT_EQ(pair[2 * 20], pair[2 * 20 + 1]);
    // Plain data: the latest samples.
    int16_t pcm[64];
    EXPECT_EQ(BASS_ChannelGetData(stream, pcm, sizeof(pcm)), sizeof(pcm));
}

TEST_F(BassMixer, RefusedDataFailsWithItsReason) {
    const auto junk = ReadFile(Fixture("junk.mp3"));
    EXPECT_EQ(BASS_StreamCreateFile(true, junk.data(), 0, junk.size(), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(BASS_SampleLoad(true, junk.data(), 0, uint32_t(junk.size()), 4, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(BASS_MusicLoad(true, junk.data(), 0, uint32_t(junk.size()), 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(BASS_StreamCreateFile(false, Fixture("missing.wav").c_str(), 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    EXPECT_EQ(BASS_StreamCreateURL("http://example.invalid/a.mp3", 0, 0, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    // Cut short: the WAV header promises more than there is; what is there plays.
    auto cut = ReadFile(Fixture("tone.wav"));
    cut.resize(cut.size() / 2);
    const HSTREAM stream = BASS_StreamCreateFile(true, cut.data(), 0, cut.size(), 0);
    if (stream != 0) {
        ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
        Render(Frames(1.0));
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    }
    // A file stream from a path, with an offset and a length.
    const HSTREAM fromPath = BASS_StreamCreateFile(false, Fixture("tone.wav").c_str(), 0, 0, 0);
    EXPECT_NE(fromPath, 0u);
}

TEST_F(BassMixer, CallsCheckTheirHandlesAndTheDevice) {
    EXPECT_FALSE(Platform::AudioInitOffline(Rate));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_FALSE(BASS_Init(-1, Rate, 0, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_FALSE(BASS_ChannelStop(12345678));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelIsActive(12345678), BASS_ACTIVE_STOPPED);
    EXPECT_FALSE(BASS_SetVolume(101));
    EXPECT_TRUE(BASS_SetVolume(40));
    EXPECT_EQ(BASS_GetVolume(), 40u);
    const HSTREAM stream = StreamOf("tone.wav");
    EXPECT_FALSE(BASS_MusicFree(stream)); // a stream is no music
    EXPECT_EQ(BASS_ChannelSetFX(stream, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOFX);
    EXPECT_FALSE(BASS_ChannelSet3DPosition(stream, nullptr, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NO3D);
    // The master volume scales the whole mix.
    ASSERT_TRUE(BASS_StreamPlay(stream, true, 0));
    EXPECT_NEAR(Rms(Render(Frames(0.1)), 0, Frames(0.1)), SineRms(0.2), 0.003);
    ASSERT_TRUE(BASS_Free());
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(BASS_StreamCreateFile(false, Fixture("tone.wav").c_str(), 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    ASSERT_TRUE(Platform::AudioInitOffline(Rate)); // for TearDown
}

TEST_F(BassMixer, ThreeDimensionalChannelsPanAndFadeByPlace) {
    const auto bytes = ReadFile(Fixture("tone.wav"));
    const HSAMPLE sample = BASS_SampleLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 4, BASS_SAMPLE_3D);
    ASSERT_NE(sample, 0u);
    const BASS_3DVECTOR front = {0, 0, 1}, top = {0, 1, 0}, origin = {0, 0, 0};
    ASSERT_TRUE(BASS_Set3DPosition(&origin, &origin, &front, &top));
    ASSERT_TRUE(BASS_Set3DFactors(1.0f, 1.0f, 0.0f));
    struct Case {
        BASS_3DVECTOR position;
        double left, right; // amplitudes
    } cases[] = {
        {{0, 0, 1}, 0.5, 0.5},    // straight ahead at the minimum distance: full, centred
        {{10, 0, 0}, 0.0, 0.05},  // right, ten times the minimum distance: a tenth, right only
        {{-2, 0, 0}, 0.25, 0.0},  // left at twice the distance: half, left only
    };
    for (const Case& c : cases) {
        const HCHANNEL channel = BASS_SamplePlay3D(sample, &c.position, nullptr, nullptr);
        ASSERT_NE(channel, 0u);
        ASSERT_TRUE(BASS_Apply3D());
        const auto out = Render(Frames(0.1));
        EXPECT_NEAR(Rms(out, 0, Frames(0.1), 0), SineRms(c.left), 0.004) << c.position.x;
        EXPECT_NEAR(Rms(out, 0, Frames(0.1), 1), SineRms(c.right), 0.004) << c.position.x;
        BASS_ChannelStop(channel);
    }
    // The algorithm "off" plays 3D channels as plain stereo.
    const BASS_3DVECTOR far = {100, 0, 0};
    const HCHANNEL channel = BASS_SamplePlay3D(sample, &far, nullptr, nullptr);
    ASSERT_TRUE(BASS_Set3DAlgorithm(BASS_3DALG_OFF));
    BASS_Apply3D();
    EXPECT_NEAR(Rms(Render(Frames(0.1)), 0, Frames(0.1), 0), SineRms(0.5), 0.004);
    uint32_t mode = 99;
    float minimum = 0;
    ASSERT_TRUE(BASS_ChannelGet3DAttributes(channel, &mode, &minimum, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(mode, uint32_t(BASS_3DMODE_NORMAL));
    EXPECT_FLOAT_EQ(minimum, 1.0f);
}

} // namespace
