// Audio stand-in: the BASS-shaped calls over our mixer.
//
// Sections: [state] [helpers] [module seeks] [mixer] [3D] [device] [streams] [samples] [music]
// [channels] [stand-in extras]
//
// Every channel (file stream, user stream, module, sample channel) is a Channel in one table
// keyed by handle. The mixer pulls each playing channel's source at its own rate, resamples it
// linearly to the output rate when the two differ, keeps the result in a history ring for
// BASS_ChannelGetData, and adds it with the channel's volume, panning and 3D gains.
#include "platform/audio/Bass.h"

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioInternal.h"
#include "platform/audio/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrivane::Platform;

namespace {

// [state] ---------------------------------------------------------------------------------------

// Frames of each channel's latest output kept for BASS_ChannelGetData: the largest FFT.
constexpr uint32_t HistoryFrames = 4096;
// Frames the mixer works on at a time; a longer request is mixed in pieces of this size.
constexpr uint32_t MixBlockFrames = 1024;
// Frames pulled from a source at a time when resampling.
constexpr uint32_t StageFrames = 512;
// Longest sample: 2^24 frames (6.3 minutes at 44,100 Hz, 128 MB of stereo floats). Samples are
// decoded whole into memory; compressed data can expand a thousandfold, so a hostile or simply
// long file is cut here (long sounds belong in streams).
constexpr uint64_t MaxSampleFrames = uint64_t(1) << 24;
// Playback rates BASS_ChannelSetAttributes accepts.
constexpr int MinFrequency = 100;
constexpr int MaxFrequency = 100000;

// A module's seek by time renders its way to the target on a private decoder, on the seek
// worker's thread, and swaps it in under the lock when it is there; meanwhile the module plays on
// from where it stood. Decoders a module has finished with stay parked at their positions, and one
// of them trails the playing module, so that a step back starts from near the target rather
// than from the song's start. The trailer is brought up to TrailLag behind the playing position
// whenever it falls TrailRefresh behind; at most ParkedDecoders are kept.
constexpr double TrailLagSeconds = 3.0;
constexpr double TrailRefreshSeconds = 10.0;
constexpr size_t ParkedDecoders = 4;
// A seek renders in pieces of a second of song, looking between them for a newer request.
constexpr double SeekPieceSeconds = 1.0;
// Once the private decoder stands this close (in frames) to where the playing module has got to
// meanwhile, the rest is rendered under the lock and the decoders change places: a few
// milliseconds of rendering at most, less than one of the mixer's blocks.
constexpr uint64_t SwapSlackFrames = 2048;
// Rounds of catching up with the playing module before the swap takes what it has.
constexpr int CatchUpRounds = 8;

enum ChannelKind {
    ChannelKind_FileStream,
    ChannelKind_UserStream,
    ChannelKind_Music,
    ChannelKind_Sample,
};

struct Placement3D {
    int mode = BASS_3DMODE_NORMAL;
    float minDistance = 1.0f;
    float maxDistance = 1.0e9f;
    uint32_t insideAngle = 360;
    uint32_t outsideAngle = 360;
    uint32_t outsideVolume = 100;
    BASS_3DVECTOR position, orientation, velocity;
    // Worked out by BASS_Apply3D.
    float gain = 1.0f;
    float pan = 0.0f; // -1 left .. 1 right
    float doppler = 1.0f;
};

struct SampleData {
    std::vector<float> frames; // interleaved, channels per frame
    uint32_t channels = 2;
    uint64_t frameCount = 0;
    BASS_SAMPLE info = {};
    std::vector<HCHANNEL> playing; // channel handles, at most info.max
    uint64_t nonFinite = 0; // samples of the file that were not numbers (kept as 0)
};

struct Channel {
    HSTREAM handle = 0;
    ChannelKind kind = ChannelKind_FileStream;
    uint32_t flags = 0;
    uint32_t state = BASS_ACTIVE_STOPPED;
    // Format of byte positions.
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bytesPerSample = 2;
    // Playback.
    uint32_t frequency = 44100;
    int volume = 100;
    int pan = 0;
    bool loop = false;
    bool sourceEnded = false;
    uint64_t position = 0; // source frames played
    uint64_t startOrder = 0; // when it started, for BASS_SAMPLE_OVER_POS
    // Sources.
    std::vector<uint8_t> fileData; // a stream or music opened from a path
    std::unique_ptr<AudioDecoder> decoder;
    ModuleDecoder* module = nullptr; // decoder, seen as a module
    std::shared_ptr<struct ModuleSeek> seek; // a module's seeks by time
    uint64_t played = 0;      // source frames the mixer took, whatever the seeks did meanwhile
    uint64_t nextTrail = 0;   // position at which the trailing decoder is brought up again
    bool moduleExact = true;  // the module stands where playback from the start would be
    STREAMPROC* procedure = nullptr;
    void* user = nullptr;
    bool procedureEnded = false;
    std::shared_ptr<SampleData> sample;
    HSAMPLE sampleHandle = 0;
    uint64_t samplePosition = 0;
    // Resampler: prev and next source frames around a 32.32 fixed-point phase.
    bool primed = false;
    uint64_t phase = 0;
    float prev[2] = {0, 0}, next[2] = {0, 0};
    std::vector<float> stage;
    uint32_t stageRead = 0, stageCount = 0;
    // History of the latest output frames (stereo, before volume and panning).
    std::vector<float> history;
    uint32_t historyWrite = 0;
    uint64_t historyFilled = 0;
    Placement3D placement;
    bool is3D = false;
    // Freed while the mixer was running (by a stream procedure): invisible to every call, erased
    // once the block is mixed.
    bool freed = false;
};

// A music channel's seek state. lock guards every field and is taken after the engine's lock,
// never before it.
struct ModuleSeek {
    std::mutex lock;
    uint32_t handle = 0;
    // The module file and format, for fresh decoders.
    std::vector<uint8_t> data;
    uint32_t rate = 44100;
    bool mono = false;
    // The channel's settings, which every decoder taken for a seek gets.
    bool loop = false, interpolate = true, ramp = false;
    // The latest request: its number, target frame and the channel's played count when it came.
    uint64_t request = 0;
    bool pending = false;
    uint64_t target = 0;
    uint64_t playedAtRequest = 0;
    // Trailing decoder wanted at this frame.
    bool trailPending = false;
    uint64_t trailTarget = 0;
    std::vector<std::unique_ptr<ModuleDecoder>> parked;
};

// The seek worker: one thread for every module's seeks, started on the first one.
struct SeekWorker {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<std::shared_ptr<ModuleSeek>> jobs;
    bool busy = false;
    bool stop = false;
    std::thread thread;
    ~SeekWorker() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

struct Listener {
    BASS_3DVECTOR position, velocity;
    BASS_3DVECTOR front = {0, 0, 1};
    BASS_3DVECTOR top = {0, 1, 0};
    float distanceFactor = 1.0f;
    float rolloffFactor = 1.0f;
    float dopplerFactor = 1.0f;
    uint32_t algorithm = BASS_3DALG_DEFAULT;
};

// The one engine. Everything in it is guarded by lock, which the mixer holds while it mixes; the
// lock is recursive so that a user stream's procedure may call back into the library.
struct Engine {
    std::recursive_mutex lock;
    bool initialized = false;
    bool offline = false;
    bool offlineInit = false; // BASS_Init opens offline (AudioSetOfflineInit)
    bool fallback = false;
    bool outputRunning = false;
    std::string driver;
    uint32_t rate = 44100;
    uint32_t masterVolume = 100;
    uint32_t nextHandle = 1;
    uint64_t startCounter = 0;
    std::map<uint32_t, std::unique_ptr<Channel>> channels;
    std::map<uint32_t, std::shared_ptr<SampleData>> samples;
    Listener listener;
    uint64_t outputFrames = 0;
    AudioMixStats stats;
    // True while a block is mixed: a stream procedure calling back in must not change the
    // channel table under the mixer's loop, so frees wait in pendingFree.
    bool mixing = false;
    std::vector<uint32_t> pendingFree;
    std::vector<float> mix, scratch, raw;
    std::vector<std::string> deviceNames;
    // Seeks: counters for AudioGetMixStats, the test hook, work queued by an offline mix (run
    // after it), and the worker (last, so that it stops before the rest goes).
    std::atomic<uint64_t> seekFrames{0};
    std::atomic<uint64_t> seeksDone{0};
    std::atomic<uint64_t> seekJumps{0};
    std::atomic<void (*)(void*)> seekHook{nullptr};
    std::atomic<void*> seekHookUser{nullptr};
    std::vector<std::shared_ptr<ModuleSeek>> offlineJobs;
    SeekWorker worker;
};

Engine& GetEngine() {
    static Engine engine;
    return engine;
}

thread_local int tError = BASS_OK;

using Guard = std::lock_guard<std::recursive_mutex>;

// [helpers] -------------------------------------------------------------------------------------

bool Fail(int code) {
    tError = code;
    return false;
}
template <typename T> T FailWith(int code, T value) {
    tError = code;
    return value;
}
bool Succeed() {
    tError = BASS_OK;
    return true;
}

uint32_t NewHandle(Engine& e) {
    const uint32_t handle = e.nextHandle++;
    if (e.nextHandle == 0)
        e.nextHandle = 1;
    return handle;
}

Channel* FindChannel(Engine& e, uint32_t handle) {
    auto it = e.channels.find(handle);
    return it == e.channels.end() || it->second->freed ? nullptr : it->second.get();
}

Channel* FindChannelOfKind(Engine& e, uint32_t handle, ChannelKind kind) {
    Channel* c = FindChannel(e, handle);
    return c && c->kind == kind ? c : nullptr;
}

Channel* FindStream(Engine& e, uint32_t handle) {
    Channel* c = FindChannel(e, handle);
    return c && (c->kind == ChannelKind_FileStream || c->kind == ChannelKind_UserStream) ? c : nullptr;
}

uint32_t BytesPerSampleOf(uint32_t flags) {
    if (flags & BASS_SAMPLE_FLOAT)
        return 4;
    if (flags & BASS_SAMPLE_8BITS)
        return 1;
    return 2;
}

uint64_t BytesPerFrame(const Channel& c) { return uint64_t(c.channels) * c.bytesPerSample; }

// Reads a whole file into memory (the library's own file access, for path arguments).
bool ReadWholeFile(const char* path, uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
    if (path == nullptr)
        return false;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && uint64_t(size) >= offset;
    if (ok) {
        uint64_t count = uint64_t(size) - offset;
        if (length != 0)
            count = std::min(count, length);
        out.resize(size_t(count));
        ok = std::fseek(f, long(offset), SEEK_SET) == 0 &&
             std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

// The bytes a file argument names: memory as given, or a path read into storage.
bool ResolveFileArgument(bool mem, const void* file, uint64_t offset, uint64_t length,
                         std::vector<uint8_t>& storage, const uint8_t*& data, size_t& size) {
    if (mem) {
        if (file == nullptr || length == 0)
            return Fail(BASS_ERROR_ILLPARAM);
        data = static_cast<const uint8_t*>(file) + offset;
        size = size_t(length);
        return true;
    }
    if (!ReadWholeFile(static_cast<const char*>(file), offset, length, storage))
        return Fail(BASS_ERROR_FILEOPEN);
    data = storage.data();
    size = storage.size();
    return true;
}

void ResetPlayback(Channel& c) {
    c.primed = false;
    c.phase = 0;
    c.stageRead = c.stageCount = 0;
    c.sourceEnded = false;
    c.procedureEnded = false;
}

// [module seeks] --------------------------------------------------------------------------------

using SeekGuard = std::lock_guard<std::mutex>;

// The parked decoder with the highest position at or before frame (taken out of the pool), else
// a fresh one at the song's start; null when none can be made.
std::unique_ptr<ModuleDecoder> TakeDecoder(ModuleSeek& s, uint64_t frame) {
    std::unique_ptr<ModuleDecoder> taken;
    {
        SeekGuard guard(s.lock);
        size_t best = s.parked.size();
        for (size_t i = 0; i < s.parked.size(); ++i) {
            const uint64_t at = s.parked[i]->GetPositionFrames();
            if (at <= frame && (best == s.parked.size() || at > s.parked[best]->GetPositionFrames()))
                best = i;
        }
        if (best < s.parked.size()) {
            taken = std::move(s.parked[best]);
            s.parked.erase(s.parked.begin() + ptrdiff_t(best));
        }
    }
    if (!taken)
        taken = AudioCreateModuleDecoder(s.data.data(), s.data.size(), s.rate, s.mono);
    if (taken) {
        SeekGuard guard(s.lock);
        taken->SetLoop(s.loop);
        taken->SetInterpolation(s.interpolate);
        taken->SetRamping(s.ramp);
    }
    return taken;
}

// Parks a decoder that stands where playback from the start would be; of more than
// ParkedDecoders, the one farthest from near goes. With the seek's lock held.
void ParkLocked(ModuleSeek& s, std::unique_ptr<ModuleDecoder> decoder, uint64_t near) {
    if (!decoder)
        return;
    s.parked.push_back(std::move(decoder));
    if (s.parked.size() <= ParkedDecoders)
        return;
    auto distance = [near](const std::unique_ptr<ModuleDecoder>& d) {
        const uint64_t at = d->GetPositionFrames();
        return at > near ? at - near : near - at;
    };
    auto farthest = std::max_element(s.parked.begin(), s.parked.end(),
                                     [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
    s.parked.erase(farthest);
}

void Park(ModuleSeek& s, std::unique_ptr<ModuleDecoder> decoder, uint64_t near) {
    SeekGuard guard(s.lock);
    ParkLocked(s, std::move(decoder), near);
}

// Renders one piece of a seek's way, counts it and calls the test hook.
uint64_t RenderPiece(Engine& e, ModuleDecoder& decoder, uint64_t frame, uint64_t piece) {
    const uint64_t n = decoder.RenderSilently(frame, piece);
    e.seekFrames += n;
    if (void (*hook)(void*) = e.seekHook.load())
        hook(e.seekHookUser.load());
    return n;
}

bool Superseded(ModuleSeek& s, uint64_t request) {
    SeekGuard guard(s.lock);
    return s.request != request;
}

// The latest seek request of a module, to its end: renders a private decoder to the target,
// catches up with what the playing module played meanwhile and swaps the two under the lock.
// Returns when the request is done or a newer one has replaced it.
void RunSeek(Engine& e, ModuleSeek& s, uint64_t request, uint64_t target, uint64_t playedAtRequest) {
    std::unique_ptr<ModuleDecoder> decoder = TakeDecoder(s, target);
    if (!decoder) {
        SeekGuard guard(s.lock);
        if (s.request == request)
            s.pending = false;
        return;
    }
    const uint64_t piece = uint64_t(SeekPieceSeconds * s.rate);
    const uint64_t budget = ModuleSeekFrames(decoder->GetSongChannels());
    bool exact = true;
    if (target - decoder->GetPositionFrames() > budget) {
        decoder->JumpTo(target);
        exact = false;
        ++e.seekJumps;
    }
    uint64_t goal = target;
    for (int round = 0;; ++round) {
        while (decoder->GetPositionFrames() < goal) {
            if (RenderPiece(e, *decoder, goal, piece) == 0)
                break; // the song's end
            if (Superseded(s, request)) {
                if (exact)
                    Park(s, std::move(decoder), target);
                return;
            }
        }
        std::unique_ptr<ModuleDecoder> replaced;
        {
            Guard guard(e.lock);
            Channel* c = FindChannelOfKind(e, s.handle, ChannelKind_Music);
            if (c == nullptr || c->seek.get() != &s) { // the music went meanwhile
                SeekGuard seekGuard(s.lock);
                s.pending = s.trailPending = false;
                return;
            }
            SeekGuard seekGuard(s.lock);
            if (s.request != request) {
                if (exact)
                    ParkLocked(s, std::move(decoder), target);
                return;
            }
            const uint64_t wanted = target + (c->played - playedAtRequest);
            const uint64_t at = decoder->GetPositionFrames();
            const bool ended = at < goal;
            if (!ended && wanted > at + SwapSlackFrames && round < CatchUpRounds) {
                goal = wanted;
                continue;
            }
            if (!ended && wanted > at)
                e.seekFrames += decoder->RenderSilently(wanted, SwapSlackFrames);
            replaced.reset(c->module); // the channel's decoder, seen as the module it is
            c->decoder.release();
            const bool replacedExact = c->moduleExact;
            c->module = decoder.get();
            c->decoder = std::move(decoder);
            c->position = c->module->GetPositionFrames();
            c->moduleExact = exact;
            c->nextTrail = c->position + uint64_t(TrailRefreshSeconds * s.rate);
            ResetPlayback(*c);
            s.pending = false;
            ++e.seeksDone;
            if (!replacedExact)
                replaced.reset();
        }
        Park(s, std::move(replaced), target);
        return;
    }
}

// Brings the parked decoder nearest before the trail target (or a fresh one) up to it, within a
// seek's work; gives way to a seek request.
void RunTrail(Engine& e, ModuleSeek& s, uint64_t target) {
    std::unique_ptr<ModuleDecoder> decoder = TakeDecoder(s, target);
    if (!decoder)
        return;
    const uint64_t piece = uint64_t(SeekPieceSeconds * s.rate);
    if (target - decoder->GetPositionFrames() <= ModuleSeekFrames(decoder->GetSongChannels())) {
        while (decoder->GetPositionFrames() < target) {
            if (RenderPiece(e, *decoder, target, piece) == 0)
                break;
            SeekGuard guard(s.lock);
            if (s.pending)
                break;
        }
    }
    Park(s, std::move(decoder), target);
}

// Every request of one module, until none is left.
void RunModuleJobs(Engine& e, ModuleSeek& s) {
    for (;;) {
        uint64_t request = 0, target = 0, played = 0;
        bool seek = false;
        {
            SeekGuard guard(s.lock);
            if (s.pending) {
                seek = true;
                request = s.request;
                target = s.target;
                played = s.playedAtRequest;
            } else if (s.trailPending) {
                s.trailPending = false;
                target = s.trailTarget;
            } else {
                return;
            }
        }
        if (seek)
            RunSeek(e, s, request, target, played);
        else
            RunTrail(e, s, target);
    }
}

void WorkerLoop(Engine* e) {
    SeekWorker& w = e->worker;
    std::unique_lock<std::mutex> lock(w.lock);
    for (;;) {
        w.wake.wait(lock, [&] { return w.stop || !w.jobs.empty(); });
        if (w.stop)
            return;
        std::shared_ptr<ModuleSeek> job = std::move(w.jobs.front());
        w.jobs.pop_front();
        w.busy = true;
        lock.unlock();
        RunModuleJobs(*e, *job);
        job.reset();
        lock.lock();
        w.busy = false;
        if (w.jobs.empty())
            w.idle.notify_all();
    }
}

// Hands a module's requests to the worker; with the engine's lock held. An offline output runs
// them itself, at once for a seek and after the mix for a trailer, so that what it renders does
// not depend on how fast the worker is.
void PostModuleJob(Engine& e, const std::shared_ptr<ModuleSeek>& s, bool seek) {
    if (e.offline) {
        if (seek)
            RunModuleJobs(e, *s);
        else
            e.offlineJobs.push_back(s);
        return;
    }
    SeekWorker& w = e.worker;
    {
        SeekGuard guard(w.lock);
        if (std::find(w.jobs.begin(), w.jobs.end(), s) == w.jobs.end())
            w.jobs.push_back(s);
        if (!w.thread.joinable())
            w.thread = std::thread(WorkerLoop, &e);
    }
    w.wake.notify_one();
}

// A seek by time of a music channel: the request replaces any earlier one.
void RequestModuleSeek(Engine& e, Channel& c, uint64_t frame) {
    {
        SeekGuard guard(c.seek->lock);
        ++c.seek->request;
        c.seek->pending = true;
        c.seek->target = frame;
        c.seek->playedAtRequest = c.played;
    }
    PostModuleJob(e, c.seek, true);
}

// A move of the playing module itself (an order seek, a restart): any pending seek is dropped.
void CancelModuleSeek(Channel& c) {
    if (!c.seek)
        return;
    SeekGuard guard(c.seek->lock);
    ++c.seek->request;
    c.seek->pending = false;
}

// The mixer's part: after a block, a playing module whose trailer has fallen behind asks for it.
void CheckTrail(Engine& e, Channel& c) {
    if (!c.seek || c.position < c.nextTrail)
        return;
    c.nextTrail = c.position + uint64_t(TrailRefreshSeconds * c.seek->rate);
    const uint64_t lag = uint64_t(TrailLagSeconds * c.seek->rate);
    {
        SeekGuard guard(c.seek->lock);
        c.seek->trailPending = true;
        c.seek->trailTarget = c.position > lag ? c.position - lag : 0;
    }
    PostModuleJob(e, c.seek, false);
}

// Moves a channel's source to a frame. False when the source cannot get there.
bool SeekSource(Channel& c, uint64_t frame) {
    switch (c.kind) {
    case ChannelKind_FileStream:
        if (!c.decoder->Seek(frame))
            return false;
        c.position = frame;
        break;
    case ChannelKind_Music: {
        // Within a show frame of where it stands the module stays; otherwise the worker moves it.
        const uint64_t slack = c.rate / 20;
        CancelModuleSeek(c);
        if (frame + slack < c.position || frame > c.position + slack)
            RequestModuleSeek(GetEngine(), c, frame);
        return true;
    }
    case ChannelKind_Sample:
        if (frame > c.sample->frameCount)
            return false;
        c.samplePosition = frame;
        c.position = frame;
        break;
    case ChannelKind_UserStream:
        return false;
    }
    ResetPlayback(c);
    return true;
}

// [mixer] ---------------------------------------------------------------------------------------

void ToStereo(const float* in, uint32_t channels, uint32_t frames, float* out) {
    if (channels == 1) {
        for (uint32_t i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = in[i];
    } else if (channels == 2) {
        std::memcpy(out, in, sizeof(float) * 2 * frames);
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * i] = in[i * channels];
            out[2 * i + 1] = in[i * channels + 1];
        }
    }
}

// Reads up to frames frames of a channel's source as stereo floats, once; fewer means the source
// ended (or, for a user stream, had nothing this time).
uint32_t ReadSourceOnce(Engine& e, Channel& c, float* out, uint32_t frames) {
    switch (c.kind) {
    case ChannelKind_FileStream:
    case ChannelKind_Music: {
        const uint32_t channels = c.decoder->GetChannels();
        e.raw.resize(size_t(frames) * channels);
        const auto start = std::chrono::steady_clock::now();
        const uint32_t n = c.decoder->Read(e.raw.data(), frames);
        e.stats.decodeNanoseconds += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now() - start).count());
        ToStereo(e.raw.data(), channels, n, out);
        return n;
    }
    case ChannelKind_UserStream: {
        if (c.procedureEnded)
            return 0;
        const uint32_t frameBytes = uint32_t(BytesPerFrame(c));
        std::vector<uint8_t> bytes(size_t(frames) * frameBytes);
        const uint32_t result = c.procedure(c.handle, bytes.data(), uint32_t(bytes.size()), c.user);
        if (result & BASS_STREAMPROC_END)
            c.procedureEnded = true;
        const uint32_t n = std::min<uint32_t>(result & ~BASS_STREAMPROC_END, uint32_t(bytes.size())) / frameBytes;
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const uint32_t src = c.channels == 1 ? 0 : ch;
                const uint8_t* p = bytes.data() + i * frameBytes + src * c.bytesPerSample;
                float v;
                if (c.bytesPerSample == 4)
                    std::memcpy(&v, p, 4);
                else if (c.bytesPerSample == 1)
                    v = (float(p[0]) - 128.0f) / 128.0f;
                else {
                    int16_t s;
                    std::memcpy(&s, p, 2);
                    v = float(s) / 32768.0f;
                }
                out[2 * i + ch] = v;
            }
        }
        return n;
    }
    case ChannelKind_Sample: {
        const SampleData& s = *c.sample;
        const uint64_t left = s.frameCount - std::min(s.frameCount, c.samplePosition);
        const uint32_t n = uint32_t(std::min<uint64_t>(frames, left));
        ToStereo(s.frames.data() + c.samplePosition * s.channels, s.channels, n, out);
        c.samplePosition += n;
        return n;
    }
    }
    return 0;
}

// Reads frames of source with looping: a looping source starts again from its beginning.
uint32_t PullSource(Engine& e, Channel& c, float* out, uint32_t frames) {
    uint32_t done = 0;
    bool rewoundEmpty = false;
    while (done < frames) {
        const uint32_t n = ReadSourceOnce(e, c, out + 2 * done, frames - done);
        done += n;
        if (done == frames)
            break;
        if (c.kind == ChannelKind_UserStream) {
            if (c.procedureEnded)
                c.sourceEnded = true;
            break; // nothing more now: the rest of this block is silent
        }
        // The module loops inside the decoder (its repeat count), so its end is final.
        if (!c.loop || c.kind == ChannelKind_Music || rewoundEmpty) {
            c.sourceEnded = true;
            break;
        }
        rewoundEmpty = n == 0;
        if (c.kind == ChannelKind_Sample)
            c.samplePosition = 0;
        else if (!c.decoder->Seek(0)) {
            c.sourceEnded = true;
            break;
        }
    }
    std::fill(out + 2 * done, out + 2 * frames, 0.0f);
    return done;
}

// Refills the resampler's stage from the source; false at the end of the source.
bool RefillStage(Engine& e, Channel& c) {
    if (c.sourceEnded)
        return false;
    c.stage.resize(2 * StageFrames);
    c.stageCount = PullSource(e, c, c.stage.data(), StageFrames);
    c.stageRead = 0;
    return c.stageCount > 0;
}

// Produces frames of a channel's output at the output rate into out (stereo); true while the
// channel still has sound to give.
bool RenderChannel(Engine& e, Channel& c, float* out, uint32_t frames) {
    const double rate = double(c.frequency) * c.placement.doppler;
    if (c.frequency == e.rate && c.placement.doppler == 1.0f && !c.primed) {
        c.position += PullSource(e, c, out, frames);
        return !c.sourceEnded; // what the source gave before its end still sounds in this block
    }
    // Linear interpolation between the source frames around a 32.32 fixed-point phase. The
    // loop runs once per output sample of every resampled channel, so its state lives in locals.
    constexpr uint64_t One = uint64_t(1) << 32;
    const uint64_t step = uint64_t(rate / e.rate * 4294967296.0);
    if (!c.primed) {
        if (c.stageRead == c.stageCount && !RefillStage(e, c))
            return false;
        c.prev[0] = c.stage[2 * c.stageRead];
        c.prev[1] = c.stage[2 * c.stageRead + 1];
        ++c.stageRead;
        if (c.stageRead < c.stageCount || RefillStage(e, c)) {
            c.next[0] = c.stage[2 * c.stageRead];
            c.next[1] = c.stage[2 * c.stageRead + 1];
            ++c.stageRead;
        } else {
            c.next[0] = c.prev[0];
            c.next[1] = c.prev[1];
        }
        c.primed = true;
        c.phase = 0;
    }
    float p0 = c.prev[0], p1 = c.prev[1], n0 = c.next[0], n1 = c.next[1];
    uint64_t phase = c.phase;
    uint64_t position = c.position;
    bool alive = true;
    uint32_t i = 0;
    while (i < frames && alive) {
        const float t = float(uint32_t(phase)) * (1.0f / 4294967296.0f);
        out[2 * i] = p0 + (n0 - p0) * t;
        out[2 * i + 1] = p1 + (n1 - p1) * t;
        ++i;
        phase += step;
        while (phase >= One) {
            phase -= One;
            p0 = n0;
            p1 = n1;
            ++position;
            if (c.stageRead == c.stageCount && !RefillStage(e, c)) {
                alive = false;
                break;
            }
            n0 = c.stage[2 * c.stageRead];
            n1 = c.stage[2 * c.stageRead + 1];
            ++c.stageRead;
        }
    }
    c.prev[0] = p0;
    c.prev[1] = p1;
    c.next[0] = n0;
    c.next[1] = n1;
    c.phase = phase;
    c.position = position;
    std::fill(out + 2 * i, out + 2 * frames, 0.0f);
    return alive;
}

void RecordHistory(Channel& c, const float* frames, uint32_t count) {
    if (c.history.empty())
        c.history.assign(2 * HistoryFrames, 0.0f);
    if (count > HistoryFrames) {
        frames += 2 * (count - HistoryFrames);
        count = HistoryFrames;
    }
    const uint32_t first = std::min(count, HistoryFrames - c.historyWrite);
    std::memcpy(c.history.data() + 2 * c.historyWrite, frames, sizeof(float) * 2 * first);
    std::memcpy(c.history.data(), frames + 2 * first, sizeof(float) * 2 * (count - first));
    c.historyWrite = (c.historyWrite + count) % HistoryFrames;
    c.historyFilled = std::min<uint64_t>(HistoryFrames, c.historyFilled + count);
}

// The history in order, oldest first, into out (2 * HistoryFrames floats); returns the frames.
uint32_t HistoryInOrder(const Channel& c, float* out) {
    const uint32_t filled = uint32_t(c.historyFilled);
    for (uint32_t i = 0; i < filled; ++i) {
        const uint32_t at = (c.historyWrite + HistoryFrames - filled + i) % HistoryFrames;
        out[2 * i] = c.history[2 * at];
        out[2 * i + 1] = c.history[2 * at + 1];
    }
    return filled;
}

void FreeChannel(Engine& e, uint32_t handle) {
    Channel* c = FindChannel(e, handle);
    if (c == nullptr)
        return;
    if (c->kind == ChannelKind_Sample) {
        auto it = e.samples.find(c->sampleHandle);
        if (it != e.samples.end()) {
            auto& playing = it->second->playing;
            playing.erase(std::remove(playing.begin(), playing.end(), handle), playing.end());
        }
    }
    if (e.mixing) {
        c->freed = true;
        c->state = BASS_ACTIVE_STOPPED;
        e.pendingFree.push_back(handle);
        return;
    }
    e.channels.erase(handle);
}

void MixBlock(Engine& e, int16_t* out, uint32_t frames) {
    e.mix.assign(2 * size_t(frames), 0.0f);
    e.scratch.resize(2 * size_t(frames));
    std::vector<uint32_t> finished;
    e.mixing = true;
    if (e.outputRunning) {
        for (auto& [handle, channel] : e.channels) {
            Channel& c = *channel;
            if (c.state != BASS_ACTIVE_PLAYING || c.freed)
                continue;
            const uint64_t before = c.position;
            const bool alive = RenderChannel(e, c, e.scratch.data(), frames);
            if (c.kind == ChannelKind_Music) {
                c.played += c.position - std::min(before, c.position);
                CheckTrail(e, c);
            }
            RecordHistory(c, e.scratch.data(), frames);
            float gain = c.volume / 100.0f;
            float pan = c.pan / 100.0f;
            if (c.is3D && c.placement.mode != BASS_3DMODE_OFF && e.listener.algorithm != BASS_3DALG_OFF) {
                gain *= c.placement.gain;
                pan = std::clamp(pan + c.placement.pan, -1.0f, 1.0f);
            }
            // Balance panning: the far side fades out, the near side stays at full level.
            const float left = gain * (pan > 0 ? 1.0f - pan : 1.0f);
            const float right = gain * (pan < 0 ? 1.0f + pan : 1.0f);
            for (uint32_t i = 0; i < frames; ++i) {
                e.mix[2 * i] += e.scratch[2 * i] * left;
                e.mix[2 * i + 1] += e.scratch[2 * i + 1] * right;
            }
            if (!alive) {
                c.state = BASS_ACTIVE_STOPPED;
                if (c.flags & BASS_STREAM_AUTOFREE)
                    finished.push_back(handle);
            }
        }
    }
    e.mixing = false;
    for (uint32_t handle : finished)
        FreeChannel(e, handle);
    for (uint32_t handle : e.pendingFree)
        e.channels.erase(handle);
    e.pendingFree.clear();
    const float master = e.masterVolume / 100.0f * 32768.0f;
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const float v = std::round(e.mix[i] * master);
        out[i] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
    e.outputFrames += frames;
}

// [3D] ------------------------------------------------------------------------------------------

BASS_3DVECTOR Sub(const BASS_3DVECTOR& a, const BASS_3DVECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const BASS_3DVECTOR& a, const BASS_3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
BASS_3DVECTOR Cross(const BASS_3DVECTOR& a, const BASS_3DVECTOR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const BASS_3DVECTOR& a) { return std::sqrt(Dot(a, a)); }

// Volume by distance (inverse distance with roll-off, as DirectSound 3D does), panning by the
// side the source is on, cone attenuation, and the Doppler shift from the velocities along the
// line between listener and source (speed of sound 343 m/s).
void Apply3D(Engine& e, Channel& c) {
    Placement3D& p = c.placement;
    const Listener& l = e.listener;
    BASS_3DVECTOR rel = p.position;
    if (p.mode == BASS_3DMODE_NORMAL)
        rel = Sub(p.position, l.position);
    const float distance = Length(rel);
    const float minD = std::max(p.minDistance, 1.0e-6f);
    const float d = std::clamp(distance, minD, std::max(minD, p.maxDistance));
    p.gain = minD / (minD + l.rolloffFactor * (d - minD));
    if ((c.flags & BASS_SAMPLE_MUTEMAX) && distance > p.maxDistance)
        p.gain = 0.0f;
    // Panning by the side: a relative position is already in listener space (x to the right);
    // a world position is projected on the listener's right vector (left-handed: top x front).
    const BASS_3DVECTOR right = Cross(l.top, l.front);
    const float rightLength = Length(right);
    p.pan = 0.0f;
    if (distance > 1.0e-6f) {
        if (p.mode == BASS_3DMODE_RELATIVE)
            p.pan = std::clamp(rel.x / distance, -1.0f, 1.0f);
        else if (rightLength > 1.0e-6f)
            p.pan = std::clamp(Dot(rel, right) / (rightLength * distance), -1.0f, 1.0f);
    }
    // Cone: inside the inner angle full volume, outside the outer one outvol, linear between.
    const float orientationLength = Length(p.orientation);
    if (orientationLength > 1.0e-6f && distance > 1.0e-6f && p.insideAngle < 360) {
        const BASS_3DVECTOR toListener = {-rel.x, -rel.y, -rel.z};
        const float cosAngle = Dot(p.orientation, toListener) / (orientationLength * distance);
        const float angle = std::acos(std::clamp(cosAngle, -1.0f, 1.0f)) * 2.0f * 180.0f / float(M_PI);
        const float inside = float(p.insideAngle), outside = float(std::max(p.outsideAngle, p.insideAngle));
        float coneGain = 1.0f;
        const float outGain = p.outsideVolume / 100.0f;
        if (angle >= outside)
            coneGain = outGain;
        else if (angle > inside)
            coneGain = 1.0f + (outGain - 1.0f) * (angle - inside) / std::max(1.0f, outside - inside);
        p.gain *= coneGain;
    }
    p.doppler = 1.0f;
    if (l.dopplerFactor > 0 && distance > 1.0e-6f) {
        const float speedOfSound = 343.0f * l.distanceFactor;
        const BASS_3DVECTOR unit = {rel.x / distance, rel.y / distance, rel.z / distance};
        const float listenerToward = Dot(l.velocity, unit) * l.dopplerFactor;
        const float sourceAway = Dot(p.velocity, unit) * l.dopplerFactor;
        const float denominator = std::max(speedOfSound + sourceAway, 1.0f);
        p.doppler = std::clamp((speedOfSound + listenerToward) / denominator, 0.1f, 10.0f);
    }
}

// The output's state as an open starts it: running, full volume, the listener at the origin.
void ResetOutput(Engine& e, uint32_t rate) {
    e.rate = rate;
    e.outputRunning = true;
    e.masterVolume = 100;
    e.listener = Listener();
    e.outputFrames = 0;
    e.stats = AudioMixStats();
    e.seekFrames = 0;
    e.seeksDone = 0;
    e.seekJumps = 0;
}

// [channel creation] ----------------------------------------------------------------------------

Channel* AddChannel(Engine& e, std::unique_ptr<Channel> channel) {
    channel->handle = NewHandle(e);
    Channel* c = channel.get();
    e.channels[c->handle] = std::move(channel);
    return c;
}

} // namespace

// [call helpers] --------------------------------------------------------------------------------
// Every call takes the lock for its whole run, then checks what it needs: an open library, or a
// valid handle of the right kind. A failed check sets the call's error and returns failure.

namespace {

template <typename Result, typename Body> Result WhenOpen(Result failure, Body body) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    if (!e.initialized)
        return FailWith<Result>(BASS_ERROR_INIT, failure);
    return body(e);
}

template <typename Result, typename Body>
Result OnChannelFound(Engine& e, Channel* c, Result failure, Body body) {
    if (c == nullptr)
        return FailWith<Result>(BASS_ERROR_HANDLE, failure);
    return body(e, c);
}

// Any channel: a stream, a sample channel or a music.
template <typename Result, typename Body> Result OnChannel(uint32_t handle, Result failure, Body body) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return OnChannelFound(e, FindChannel(e, handle), failure, body);
}

