// Audio fixtures: short generated sounds (tones and level steps as WAV, OGG and MP3), a small
// generated XM module whose level tells its order, and a PSID tune that holds one tone. Tests
// make them in a folder of their own at run time; the AudioFixtureMaker tool writes the same set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrivane::Tools {

// One stretch of sine tone; amplitude 0 is silence.
struct ToneSegment {
    double seconds;
    double frequency; // Hz
    double amplitude; // 0 .. 1 of full scale
};

// Interleaved 16-bit samples of the segments, one after the other, the same on every channel.
std::vector<int16_t> RenderTones(const std::vector<ToneSegment>& segments, uint32_t rate,
                                 uint32_t channels);

// The level steps: StepCount segments of StepSeconds each, a 1 kHz sine whose amplitude rises
// by one step per segment (segment k at (k + 1) * StepAmplitude), so a position can be told
// from the level.
constexpr int StepCount = 8;
constexpr double StepSeconds = 0.5;
constexpr double StepAmplitude = 0.1;
std::vector<ToneSegment> LevelSteps();

// The level module (XM): one channel, one looped sine sample, LevelModuleOrders orders of
// LevelModuleRows rows at speed 6 and 125 BPM (0.12 s a row). Pattern k plays one note on its
// first row with volume 4 * (k + 1), so order k sounds at level (k + 1) / 16 of the top.
constexpr int LevelModuleOrders = 16;
constexpr int LevelModuleRows = 16;
constexpr double LevelModuleRowSeconds = 0.12;
constexpr double LevelModuleOrderSeconds = LevelModuleRows * LevelModuleRowSeconds;
std::vector<uint8_t> MakeLevelModule();

// A module that claims hours of song (XM, 2 channels, 256 orders of one 256-row pattern that sets
// speed 31 and 32 BPM on its first row: 2.42 s a row; libopenmpt gives its length as 6.8 hours),
// a note every 16 rows.
constexpr double LongModuleRowSeconds = 31 * 2.5 / 32;
std::vector<uint8_t> MakeLongModule();

// A short tune for the demo show (XM, 3 channels, 6 orders of 64 rows: 46 s).
std::vector<uint8_t> MakeDemoTune();

// A PSID tune whose init routine starts a steady sawtooth on voice 1 and whose play routine does
// nothing.
std::vector<uint8_t> MakeToneTune();

// The names MakeAll writes, in a folder:
//   tone.wav, tone.ogg, tone.mp3  1 s of 440 Hz at amplitude 0.5, 44,100 Hz stereo
//   steps.wav, steps.ogg, steps.mp3  the level steps, 44,100 Hz stereo
//   levels.xm  the level module
//   demo.xm  the demo show's tune
//   long.xm  the module that claims hours
//   tone.sid  the PSID tune
//   junk.mp3, junk.ogg, junk.xm, junk.sid  bytes in no format (refused by every reader)
bool MakeAll(const std::string& folder);

// The small seeds of the decoders' fuzz target (tests/platform/audio/seeds): 50 ms tones as
// tone8k.wav and tone8k.ogg (8,000 Hz mono) and tone16k.mp3 (16,000 Hz mono), levels.xm and
// long.xm.
bool MakeSeeds(const std::string& folder);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A whole file; empty when it does not open.
std::vector<uint8_t> ReadBytes(const std::string& path);

} // namespace Kestrivane::Tools
