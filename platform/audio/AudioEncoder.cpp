// Audio stand-in extra: sound files written through libsndfile (Vorbis and LAME inside it).
#include "platform/audio/AudioEncoder.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace Kestrivane::Platform {

bool AudioWriteFile(const char* path, AudioFileFormat format, const int16_t* samples,
                    uint64_t frames, uint32_t rate, uint32_t channels, double quality) {
    if (path == nullptr || (samples == nullptr && frames > 0) || channels < 1 || channels > 2 || rate == 0)
        return false;
    SF_INFO info = {};
    info.samplerate = int(rate);
    info.channels = int(channels);
    switch (format) {
    case AudioFileFormat_Wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case AudioFileFormat_Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case AudioFileFormat_Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    default: return false;
    }
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    if (format != AudioFileFormat_Wav) {
        // libsndfile's compression level runs the other way: 0.0 best, 1.0 smallest.
        double level = 1.0 - (quality < 0 ? 0 : quality > 1 ? 1 : quality);
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
    }
    // Written as floats: Debian 12's libsndfile (1.2.0) hands 16-bit data to its MP3 encoder
    // wrongly (the file decodes to noise), while float data encodes correctly in every format.
    std::vector<float> block;
    sf_count_t written = 0;
    constexpr uint64_t BlockFrames = 4096;
    for (uint64_t done = 0; done < frames; done += BlockFrames) {
        const uint64_t n = std::min(BlockFrames, frames - done);
        block.resize(size_t(n * channels));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = samples[done * channels + i] / 32768.0f;
        written += sf_writef_float(file, block.data(), sf_count_t(n));
    }
    const bool closed = sf_close(file) == 0;
    return closed && written == sf_count_t(frames);
}

} // namespace Kestrivane::Platform