template <typename Result, typename Body> Result OnStream(uint32_t handle, Result failure, Body body) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return OnChannelFound(e, FindStream(e, handle), failure, body);
}

template <typename Result, typename Body> Result OnMusic(uint32_t handle, Result failure, Body body) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return OnChannelFound(e, FindChannelOfKind(e, handle, ChannelKind_Music), failure, body);
}

template <typename Result, typename Body> Result OnSample(HSAMPLE handle, Result failure, Body body) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    auto it = e.samples.find(handle);
    if (it == e.samples.end())
        return FailWith<Result>(BASS_ERROR_HANDLE, failure);
    return body(e, it->second);
}

} // namespace

// [errors] [device] -----------------------------------------------------------------------------

int BASS_ErrorGetCode() { return tError; }

const char* BASS_GetDeviceDescription(uint32_t index) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    if (index == 0) {
        e.deviceNames = AudioInternal::OutputDeviceNames();
        e.deviceNames.insert(e.deviceNames.begin(), "Default Sound Device");
    } else if (e.deviceNames.empty()) {
        BASS_GetDeviceDescription(0);
    }
    if (index >= e.deviceNames.size())
        return FailWith<const char*>(BASS_ERROR_DEVICE, nullptr);
    tError = BASS_OK;
    return e.deviceNames[index].c_str();
}

