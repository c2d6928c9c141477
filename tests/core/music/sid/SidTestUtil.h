// Helpers of the SID tests: rendering fixture tunes and measuring pitch and level.
#pragma once

#include "core/music/SidPlayer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrivane::Core::SidTest {

// Renders seconds of a tune (song from 0) as stereo pairs; empty when it does not load.
// secondChip: the SID sound's stereo set-up with chip 1 detuned.
std::vector<int16_t> RenderTune(const std::vector<uint8_t>& tune, double seconds, bool secondChip, uint8_t song = 0);
// The same tune through libsidplayfp (mono, 44,100 Hz).
std::vector<int16_t> RenderPeer(const std::vector<uint8_t>& tune, double seconds);

// Channel c of interleaved samples (stride channels).
std::vector<double> Channel(const std::vector<int16_t>& samples, int stride, int c);
// Frequency of the strongest spectral peak between lowHz and highHz, refined to 0.1 Hz.
double PeakFrequency(const std::vector<double>& samples, size_t start, size_t count, double lowHz, double highHz);
double Rms(const std::vector<double>& samples, size_t start, size_t count);
// First window (of window samples, from start) whose RMS falls below level; -1 if none.
long FirstQuietWindow(const std::vector<double>& samples, size_t start, size_t window, double level);

} // namespace Kestrivane::Core::SidTest
