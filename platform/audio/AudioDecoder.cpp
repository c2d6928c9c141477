// Audio stand-in: decoders over memory. Sections: [identification] [memory cursor] [libsndfile]
// [libvorbisfile] [libmpg123] [libopenmpt] [factory]
#include "platform/audio/AudioDecoder.h"

#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Kestrivane::Platform {

// [identification] ------------------------------------------------------------------------------

namespace {

// Size in bytes of the MPEG audio frame whose 4-byte header is at p, or 0 when the header is not
// valid. Layout (ISO 11172-3 / 13818-3): 11 sync bits, version (2 bits: 0 MPEG 2.5, 2 MPEG 2,
// 3 MPEG 1), layer (2 bits: 1 layer III, 2 layer II, 3 layer I), CRC bit, bitrate index (4),
// sample-rate index (2), padding bit, private bit, then mode bits we do not need.
uint32_t Mp3FrameSize(const uint8_t* p) {
    // Bitrates in kbit/s by [MPEG 1 or not][layer I, II, III][index 1..14].
    static const uint16_t Bitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    // Sample rates in Hz by [version 0, 2, 3 as 0, 1, 2][index].
    static const uint32_t Rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000},
                                         {44100, 48000, 32000}};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const uint32_t version = (p[1] >> 3) & 3;
    const uint32_t layerBits = (p[1] >> 1) & 3;
    const uint32_t bitrateIndex = p[2] >> 4;
    const uint32_t rateIndex = (p[2] >> 2) & 3;
    const uint32_t padding = (p[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const uint32_t layer = 4 - layerBits; // 1, 2 or 3
    const uint32_t bitrate = Bitrates[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000u;
    const uint32_t rate = Rates[version == 0 ? 0 : version - 1][rateIndex];
    if (layer == 1)
        return (12 * bitrate / rate + padding) * 4;
    if (layer == 3 && !mpeg1)
        return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

bool LooksLikeMp3(const uint8_t* data, size_t size) {
    size_t start = 0;
    // ID3v2 tag: "ID3", version (2), flags, then a 28-bit size in 4 bytes of 7 bits; a footer
    // (flag bit 4) adds 10 bytes.
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0) {
        if ((data[6] | data[7] | data[8] | data[9]) & 0x80)
            return false;
        const size_t tagSize = (size_t(data[6]) << 21) | (size_t(data[7]) << 14) |
                               (size_t(data[8]) << 7) | size_t(data[9]);
        start = 10 + tagSize + ((data[5] & 0x10) ? 10 : 0);
    }
    // Encoders may pad before the first frame: look for it in the next few kilobytes.
    const size_t searchEnd = std::min(size, start + 4096);
    for (size_t i = start; i + 4 <= searchEnd; ++i) {
        const uint32_t frame = Mp3FrameSize(data + i);
        if (frame == 0)
            continue;
        const size_t next = i + frame;
        if (next == size)
            return true; // a single frame that fills the data exactly
        if (next + 4 <= size && Mp3FrameSize(data + next) != 0)
            return true;
    }
    return false;
}

} // namespace

AudioFileKind AudioIdentifyFile(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 12)
        return AudioFileKind_Unknown;
    if (std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0)
        return AudioFileKind_Sndfile;
    if (std::memcmp(data, "FORM", 4) == 0 &&
        (std::memcmp(data + 8, "AIFF", 4) == 0 || std::memcmp(data + 8, "AIFC", 4) == 0))
        return AudioFileKind_Sndfile;
    if (std::memcmp(data, "OggS", 4) == 0)
        return AudioFileKind_Vorbis;
    if (LooksLikeMp3(data, size))
        return AudioFileKind_Mp3;
    return AudioFileKind_Unknown;
}

uint32_t AudioDecoder::Read(float* out, uint32_t frames) {
    const uint32_t n = Decode(out, frames);
    const size_t count = size_t(n) * mChannels;
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(out[i])) {
            out[i] = 0.0f;
            ++mNonFinite;
        }
    return n;
}

// [memory cursor] -------------------------------------------------------------------------------

namespace {

struct MemoryCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    size_t Read(void* out, size_t count) {
        const size_t n = std::min(count, size - position);
        std::memcpy(out, data + position, n);
        position += n;
        return n;
    }
    // whence as for fseek; false (position unchanged) outside 0..size.
    bool Seek(int64_t offset, int whence) {
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(position) : int64_t(size);
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return false;
        const int64_t target = base + offset;
        if (target < 0 || target > int64_t(size))
            return false;
        position = size_t(target);
        return true;
    }
};