bool BASS_Init(int device, uint32_t freq, uint32_t, void*) {
    Engine& e = GetEngine();
    {
        Guard guard(e.lock);
        if (e.offlineInit && !e.initialized)
            return AudioInitOffline(freq);
        if (e.initialized)
            return Fail(BASS_ERROR_ALREADY);
        if (freq < 8000 || freq > 192000)
            return Fail(BASS_ERROR_ILLPARAM);
        if (device < -1)
            return Fail(BASS_ERROR_DEVICE);
        ResetOutput(e, freq);
    }
    // The callback takes the lock, so the device opens without it.
    bool fallback = false;
    std::string driver;
    if (device >= 0 && size_t(device) >= AudioInternal::OutputDeviceNames().size())
        return Fail(BASS_ERROR_DEVICE);
    if (!AudioInternal::OutputOpen(device, freq, fallback, driver))
        return Fail(BASS_ERROR_DRIVER);
    Guard guard(e.lock);
    e.initialized = true;
    e.offline = false;
    e.fallback = fallback;
    e.driver = driver;
    return Succeed();
}

bool BASS_Free() {
    Engine& e = GetEngine();
    bool offline;
    {
        Guard guard(e.lock);
        if (!e.initialized)
            return Fail(BASS_ERROR_INIT);
        if (e.mixing) // a stream procedure: closing the output would wait for itself
            return Fail(BASS_ERROR_UNKNOWN);
        offline = e.offline;
        e.outputRunning = false;
    }
    if (!offline)
        AudioInternal::OutputClose();
    Guard guard(e.lock);
    e.channels.clear();
    e.samples.clear();
    e.offlineJobs.clear();
    e.initialized = false;
    e.offline = false;
    e.fallback = false;
    e.driver.clear();
    return Succeed();
}

