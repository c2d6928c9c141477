// Audio stand-in extra: writing 16-bit sound to WAV, OGG Vorbis or MP3 files (fixture makers and
// tools that render sound to a file).
#pragma once

#include <cstdint>

namespace Kestrivane::Platform {

enum AudioFileFormat {
    AudioFileFormat_Wav = 1, // RIFF WAVE, 16-bit PCM
    AudioFileFormat_Ogg = 2, // Ogg Vorbis
    AudioFileFormat_Mp3 = 3, // MPEG-1 layer III (MPEG-2 below 32000 Hz)
};

// Writes frames frames of interleaved 16-bit samples (channels 1 or 2) at rate Hz. quality 0.0
// (smallest) to 1.0 (best) for the compressed formats. False when the file cannot be written.
bool AudioWriteFile(const char* path, AudioFileFormat format, const int16_t* samples,
                    uint64_t frames, uint32_t rate, uint32_t channels, double quality);

} // namespace Kestrivane::Platform