// [libsndfile] ----------------------------------------------------------------------------------

sf_count_t SfLength(void* user) { return sf_count_t(static_cast<MemoryCursor*>(user)->size); }
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
    auto* c = static_cast<MemoryCursor*>(user);
    if (!c->Seek(offset, whence))
        return -1;
    return sf_count_t(c->position);
}
sf_count_t SfRead(void* out, sf_count_t count, void* user) {
    return count <= 0 ? 0 : sf_count_t(static_cast<MemoryCursor*>(user)->Read(out, size_t(count)));
}
sf_count_t SfWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SfTell(void* user) { return sf_count_t(static_cast<MemoryCursor*>(user)->position); }

class SndfileDecoder : public AudioDecoder {
public:
    bool Open(const uint8_t* data, size_t size) {
        mCursor = {data, size, 0};
        static SF_VIRTUAL_IO io = {SfLength, SfSeek, SfRead, SfWrite, SfTell};
        SF_INFO info = {};
        mFile = sf_open_virtual(&io, SFM_READ, &info, &mCursor);
        if (mFile == nullptr || info.channels <= 0 || info.channels > 64 || info.samplerate <= 0 ||
            info.frames < 0)
            return false;
        mRate = uint32_t(info.samplerate);
        mChannels = uint32_t(info.channels);
        mLength = uint64_t(info.frames);
        // Float data is handed on as it is stored: count what is not a number once, through the
        // whole file, so that the count is known before the sound plays.
        const int subformat = info.format & SF_FORMAT_SUBMASK;
        if (subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE) {
            std::vector<float> block(size_t(4096) * mChannels);
            while (Read(block.data(), 4096) != 0) {
            }
            if (sf_seek(mFile, 0, SEEK_SET) != 0)
                return false;
        }
        return true;
    }
    ~SndfileDecoder() override {
        if (mFile)
            sf_close(mFile);
    }
    uint32_t Decode(float* out, uint32_t frames) override {
        const sf_count_t n = sf_readf_float(mFile, out, frames);
        return n > 0 ? uint32_t(n) : 0;
    }
    bool Seek(uint64_t frame) override {
        return frame <= mLength && sf_seek(mFile, sf_count_t(frame), SEEK_SET) == sf_count_t(frame);
    }

private:
    MemoryCursor mCursor;
    SNDFILE* mFile = nullptr;
};

// [libvorbisfile] -------------------------------------------------------------------------------

size_t OvRead(void* out, size_t size, size_t count, void* user) {
    if (size == 0)
        return 0;
    return static_cast<MemoryCursor*>(user)->Read(out, size * count) / size;
}
int OvSeek(void* user, ogg_int64_t offset, int whence) {
    return static_cast<MemoryCursor*>(user)->Seek(offset, whence) ? 0 : -1;
}
long OvTell(void* user) { return long(static_cast<MemoryCursor*>(user)->position); }

class VorbisDecoder : public AudioDecoder {
public:
    bool Open(const uint8_t* data, size_t size) {
        mCursor = {data, size, 0};
        const ov_callbacks callbacks = {OvRead, OvSeek, nullptr, OvTell};
        if (ov_open_callbacks(&mCursor, &mFile, nullptr, 0, callbacks) != 0)
            return false;
        mOpen = true;
        const vorbis_info* info = ov_info(&mFile, -1);
        if (info == nullptr || info->channels <= 0 || info->channels > 255 || info->rate <= 0)
            return false;
        mRate = uint32_t(info->rate);
        mChannels = uint32_t(info->channels);
        const ogg_int64_t total = ov_pcm_total(&mFile, -1);
        mLength = total > 0 ? uint64_t(total) : 0;
        return true;
    }
    ~VorbisDecoder() override {
        if (mOpen)
            ov_clear(&mFile);
    }
    uint32_t Decode(float* out, uint32_t frames) override {
        uint32_t done = 0;
        int failures = 0;
        while (done < frames) {
            float** planes = nullptr;
            int section = 0;
            const long n = ov_read_float(&mFile, &planes, int(std::min<uint32_t>(frames - done, 4096)), &section);
            if (n == 0)
                break;
            if (n < 0) { // a damaged packet: skip it, but give up on a run of them
                if (++failures > 16)
                    break;
                continue;
            }
            // A chained stream may change its channel count; we keep the first one's.
            const vorbis_info* info = ov_info(&mFile, -1);
            const uint32_t planeCount = info ? uint32_t(info->channels) : 0;
            for (long i = 0; i < n; ++i)
                for (uint32_t c = 0; c < mChannels; ++c)
                    out[(done + i) * mChannels + c] = c < planeCount ? planes[c][i] : 0.0f;
            done += uint32_t(n);
        }
        return done;
    }
    bool Seek(uint64_t frame) override {
        return frame <= mLength && ov_pcm_seek(&mFile, ogg_int64_t(frame)) == 0;
    }

private:
    MemoryCursor mCursor;
    OggVorbis_File mFile = {};
    bool mOpen = false;
};