bool BASS_Start() {
    return WhenOpen(false, [&](Engine& e) -> bool {
        e.outputRunning = true;
        return Succeed();
    });
}

bool BASS_Stop() {
    return WhenOpen(false, [&](Engine& e) -> bool {
        e.outputRunning = false;
        for (auto& [handle, c] : e.channels)
            c->state = BASS_ACTIVE_STOPPED;
        return Succeed();
    });
}

bool BASS_Pause() {
    return WhenOpen(false, [&](Engine& e) -> bool {
        e.outputRunning = false;
        return Succeed();
    });
}

uint32_t BASS_GetVolume() {
    return WhenOpen(uint32_t(-1), [&](Engine& e) -> uint32_t {
        tError = BASS_OK;
        return e.masterVolume;
    });
}

bool BASS_SetVolume(uint32_t volume) {
    return WhenOpen(false, [&](Engine& e) -> bool {
        if (volume > 100)
            return Fail(BASS_ERROR_ILLPARAM);
        e.masterVolume = volume;
        return Succeed();
    });
}

// [3D listener] ---------------------------------------------------------------------------------

bool BASS_Set3DFactors(float distf, float rollf, float doppf) {
    return WhenOpen(false, [&](Engine& e) -> bool {
        if (distf > 0)
            e.listener.distanceFactor = distf;
        if (rollf >= 0)
            e.listener.rolloffFactor = std::min(rollf, 10.0f);
        if (doppf >= 0)
            e.listener.dopplerFactor = std::min(doppf, 10.0f);
        return Succeed();
    });
}

