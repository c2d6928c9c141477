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
struct AudioMixStats {
    uint64_t mixNanoseconds = 0;
    uint64_t decodeNanoseconds = 0;
    uint64_t frames = 0;
};
AudioMixStats AudioGetMixStats();

} // namespace Kestrivane::Platform
