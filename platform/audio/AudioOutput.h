// Audio stand-in extras that the BASS interface has no call for: the state of the output, an
// offline render with no device (tests and benchmarks), and where the mixer's time goes.
#pragma once

#include <cstdint>
#include <string>

namespace Kestrivane::Platform {

// True while the output opened by BASS_Init runs on SDL's dummy driver because no sound driver
// could be opened: the show plays on, silently.
bool AudioIsFallbackOutput();
// The SDL driver the output runs on ("offline" for AudioInitOffline), empty while closed.
std::string AudioGetDriverName();
// The output rate in Hz, 0 while closed.
uint32_t AudioGetOutputRate();

// Opens the library like BASS_Init but without a device: nothing mixes until AudioRenderOffline
// asks for output. BASS_Free closes it. False (BASS_ERROR_ALREADY) when already open.
bool AudioInitOffline(uint32_t freq);
// While set, BASS_Init opens no device either and works as AudioInitOffline does (tests of code
// that calls BASS_Init itself, such as the sound device). Process-wide; off at start.
void AudioSetOfflineInit(bool offline);
// Mixes frames of 16-bit stereo output into out (2 * frames values); returns frames, or 0 when
// the library was not opened with AudioInitOffline.
uint32_t AudioRenderOffline(int16_t* out, uint32_t frames);

// True when a stream, module or sample (or a channel playing a sample) has held samples that are
// not finite numbers: float file data, counted through the whole file when it opened, or any
// such sample a decoder has given the mixer since. They play as silence.
bool AudioHasNonFiniteSamples(uint32_t handle);

// Frames the output has produced since it opened, silence included: the output's clock.
uint64_t AudioGetOutputFrames();

// Time the mixer spent since the output opened: all of it, and the part inside the decoders
// (file streams and modules; user-stream procedures count as mixer time).
// Seeks of modules by time, which a worker thread renders on private decoders while the module
// plays on (an offline output does the work at once, in the call): the frames they rendered, the
// seeks that reached their module, and those that took the library's own seek for a way longer
// than ModuleSeekWork.
struct AudioMixStats {
    uint64_t mixNanoseconds = 0;
    uint64_t decodeNanoseconds = 0;
    uint64_t frames = 0;
    uint64_t seekFrames = 0;
    uint64_t seeksDone = 0;
    uint64_t seekJumps = 0;
    // The longest single mix of an output buffer, its wait for the library's lock included, since
    // the output opened or the last AudioResetMixMax.
    uint64_t mixMaxNanoseconds = 0;
};
AudioMixStats AudioGetMixStats();
void AudioResetMixMax();

// Called on the seek worker after every piece (a second of song) it renders; null for none.
// Tests make a seek slow with it.
void AudioSetSeekHook(void (*hook)(void* user), void* user);
// Waits until the seek worker has nothing left to do, at most capMilliseconds; false when the
// cap ran out first.
bool AudioWaitForSeeks(uint32_t capMilliseconds);

} // namespace Kestrivane::Platform