bool BASS_Get3DFactors(float* distf, float* rollf, float* doppf) {
    return WhenOpen(false, [&](Engine& e) -> bool {
        if (distf)
            *distf = e.listener.distanceFactor;
        if (rollf)
            *rollf = e.listener.rolloffFactor;
        if (doppf)
            *doppf = e.listener.dopplerFactor;
        return Succeed();
    });
}

bool BASS_Set3DPosition(const BASS_3DVECTOR* pos, const BASS_3DVECTOR* vel,
                        const BASS_3DVECTOR* front, const BASS_3DVECTOR* top) {
    return WhenOpen(false, [&](Engine& e) -> bool {
        if (pos)
            e.listener.position = *pos;
        if (vel)
            e.listener.velocity = *vel;
        if (front)
            e.listener.front = *front;
        if (top)
            e.listener.top = *top;
        return Succeed();
    });
}

bool BASS_Get3DPosition(BASS_3DVECTOR* pos, BASS_3DVECTOR* vel, BASS_3DVECTOR* front,
                        BASS_3DVECTOR* top) {
    return WhenOpen(false, [&](Engine& e) -> bool {
        if (pos)
            *pos = e.listener.position;
        if (vel)
            *vel = e.listener.velocity;
        if (front)
            *front = e.listener.front;
        if (top)
            *top = e.listener.top;
        return Succeed();
    });
}

bool BASS_Apply3D() {
    return WhenOpen(false, [&](Engine& e) -> bool {
        for (auto& [handle, c] : e.channels)
            if (c->is3D)
                Apply3D(e, *c);
        return Succeed();
    });
}

bool BASS_Set3DAlgorithm(uint32_t algorithm) {
    return WhenOpen(false, [&](Engine& e) -> bool {
        if (algorithm > BASS_3DALG_LIGHT)
            return Fail(BASS_ERROR_ILLPARAM);
        e.listener.algorithm = algorithm;
        return Succeed();
    });
}

// [streams] -------------------------------------------------------------------------------------

HSTREAM BASS_StreamCreateFile(bool mem, const void* file, uint64_t offset, uint64_t length,
                              uint32_t flags) {
    return WhenOpen(HSTREAM(0), [&](Engine& e) -> HSTREAM {
        if (flags & BASS_STREAM_DECODE)
            return FailWith<HSTREAM>(BASS_ERROR_DECODE, 0);
        auto c = std::make_unique<Channel>();
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!ResolveFileArgument(mem, file, offset, length, c->fileData, data, size))
            return 0;
        c->decoder = AudioCreateDecoder(data, size, (flags & BASS_STREAM_PRESCAN) != 0);
        if (!c->decoder)
            return FailWith<HSTREAM>(BASS_ERROR_FILEFORM, 0);
        c->kind = ChannelKind_FileStream;
        c->flags = flags;
        c->rate = c->frequency = c->decoder->GetRate();
        c->channels = (flags & BASS_SAMPLE_MONO) ? 1 : std::min<uint32_t>(2, c->decoder->GetChannels());
        c->bytesPerSample = BytesPerSampleOf(flags);
        c->loop = (flags & BASS_SAMPLE_LOOP) != 0;
        c->is3D = (flags & BASS_SAMPLE_3D) != 0;
        tError = BASS_OK;
        return AddChannel(e, std::move(c))->handle;
    });
}

HSTREAM BASS_StreamCreateURL(const char*, uint32_t, uint32_t, const char*) {
    return WhenOpen(HSTREAM(0), [&](Engine&) -> HSTREAM {
        return FailWith<HSTREAM>(BASS_ERROR_FILEOPEN, 0);
    });
}

