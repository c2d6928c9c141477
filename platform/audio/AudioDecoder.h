// Audio stand-in, inside: the decoders of file data (WAV, OGG Vorbis, MP3) and of tracker modules.
// Every decoder hands out interleaved float frames; the file decoders read from memory that outlives
// them, the module decoder keeps a copy of its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Kestrivane::Platform {

enum AudioFileKind {
    AudioFileKind_Unknown = 0,
    AudioFileKind_Sndfile = 1, // RIFF WAVE, AIFF and the other containers libsndfile reads
    AudioFileKind_Vorbis = 2,  // Ogg Vorbis
    AudioFileKind_Mp3 = 3,     // MPEG audio layers 1-3, with or without an ID3v2 tag
};

// The cheap identification step: magic bytes, or for MPEG audio two consecutive valid frame
// headers (a lone sync word is far too common in arbitrary data to count).
AudioFileKind AudioIdentifyFile(const uint8_t* data, size_t size);

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    uint32_t GetRate() const { return mRate; }
    uint32_t GetChannels() const { return mChannels; }
    // Length in frames (exact for WAV, OGG and prescanned MP3; an estimate otherwise).
    uint64_t GetLength() const { return mLength; }

    // Up to frames frames of GetChannels() interleaved floats; fewer only at the end. Float data
    // can hold any bit pattern: samples that are not finite numbers (NaN, infinities) come out
    // as 0, so that they silence no other sound in the mix, and are counted.
    uint32_t Read(float* out, uint32_t frames);
    // Moves to a frame; false when the decoder cannot get there.
    virtual bool Seek(uint64_t frame) = 0;
    // Samples that were not finite numbers, since the decoder opened: those Read gave out as 0,
    // and for float file data those of the whole file, counted when it opened.
    uint64_t GetNonFiniteSamples() const { return mNonFinite; }

protected:
    // Read's work, before non-finite samples are replaced.
    virtual uint32_t Decode(float* out, uint32_t frames) = 0;

    uint64_t mNonFinite = 0;
    uint32_t mRate = 0;
    uint32_t mChannels = 0;
    uint64_t mLength = 0;
};

// A decoder of data identified by AudioIdentifyFile; null for unknown or damaged data. prescan
// scans MP3 data through once for the exact length and exact seeks.
std::unique_ptr<AudioDecoder> AudioCreateDecoder(const uint8_t* data, size_t size, bool prescan);

// A tracker module, rendered in stereo (mono when asked) at a rate of the caller's choice.
class ModuleDecoder : public AudioDecoder {
public:
    virtual void SetLoop(bool loop) = 0;
    virtual void SetInterpolation(bool interpolate) = 0;
    virtual void SetRamping(bool ramp) = 0;
    // Moves to an order and row; false for an order outside the song.
    virtual bool SeekOrder(uint32_t order, uint32_t row) = 0;
    virtual uint32_t GetOrderCount() = 0;
    virtual double GetDurationSeconds() = 0;
    // The position in frames after the last seek or read.
    virtual uint64_t GetPositionFrames() = 0;

    // The parts of a seek by time, for a caller that spreads one over a private decoder on
    // another thread. Spawn gives a fresh decoder of the same module and settings at its start
    // (null when it cannot be made). RenderSilently moves on toward frame by rendering at most
    // frames frames (fewer at the song's end) and returns how many it rendered. JumpTo takes the
    // library's own seek by time, which lands on the next row and may miss a note struck before
    // it. GetSongChannels is the module's channel count, the work of a rendered frame.
    virtual std::unique_ptr<ModuleDecoder> Spawn() = 0;
    virtual uint64_t RenderSilently(uint64_t frame, uint64_t frames) = 0;
    virtual void JumpTo(uint64_t frame) = 0;
    virtual uint32_t GetSongChannels() = 0;
};

// The most work a seek by time renders: frames times the module's channels, ten minutes of an
// eight-channel song at 44,100 Hz (about a second of rendering on one core). A seek that would
// take more (a module that claims hours of song, loops, or has very many channels) takes the
// library's own seek instead.
constexpr uint64_t ModuleSeekWork = uint64_t(600) * 44100 * 8;
// Frames a seek may render beyond this distance from its start: ModuleSeekWork over the
// module's channels (at least one).
inline uint64_t ModuleSeekFrames(uint32_t songChannels) {
    return ModuleSeekWork / (songChannels > 0 ? songChannels : 1);
}

// Null when the data is in no module format libopenmpt reads. Seek moves by time as playback from
// the start would get there (by rendering, within ModuleSeekWork); SeekOrder uses the library's
// own order seek.
std::unique_ptr<ModuleDecoder> AudioCreateModuleDecoder(const uint8_t* data, size_t size,
                                                        uint32_t rate, bool mono);

} // namespace Kestrivane::Platform