// [libmpg123] -----------------------------------------------------------------------------------

mpg123_ssize_t MpgRead(void* user, void* out, size_t count) {
    return mpg123_ssize_t(static_cast<MemoryCursor*>(user)->Read(out, count));
}
off_t MpgSeek(void* user, off_t offset, int whence) {
    auto* c = static_cast<MemoryCursor*>(user);
    return c->Seek(offset, whence) ? off_t(c->position) : off_t(-1);
}

class Mp3Decoder : public AudioDecoder {
public:
    // Frames decoded and dropped before a seek target: eight MPEG frames of 1152 samples.
    static constexpr uint64_t SeekPreroll = 8 * 1152;

    bool Open(const uint8_t* data, size_t size, bool prescan) {
        mCursor = {data, size, 0};
        int error = 0;
        mHandle = mpg123_new(nullptr, &error);
        if (mHandle == nullptr)
            return false;
        mpg123_param(mHandle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        mpg123_param(mHandle, MPG123_RESYNC_LIMIT, 65536, 0.0);
        // Float output at whatever rate and channel count the stream has; fixed before the
        // stream opens, so that it cannot change in the middle.
        mpg123_format_none(mHandle);
        for (const long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
            mpg123_format(mHandle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_replace_reader_handle(mHandle, MpgRead, MpgSeek, nullptr) != MPG123_OK ||
            mpg123_open_handle(mHandle, &mCursor) != MPG123_OK)
            return false;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(mHandle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
            channels <= 0 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
            return false;
        mRate = uint32_t(rate);
        mChannels = uint32_t(channels);
        if (prescan)
            mpg123_scan(mHandle);
        const off_t length = mpg123_length(mHandle);
        mLength = length > 0 ? uint64_t(length) : 0;
        return true;
    }
    ~Mp3Decoder() override {
        if (mHandle) {
            mpg123_close(mHandle);
            mpg123_delete(mHandle);
        }
    }
    uint32_t Decode(float* out, uint32_t frames) override {
        const size_t frameBytes = sizeof(float) * mChannels;
        size_t done = 0;
        // A format notice comes without data; anything else without data is the end or damage.
        for (int attempt = 0; done < frames && attempt < 64; ++attempt) {
            size_t got = 0;
            const int result = mpg123_read(mHandle, reinterpret_cast<unsigned char*>(out + done * mChannels),
                                           (frames - done) * frameBytes, &got);
            done += got / frameBytes;
            if (result == MPG123_NEW_FORMAT)
                continue;
            if (result != MPG123_OK || got == 0)
                break;
        }
        return uint32_t(done);
    }
    bool Seek(uint64_t frame) override {
        // libmpg123 decodes the first frames after a seek to silence with layer III streams whose
        // bit reservoir reaches back (LAME's output through libsndfile shows about four frames of
        // it). Seek a little earlier and decode up to the target instead.
        const uint64_t start = frame > SeekPreroll ? frame - SeekPreroll : 0;
        if (mpg123_seek(mHandle, off_t(start), SEEK_SET) < 0)
            return false;
        std::vector<float> discard(size_t(SeekPreroll) * mChannels);
        return Read(discard.data(), uint32_t(frame - start)) == frame - start || frame >= mLength;
    }

private:
    MemoryCursor mCursor;
    mpg123_handle* mHandle = nullptr;
};

// [libopenmpt] ----------------------------------------------------------------------------------

// libopenmpt's own seek by time does not land where playback from the start would be: it moves
// to the start of the row after the target, and the note state it works out for that row
// ("seek.sync_samples") is wrong for many modules. A one-row module whose row outlasts the target
// (sample-ping-pong.xm of libxm's tests) jumps to its end, a note struck before the target under
// arpeggio (arpeggio.xm) comes back silent, and so do the notes of pattern-delay.xm and, at some
// targets, key-off.xm. A seek by time therefore renders its way there, forward from where the
// module stands, backward from a fresh start of the module (at the output rate: a change of rate
// on the way disturbs the song's state), and not at all when the module already stands within a
// show frame of the target.
class OpenmptDecoder : public ModuleDecoder {
public:
    // A seek this close to the module's position does not move it: a show's first frame asks
    // for its own time, a frame after the sound started.
    static constexpr double SeekSlackSeconds = 0.05;
    // Longer stretches are rendered with nearest-sample interpolation, at a quarter or less of
    // the time the library's windowed sinc takes; the change of filter itself costs about 15 ms
    // (the library builds its tables again), more than a shorter stretch saves.
    static constexpr double NearestRenderSeconds = 4.0;

    bool Open(const uint8_t* data, size_t size, uint32_t rate, bool mono) {
        mData.assign(data, data + size);
        mRate = rate;
        mChannels = mono ? 1 : 2;
        if (!Create())
            return false;
        mLength = uint64_t(std::max(0.0, openmpt_module_get_duration_seconds(mModule)) * rate);
        const int32_t channels = openmpt_module_get_num_channels(mModule);
        mSongChannels = channels > 0 ? uint32_t(channels) : 1;
        return true;
    }
    ~OpenmptDecoder() override {
        if (mModule)
            openmpt_module_destroy(mModule);
    }
    uint32_t Decode(float* out, uint32_t frames) override {
        const size_t n = mChannels == 1
                             ? openmpt_module_read_float_mono(mModule, int32_t(mRate), frames, out)
                             : openmpt_module_read_interleaved_float_stereo(mModule, int32_t(mRate), frames, out);
        mPosition += n;
        return uint32_t(n);
    }
    bool Seek(uint64_t frame) override {
        const uint64_t slack = uint64_t(SeekSlackSeconds * mRate);
        if (frame + slack >= mPosition && frame <= mPosition + slack)
            return true;
        // Rendered from where the module stands, or from a fresh start for an earlier time.
        const uint64_t stretch = frame < mPosition ? frame : frame - mPosition;
        if (stretch > ModuleSeekFrames(mSongChannels)) {
            JumpTo(frame);
            return true;
        }
        if (frame < mPosition) {
            openmpt_module* fresh = mModule;
            mModule = nullptr;
            if (!Create()) {
                mModule = fresh;
                return false;
            }
            openmpt_module_destroy(fresh);
            mPosition = 0;
        }
        RenderSilently(frame, stretch);
        return true;
    }
    std::unique_ptr<ModuleDecoder> Spawn() override {
        auto fresh = std::make_unique<OpenmptDecoder>();
        fresh->mData = mData;
        fresh->mRate = mRate;
        fresh->mChannels = mChannels;
        fresh->mLength = mLength;
        fresh->mSongChannels = mSongChannels;
        fresh->mRepeat = mRepeat;
        fresh->mInterpolate = mInterpolate;
        fresh->mRamp = mRamp;
        if (!fresh->Create())
            return nullptr;
        return fresh;
    }
    uint64_t RenderSilently(uint64_t frame, uint64_t frames) override {
        if (frame <= mPosition || frames == 0)
            return 0;
        // Nearest-sample rendering for a long way, from the first piece of it until the target
        // (or the song's end) is reached, so that the filter changes once each way.
        if (!mNearest && mInterpolate && frame - mPosition > uint64_t(NearestRenderSeconds * mRate)) {
            openmpt_module_set_render_param(mModule, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
            mNearest = true;
        }
        const uint64_t goal = std::min(frame, mPosition + frames);
        mDiscard.resize(2 * 4096);
        const uint64_t from = mPosition;
        bool ended = false;
        while (mPosition < goal) {
            const size_t want = size_t(std::min<uint64_t>(4096, goal - mPosition));
            const size_t n = openmpt_module_read_interleaved_float_stereo(mModule, int32_t(mRate), want, mDiscard.data());
            mPosition += n;
            if (n < want) { // a song that ends on the way stops there
                ended = true;
                break;
            }
        }
        if (mNearest && (ended || mPosition >= frame)) {
            mNearest = false;
            ApplyInterpolation();
        }
        return mPosition - from;
    }
    void JumpTo(uint64_t frame) override {
        const double seconds = openmpt_module_set_position_seconds(mModule, double(frame) / mRate);
        mPosition = uint64_t(std::llround(std::max(0.0, seconds) * mRate));
    }
    uint32_t GetSongChannels() override { return mSongChannels; }
    void SetLoop(bool loop) override {
        mRepeat = loop ? -1 : 0;
        openmpt_module_set_repeat_count(mModule, mRepeat);
    }
    void SetInterpolation(bool interpolate) override {
        mInterpolate = interpolate;
        mNearest = false;
        ApplyInterpolation();
    }
    void SetRamping(bool ramp) override {
        mRamp = ramp;
        // -1 is the library's default ramp, 0 none.
        openmpt_module_set_render_param(mModule, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, ramp ? -1 : 0);
    }
    bool SeekOrder(uint32_t order, uint32_t row) override {
        if (order >= GetOrderCount())
            return false;
        const double seconds = openmpt_module_set_position_order_row(mModule, int32_t(order), int32_t(row));
        mPosition = uint64_t(std::llround(std::max(0.0, seconds) * mRate));
        return true;
    }
    uint32_t GetOrderCount() override {
        const int32_t n = openmpt_module_get_num_orders(mModule);
        return n > 0 ? uint32_t(n) : 0;
    }
    double GetDurationSeconds() override { return openmpt_module_get_duration_seconds(mModule); }
    uint64_t GetPositionFrames() override { return mPosition; }

private:
    // A module at its start with the settings made so far.
    bool Create() {
        int error = 0;
        // An order seek into the middle of a note replays that note from the matching sample
        // position, so a module sounds at once where it is moved to, not only from the next note.
        const openmpt_module_initial_ctl ctls[] = {{"seek.sync_samples", "1"}, {nullptr, nullptr}};
        mModule = openmpt_module_create_from_memory2(mData.data(), mData.size(), openmpt_log_func_silent, nullptr,
                                                     openmpt_error_func_ignore, nullptr, &error,
                                                     nullptr, ctls);
        if (mModule == nullptr)
            return false;
        openmpt_module_set_repeat_count(mModule, mRepeat);
        ApplyInterpolation();
        if (!mRamp)
            openmpt_module_set_render_param(mModule, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
        return true;
    }
    void ApplyInterpolation() {
        // Filter length 1 is nearest-neighbour; 0 is the library's default (windowed sinc).
        openmpt_module_set_render_param(mModule, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                        mInterpolate ? 0 : 1);
    }

    // The module file, for a fresh start on a backward seek: the caller's memory may go once the
    // decoder is made.
    std::vector<uint8_t> mData;
    openmpt_module* mModule = nullptr;
    uint64_t mPosition = 0;
    uint32_t mSongChannels = 1;
    std::vector<float> mDiscard;
    bool mNearest = false; // rendering a long way with nearest-sample interpolation
    int32_t mRepeat = 0;
    bool mInterpolate = true;
    bool mRamp = true;
};

} // namespace

// [factory] -------------------------------------------------------------------------------------

std::unique_ptr<AudioDecoder> AudioCreateDecoder(const uint8_t* data, size_t size, bool prescan) {
    switch (AudioIdentifyFile(data, size)) {
    case AudioFileKind_Sndfile: {
        auto decoder = std::make_unique<SndfileDecoder>();
        if (decoder->Open(data, size))
            return decoder;
        break;
    }
    case AudioFileKind_Vorbis: {
        auto decoder = std::make_unique<VorbisDecoder>();
        if (decoder->Open(data, size))
            return decoder;
        break;
    }
    case AudioFileKind_Mp3: {
        auto decoder = std::make_unique<Mp3Decoder>();
        if (decoder->Open(data, size, prescan))
            return decoder;
        break;
    }
    case AudioFileKind_Unknown:
        break;
    }
    return nullptr;
}

std::unique_ptr<ModuleDecoder> AudioCreateModuleDecoder(const uint8_t* data, size_t size,
                                                        uint32_t rate, bool mono) {
    if (data == nullptr || size == 0 || rate == 0)
        return nullptr;
    auto decoder = std::make_unique<OpenmptDecoder>();
    if (!decoder->Open(data, size, rate, mono))
        return nullptr;
    return decoder;
}

} // namespace Kestrivane::Platform