HSTREAM BASS_StreamCreate(uint32_t freq, uint32_t flags, STREAMPROC* proc, void* user) {
    return WhenOpen(HSTREAM(0), [&](Engine& e) -> HSTREAM {
        if (proc == nullptr || freq < uint32_t(MinFrequency) || freq > uint32_t(MaxFrequency))
            return FailWith<HSTREAM>(BASS_ERROR_ILLPARAM, 0);
        if (flags & BASS_STREAM_DECODE)
            return FailWith<HSTREAM>(BASS_ERROR_DECODE, 0);
        auto c = std::make_unique<Channel>();
        c->kind = ChannelKind_UserStream;
        c->flags = flags;
        c->rate = c->frequency = freq;
        c->channels = (flags & BASS_SAMPLE_MONO) ? 1 : 2;
        c->bytesPerSample = BytesPerSampleOf(flags);
        c->procedure = proc;
        c->user = user;
        c->is3D = (flags & BASS_SAMPLE_3D) != 0;
        tError = BASS_OK;
        return AddChannel(e, std::move(c))->handle;
    });
}

bool BASS_StreamFree(HSTREAM handle) {
    return OnStream(handle, false, [&](Engine& e, Channel*) -> bool {
        FreeChannel(e, handle);
        return Succeed();
    });
}

uint64_t BASS_StreamGetLength(HSTREAM handle) {
    return OnStream(handle, uint64_t(-1), [&](Engine&, Channel* c) -> uint64_t {
        if (c->kind == ChannelKind_UserStream)
            return FailWith<uint64_t>(BASS_ERROR_NOTFILE, uint64_t(-1));
        tError = BASS_OK;
        return c->decoder->GetLength() * BytesPerFrame(*c);
    });
}

bool BASS_StreamPlay(HSTREAM handle, bool flush, uint32_t flags) {
    return OnStream(handle, false, [&](Engine&, Channel* c) -> bool {
        c->loop = (flags & BASS_SAMPLE_LOOP) != 0;
        if (flush && c->kind == ChannelKind_FileStream)
            SeekSource(*c, 0);
        else if (flush)
            ResetPlayback(*c);
        c->state = BASS_ACTIVE_PLAYING;
        return Succeed();
    });
}

// [samples] -------------------------------------------------------------------------------------

HSAMPLE BASS_SampleLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t max,
                        uint32_t flags) {
    return WhenOpen(HSAMPLE(0), [&](Engine& e) -> HSAMPLE {
        if (max < 1 || max > 65535)
            return FailWith<HSAMPLE>(BASS_ERROR_ILLPARAM, 0);
        std::vector<uint8_t> storage;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!ResolveFileArgument(mem, file, offset, length, storage, data, size))
            return 0;
        auto decoder = AudioCreateDecoder(data, size, true);
        if (!decoder)
            return FailWith<HSAMPLE>(BASS_ERROR_FILEFORM, 0);
        auto s = std::make_shared<SampleData>();
        const uint32_t sourceChannels = decoder->GetChannels();
        s->channels = (flags & BASS_SAMPLE_MONO) ? 1 : std::min<uint32_t>(2, sourceChannels);
        // Decode the whole sound; the length is capped where byte positions would leave 32 bits.
        const uint64_t maxFrames = std::min<uint64_t>(MaxSampleFrames, 0x7FFFFFFFull / (uint64_t(s->channels) * BytesPerSampleOf(flags)));
        std::vector<float> block(size_t(4096) * sourceChannels);
        while (s->frameCount < maxFrames) {
            const uint32_t n = decoder->Read(block.data(), 4096);
            if (n == 0)
                break;
            const uint32_t keep = uint32_t(std::min<uint64_t>(n, maxFrames - s->frameCount));
            for (uint32_t i = 0; i < keep; ++i) {
                const float* f = block.data() + i * sourceChannels;
                if (s->channels == 1) {
                    float sum = 0;
                    for (uint32_t ch = 0; ch < sourceChannels; ++ch)
                        sum += f[ch];
                    s->frames.push_back(sum / sourceChannels);
                } else {
                    s->frames.push_back(f[0]);
                    s->frames.push_back(sourceChannels > 1 ? f[1] : f[0]);
                }
            }
            s->frameCount += keep;
        }
        s->nonFinite = decoder->GetNonFiniteSamples();
        BASS_SAMPLE& info = s->info;
        info.freq = decoder->GetRate();
        info.volume = 100;
        info.pan = 0;
        info.flags = flags;
        info.length = uint32_t(s->frameCount * s->channels * BytesPerSampleOf(flags));
        info.max = max;
        info.mode3d = BASS_3DMODE_NORMAL;
        info.mindist = 1.0f;
        info.maxdist = 1.0e9f;
        info.iangle = info.oangle = 360;
        info.outvol = 100;
        const HSAMPLE handle = NewHandle(e);
        e.samples[handle] = s;
        tError = BASS_OK;
        return handle;
    });
}

bool BASS_SampleFree(HSAMPLE handle) {
    return OnSample(handle, false, [&](Engine& e, std::shared_ptr<SampleData>& sample) {
        const std::vector<HCHANNEL> playing = sample->playing; // FreeChannel edits the list
        for (HCHANNEL channel : playing)
            FreeChannel(e, channel);
        e.samples.erase(handle); // last: sample refers into the table
        return Succeed();
    });
}

bool BASS_SampleGetInfo(HSAMPLE handle, BASS_SAMPLE* info) {
    return OnSample(handle, false, [&](Engine&, std::shared_ptr<SampleData>& sample) {
        if (info == nullptr)
            return Fail(BASS_ERROR_ILLPARAM);
        *info = sample->info;
        return Succeed();
    });
}

bool BASS_SampleSetInfo(HSAMPLE handle, const BASS_SAMPLE* info) {
    return OnSample(handle, false, [&](Engine&, std::shared_ptr<SampleData>& sample) {
        if (info == nullptr)
            return Fail(BASS_ERROR_ILLPARAM);
        BASS_SAMPLE& s = sample->info;
        s.freq = std::clamp<uint32_t>(info->freq, MinFrequency, MaxFrequency);
        s.volume = std::min<uint32_t>(info->volume, 100);
        s.pan = std::clamp(info->pan, -100, 100);
        const uint32_t changeable = BASS_SAMPLE_LOOP | BASS_SAMPLE_MUTEMAX;
        s.flags = (s.flags & ~changeable) | (info->flags & changeable);
        s.max = std::clamp<uint32_t>(info->max, 1, 65535);
        s.mode3d = info->mode3d <= uint32_t(BASS_3DMODE_OFF) ? info->mode3d : s.mode3d;
        s.mindist = info->mindist > 0 ? info->mindist : s.mindist;
        s.maxdist = info->maxdist > 0 ? info->maxdist : s.maxdist;
        s.iangle = std::min<uint32_t>(info->iangle, 360);
        s.oangle = std::min<uint32_t>(info->oangle, 360);
        s.outvol = std::min<uint32_t>(info->outvol, 100);
        s.vam = info->vam;
        s.priority = info->priority;
        return Succeed();
    });
}

HCHANNEL BASS_SamplePlay3D(HSAMPLE handle, const BASS_3DVECTOR* pos, const BASS_3DVECTOR* orient,
                           const BASS_3DVECTOR* vel) {
    return OnSample(handle, HCHANNEL(0), [&](Engine& e, std::shared_ptr<SampleData> s) -> HCHANNEL {
        // A free slot: below max, or a finished channel, or a replacement the flags allow.
        auto& playing = s->playing;
        if (playing.size() >= s->info.max) {
            HCHANNEL victim = 0;
            for (HCHANNEL h : playing) {
                Channel* c = FindChannel(e, h);
                if (c == nullptr || c->state == BASS_ACTIVE_STOPPED) {
                    victim = h;
                    break;
                }
            }
            const uint32_t over = s->info.flags & BASS_SAMPLE_OVER_DIST;
            if (victim == 0 && over != 0) {
                float best = -1.0f;
                for (HCHANNEL h : playing) {
                    Channel* c = FindChannel(e, h);
                    if (c == nullptr)
                        continue;
                    float score = 0;
                    if (over == BASS_SAMPLE_OVER_VOL)
                        score = 100.0f - c->volume;
                    else if (over == BASS_SAMPLE_OVER_POS)
                        score = float(e.startCounter - c->startOrder);
                    else
                        score = Length(Sub(c->placement.position, e.listener.position));
                    if (score > best) {
                        best = score;
                        victim = h;
                    }
                }
            }
            if (victim == 0)
                return FailWith<HCHANNEL>(BASS_ERROR_NOCHAN, 0);
            FreeChannel(e, victim);
        }
        auto c = std::make_unique<Channel>();
        c->kind = ChannelKind_Sample;
        c->flags = s->info.flags;
        c->sample = s;
        c->sampleHandle = handle;
        c->rate = s->info.freq;
        c->frequency = s->info.freq;
        c->channels = s->channels;
        c->bytesPerSample = BytesPerSampleOf(s->info.flags);
        c->volume = int(s->info.volume);
        c->pan = s->info.pan;
        c->loop = (s->info.flags & BASS_SAMPLE_LOOP) != 0;
        c->is3D = (s->info.flags & BASS_SAMPLE_3D) != 0;
        c->placement.mode = int(s->info.mode3d);
        c->placement.minDistance = s->info.mindist;
        c->placement.maxDistance = s->info.maxdist;
        c->placement.insideAngle = s->info.iangle;
        c->placement.outsideAngle = s->info.oangle;
        c->placement.outsideVolume = s->info.outvol;
        c->placement.position = pos ? *pos : e.listener.position;
        if (orient)
            c->placement.orientation = *orient;
        if (vel)
            c->placement.velocity = *vel;
        c->startOrder = ++e.startCounter;
        c->state = BASS_ACTIVE_PLAYING;
        Channel* added = AddChannel(e, std::move(c));
        if (added->is3D)
            Apply3D(e, *added);
        s->playing.push_back(added->handle);
        tError = BASS_OK;
        return added->handle;
    });
}

HCHANNEL BASS_SamplePlay(HSAMPLE handle) { return BASS_SamplePlay3D(handle, nullptr, nullptr, nullptr); }

bool BASS_SampleStop(HSAMPLE handle) {
    return OnSample(handle, false, [&](Engine& e, std::shared_ptr<SampleData>& sample) {
        for (HCHANNEL h : sample->playing)
            if (Channel* c = FindChannel(e, h))
                c->state = BASS_ACTIVE_STOPPED;
        return Succeed();
    });
}

// [music] ---------------------------------------------------------------------------------------

namespace {

void ApplyMusicFlags(Channel& c, uint32_t flags) {
    c.flags = flags;
    c.loop = (flags & BASS_MUSIC_LOOP) != 0;
    const bool interpolate = (flags & BASS_MUSIC_NONINTER) == 0;
    const bool ramp = (flags & (BASS_MUSIC_RAMP | BASS_MUSIC_RAMPS)) != 0;
    c.module->SetLoop(c.loop);
    c.module->SetInterpolation(interpolate);
    c.module->SetRamping(ramp);
    c.is3D = (flags & BASS_MUSIC_3D) != 0;
    SeekGuard guard(c.seek->lock);
    c.seek->loop = c.loop;
    c.seek->interpolate = interpolate;
    c.seek->ramp = ramp;
}

// After the library's own order seek: a pending seek by time is dropped, and the module, whose
// note state the library worked out, no longer counts as exact (it is not parked when replaced).
// Order 0 row 0 is the song's start, exact again.
void MovedByOrder(Channel& c) {
    CancelModuleSeek(c);
    c.position = c.module->GetPositionFrames();
    c.moduleExact = c.position == 0;
    c.nextTrail = c.position + uint64_t(TrailRefreshSeconds * c.rate);
    ResetPlayback(c);
}

} // namespace

HMUSIC BASS_MusicLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t flags,
                      uint32_t freq) {
    return WhenOpen(HMUSIC(0), [&](Engine& e) -> HMUSIC {
        if (freq != 0 && (freq < 8000 || freq > 192000))
            return FailWith<HMUSIC>(BASS_ERROR_ILLPARAM, 0);
        std::vector<uint8_t> storage;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!ResolveFileArgument(mem, file, offset, length, storage, data, size))
            return 0;
        auto c = std::make_unique<Channel>();
        const uint32_t rate = freq != 0 ? freq : e.rate;
        // The module decoder copies the file, so memory may go as soon as this returns.
        std::unique_ptr<ModuleDecoder> module = AudioCreateModuleDecoder(data, size, rate, (flags & BASS_MUSIC_MONO) != 0);
        if (!module)
            return FailWith<HMUSIC>(BASS_ERROR_FILEFORM, 0);
        c->kind = ChannelKind_Music;
        c->module = module.get();
        c->decoder = std::move(module);
        c->seek = std::make_shared<ModuleSeek>();
        c->seek->data.assign(data, data + size);
        c->seek->rate = rate;
        c->seek->mono = (flags & BASS_MUSIC_MONO) != 0;
        c->nextTrail = uint64_t(TrailRefreshSeconds * rate);
        c->rate = c->frequency = rate;
        c->channels = (flags & BASS_MUSIC_MONO) ? 1 : 2;
        c->bytesPerSample = 2;
        ApplyMusicFlags(*c, flags);
        tError = BASS_OK;
        Channel* added = AddChannel(e, std::move(c));
        added->seek->handle = added->handle;
        return added->handle;
    });
}

bool BASS_MusicFree(HMUSIC handle) {
    return OnMusic(handle, false, [&](Engine& e, Channel*) -> bool {
        FreeChannel(e, handle);
        return Succeed();
    });
}

uint32_t BASS_MusicGetLength(HMUSIC handle, bool playlen) {
    return OnMusic(handle, uint32_t(-1), [&](Engine&, Channel* c) -> uint32_t {
        tError = BASS_OK;
        if (!playlen)
            return c->module->GetOrderCount();
        const double bytes = std::max(0.0, c->module->GetDurationSeconds()) * c->rate * double(BytesPerFrame(*c));
        return bytes >= 4294967295.0 ? FailWith<uint32_t>(BASS_ERROR_NOTAVAIL, uint32_t(-1)) : uint32_t(bytes);
    });
}

bool BASS_MusicPreBuf(HMUSIC handle) {
    return OnMusic(handle, false, [&](Engine&, Channel*) -> bool {
        return Succeed();
    });
}

bool BASS_MusicPlayEx(HMUSIC handle, uint32_t pos, uint32_t flags, bool reset) {
    return OnMusic(handle, false, [&](Engine&, Channel* c) -> bool {
        if (flags != uint32_t(-1))
            ApplyMusicFlags(*c, flags);
        const uint32_t order = pos & 0xFFFF;
        const uint32_t row = (pos >> 16) == 0xFFFF ? 0 : pos >> 16;
        (void)reset; // moving the position restarts the song's channels in the module library
        if (!c->module->SeekOrder(order, row))
            return Fail(BASS_ERROR_POSITION);
        MovedByOrder(*c);
        c->state = BASS_ACTIVE_PLAYING;
        return Succeed();
    });
}

bool BASS_MusicPlay(HMUSIC handle) {
    return OnMusic(handle, false, [&](Engine&, Channel* c) -> bool {
        c->state = BASS_ACTIVE_PLAYING;
        return Succeed();
    });
}

// [channels] ------------------------------------------------------------------------------------

bool BASS_ChannelStop(uint32_t handle) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        c->state = BASS_ACTIVE_STOPPED;
        return Succeed();
    });
}

bool BASS_ChannelPause(uint32_t handle) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (c->state == BASS_ACTIVE_PAUSED)
            return Fail(BASS_ERROR_ALREADY);
        if (c->state != BASS_ACTIVE_PLAYING)
            return Fail(BASS_ERROR_NOPLAY);
        c->state = BASS_ACTIVE_PAUSED;
        return Succeed();
    });
}

bool BASS_ChannelResume(uint32_t handle) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (c->state != BASS_ACTIVE_PAUSED)
            return Fail(BASS_ERROR_NOPAUSE);
        c->state = BASS_ACTIVE_PLAYING;
        return Succeed();
    });
}

uint32_t BASS_ChannelIsActive(uint32_t handle) {
    return OnChannel(handle, BASS_ACTIVE_STOPPED, [&](Engine&, Channel* c) -> uint32_t {
        tError = BASS_OK;
        return c->state;
    });
}

bool BASS_ChannelSetAttributes(uint32_t handle, int freq, int volume, int pan) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (freq == 0)
            c->frequency = c->rate;
        else if (freq != -1)
            c->frequency = uint32_t(std::clamp(freq, MinFrequency, MaxFrequency));
        if (volume != -1)
            c->volume = std::clamp(volume, 0, 100);
        if (pan != -101)
            c->pan = std::clamp(pan, -100, 100);
        return Succeed();
    });
}

bool BASS_ChannelGetAttributes(uint32_t handle, uint32_t* freq, uint32_t* volume, int* pan) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (freq)
            *freq = c->frequency;
        if (volume)
            *volume = uint32_t(c->volume);
        if (pan)
            *pan = c->pan;
        return Succeed();
    });
}

bool BASS_ChannelSet3DAttributes(uint32_t handle, int mode, float min, float max, int iangle,
                                 int oangle, int outvol) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (!c->is3D)
            return Fail(BASS_ERROR_NO3D);
        Placement3D& p = c->placement;
        if (mode >= BASS_3DMODE_NORMAL && mode <= BASS_3DMODE_OFF)
            p.mode = mode;
        else if (mode != -1)
            return Fail(BASS_ERROR_ILLPARAM);
        if (min > 0)
            p.minDistance = min;
        if (max > 0)
            p.maxDistance = max;
        if (iangle >= 0)
            p.insideAngle = uint32_t(std::min(iangle, 360));
        if (oangle >= 0)
            p.outsideAngle = uint32_t(std::min(oangle, 360));
        if (outvol >= 0)
            p.outsideVolume = uint32_t(std::min(outvol, 100));
        return Succeed();
    });
}

bool BASS_ChannelGet3DAttributes(uint32_t handle, uint32_t* mode, float* min, float* max,
                                 uint32_t* iangle, uint32_t* oangle, uint32_t* outvol) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (!c->is3D)
            return Fail(BASS_ERROR_NO3D);
        const Placement3D& p = c->placement;
        if (mode)
            *mode = uint32_t(p.mode);
        if (min)
            *min = p.minDistance;
        if (max)
            *max = p.maxDistance;
        if (iangle)
            *iangle = p.insideAngle;
        if (oangle)
            *oangle = p.outsideAngle;
        if (outvol)
            *outvol = p.outsideVolume;
        return Succeed();
    });
}

bool BASS_ChannelSet3DPosition(uint32_t handle, const BASS_3DVECTOR* pos,
                               const BASS_3DVECTOR* orient, const BASS_3DVECTOR* vel) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (!c->is3D)
            return Fail(BASS_ERROR_NO3D);
        if (pos)
            c->placement.position = *pos;
        if (orient)
            c->placement.orientation = *orient;
        if (vel)
            c->placement.velocity = *vel;
        return Succeed();
    });
}

bool BASS_ChannelGet3DPosition(uint32_t handle, BASS_3DVECTOR* pos, BASS_3DVECTOR* orient,
                               BASS_3DVECTOR* vel) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (!c->is3D)
            return Fail(BASS_ERROR_NO3D);
        if (pos)
            *pos = c->placement.position;
        if (orient)
            *orient = c->placement.orientation;
        if (vel)
            *vel = c->placement.velocity;
        return Succeed();
    });
}

HFX BASS_ChannelSetFX(uint32_t handle, uint32_t) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    if (FindChannel(e, handle) == nullptr)
        return FailWith<HFX>(BASS_ERROR_HANDLE, 0);
    return FailWith<HFX>(BASS_ERROR_NOFX, 0);
}

float BASS_ChannelBytes2Seconds(uint32_t handle, uint64_t pos) {
    return OnChannel(handle, -1.0f, [&](Engine&, Channel* c) -> float {
        tError = BASS_OK;
        return float(double(pos) / (double(c->rate) * double(BytesPerFrame(*c))));
    });
}

uint64_t BASS_ChannelSeconds2Bytes(uint32_t handle, float pos) {
    return OnChannel(handle, uint64_t(-1), [&](Engine&, Channel* c) -> uint64_t {
        tError = BASS_OK;
        if (!(pos > 0)) // also NaN
            return 0;
        const double frames = std::min(double(pos) * c->rate, 1.0e15);
        return uint64_t(frames) * BytesPerFrame(*c);
    });
}

uint64_t BASS_ChannelGetPosition(uint32_t handle) {
    return OnChannel(handle, uint64_t(-1), [&](Engine&, Channel* c) -> uint64_t {
        tError = BASS_OK;
        return c->position * BytesPerFrame(*c);
    });
}

bool BASS_ChannelSetPosition(uint32_t handle, uint64_t pos) {
    return OnChannel(handle, false, [&](Engine&, Channel* c) -> bool {
        if (c->kind == ChannelKind_UserStream)
            return Fail(BASS_ERROR_NOTFILE);
        if (c->kind == ChannelKind_Music && (pos & BASS_MUSIC_ORDER_POSITION) == BASS_MUSIC_ORDER_POSITION) {
            const uint32_t order = uint32_t(pos & 0xFFFF);
            const uint32_t rowBits = uint32_t(pos >> 16) & 0xFFFF;
            if (!c->module->SeekOrder(order, rowBits == 0xFFFF ? 0 : rowBits))
                return Fail(BASS_ERROR_POSITION);
            MovedByOrder(*c);
            return Succeed();
        }
        const uint64_t frame = pos / BytesPerFrame(*c);
        const uint64_t length = c->kind == ChannelKind_Sample ? c->sample->frameCount : c->decoder->GetLength();
        if (frame > length && !(c->kind == ChannelKind_FileStream && length == 0))
            return Fail(BASS_ERROR_POSITION);
        if (!SeekSource(*c, frame))
            return Fail(BASS_ERROR_POSITION);
        return Succeed();
    });
}

uint32_t BASS_ChannelGetData(uint32_t handle, void* buffer, uint32_t length) {
    return OnChannel(handle, uint32_t(-1), [&](Engine&, Channel* c) -> uint32_t {
        if (buffer == nullptr)
            return FailWith<uint32_t>(BASS_ERROR_ILLPARAM, uint32_t(-1));
        std::vector<float> ordered(2 * HistoryFrames, 0.0f);
        const uint32_t available = c->history.empty() ? 0 : HistoryInOrder(*c, ordered.data());
        if (length & BASS_DATA_FFT512) {
            const uint32_t which = length & 0x7;
            if (which > 3)
                return FailWith<uint32_t>(BASS_ERROR_ILLPARAM, uint32_t(-1));
            const uint32_t fftSize = 512u << which;
            const uint32_t channels = (length & BASS_DATA_FFT_INDIVIDUAL) && c->channels > 1 ? 2 : 1;
            if (!AudioInternal::Spectrum(ordered.data(), available, fftSize, channels,
                                         (length & BASS_DATA_FFT_NOWINDOW) == 0, static_cast<float*>(buffer)))
                return FailWith<uint32_t>(BASS_ERROR_ILLPARAM, uint32_t(-1));
            tError = BASS_OK;
            return fftSize / 2 * channels * uint32_t(sizeof(float));
        }
        // Plain data: the latest frames, 16-bit or float stereo.
        const bool asFloat = (length & BASS_DATA_FLOAT) != 0;
        const uint32_t bytes = length & ~BASS_DATA_FLOAT;
        const uint32_t frameBytes = asFloat ? 8 : 4;
        const uint32_t frames = std::min(bytes / frameBytes, available);
        const float* latest = ordered.data() + 2 * (available - frames);
        for (uint32_t i = 0; i < 2 * frames; ++i) {
            if (asFloat)
                static_cast<float*>(buffer)[i] = latest[i];
            else
                static_cast<int16_t*>(buffer)[i] = int16_t(std::clamp(std::round(latest[i] * 32768.0f), -32768.0f, 32767.0f));
        }
        tError = BASS_OK;
        return frames * frameBytes;
    });
}

// [stand-in extras] -----------------------------------------------------------------------------

namespace Kestrivane::Platform {

void AudioInternal::MixerRender(int16_t* out, uint32_t frames) {
    Engine& e = GetEngine();
    const auto asked = std::chrono::steady_clock::now(); // the longest mix counts a wait for the lock
    Guard guard(e.lock);
    if (e.mixing) { // asked from inside a stream procedure: no mix within a mix
        std::fill(out, out + 2 * size_t(frames), int16_t(0));
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    while (frames > 0) {
        const uint32_t n = std::min(frames, MixBlockFrames);
        MixBlock(e, out, n);
        out += 2 * n;
        frames -= n;
    }
    // An offline output's trailers, now that the block is mixed.
    std::vector<std::shared_ptr<ModuleSeek>> jobs;
    jobs.swap(e.offlineJobs);
    for (const auto& job : jobs)
        RunModuleJobs(e, *job);
    const uint64_t took = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - start).count());
    e.stats.mixNanoseconds += took;
    e.stats.mixMaxNanoseconds = std::max(e.stats.mixMaxNanoseconds, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                        std::chrono::steady_clock::now() - asked).count()));
}

void AudioSetOfflineInit(bool offline) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    e.offlineInit = offline;
}

bool AudioInitOffline(uint32_t freq) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    if (e.initialized)
        return Fail(BASS_ERROR_ALREADY);
    if (freq < 8000 || freq > 192000)
        return Fail(BASS_ERROR_ILLPARAM);
    ResetOutput(e, freq);
    e.initialized = true;
    e.offline = true;
    e.fallback = false;
    e.driver = "offline";
    return Succeed();
}

uint32_t AudioRenderOffline(int16_t* out, uint32_t frames) {
    Engine& e = GetEngine();
    {
        Guard guard(e.lock);
        if (!e.initialized || !e.offline || out == nullptr)
            return FailWith<uint32_t>(BASS_ERROR_INIT, 0);
    }
    AudioInternal::MixerRender(out, frames);
    tError = BASS_OK;
    return frames;
}

bool AudioIsFallbackOutput() {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return e.initialized && e.fallback;
}

bool AudioHasNonFiniteSamples(uint32_t handle) {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    auto sample = e.samples.find(handle);
    if (sample != e.samples.end())
        return sample->second->nonFinite != 0;
    const Channel* c = FindChannel(e, handle);
    if (c == nullptr)
        return false;
    if (c->sample)
        return c->sample->nonFinite != 0;
    return c->decoder && c->decoder->GetNonFiniteSamples() != 0;
}

std::string AudioGetDriverName() {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return e.initialized ? e.driver : std::string();
}

uint64_t AudioGetOutputFrames() {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return e.outputFrames;
}

uint32_t AudioGetOutputRate() {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    return e.initialized ? e.rate : 0;
}

AudioMixStats AudioGetMixStats() {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    AudioMixStats stats = e.stats;
    stats.frames = e.outputFrames;
    stats.seekFrames = e.seekFrames;
    stats.seeksDone = e.seeksDone;
    stats.seekJumps = e.seekJumps;
    return stats;
}

void AudioResetMixMax() {
    Engine& e = GetEngine();
    Guard guard(e.lock);
    e.stats.mixMaxNanoseconds = 0;
}

void AudioSetSeekHook(void (*hook)(void* user), void* user) {
    Engine& e = GetEngine();
    e.seekHookUser = user;
    e.seekHook = hook;
}

bool AudioWaitForSeeks(uint32_t capMilliseconds) {
    SeekWorker& w = GetEngine().worker;
    std::unique_lock<std::mutex> lock(w.lock);
    return w.idle.wait_for(lock, std::chrono::milliseconds(capMilliseconds),
                           [&] { return w.jobs.empty() && !w.busy; });
}

} // namespace Kestrivane::Platform
