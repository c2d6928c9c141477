// The SID sound: a PSID tune's player rendered frame by frame into a user stream.
#include "core/device/Sound.h"

#include "core/base/Log.h"
#include "core/music/SidPlayer.h"
#include "platform/audio/Bass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Kestrivane::Core {

namespace {

constexpr uint32_t SidFrameBytes = 4; // one stereo frame of two signed 16-bit samples

uint32_t SidStreamProcedure(HSTREAM stream, void* buffer, uint32_t length, void* user) {
    return SidSound::SidStreamCallback(stream, buffer, length, user);
}

// A seek runs in pieces of this many cycles of play calls, looking between them for a newer
// request or the sound's end.
constexpr int64_t SeekPieceCycles = 2000000;
// Rounds in which a seek goes on by the silence the callback gave meanwhile.
constexpr int CatchUpRounds = 8;

} // namespace

// The seek thread's state. player is held by the callback while it renders and by the seek while
// it runs; everything else is guarded by lock.
struct SidSeekWork {
    std::mutex player;
    std::mutex lock;
    std::condition_variable wake, done;
    uint64_t request = 0;  // latest request
    uint64_t finished = 0; // latest request that reached its target
    int32_t seconds = 0;
    bool stop = false;
    std::thread thread;
    // Frames the callback filled with silence because a seek had the player.
    std::atomic<uint64_t> silentFrames{0};
};

SidSound::SidSound(SidPlayer* player) : mpPlayer(player), mpSeek(std::make_unique<SidSeekWork>()) {
    if (mpPlayer)
        mpRegisterLog = SidPlayer::GetRegisterLog(mpPlayer);
}

SidSound::~SidSound() {
    if (mHandle != 0) {
        Stop();
        BASS_StreamFree(mHandle);
    }
    {
        std::lock_guard<std::mutex> guard(mpSeek->lock);
        mpSeek->stop = true;
    }
    mpSeek->wake.notify_all();
    if (mpSeek->thread.joinable())
        mpSeek->thread.join();
    // The stream and the seek thread are gone, so nothing can reach the player any more.
    if (mpPlayer != nullptr)
        ReportCutOffRoutines();
    SidPlayer::Free(mpPlayer);
}

void SidSound::ReportCutOffRoutines() {
    if (mpPlayer == nullptr)
        return;
    std::unique_lock<std::mutex> hold(mpSeek->player, std::try_to_lock);
    if (!hold.owns_lock())
        return;
    const uint8_t fresh = uint8_t(mpPlayer->cutOff & ~mReportedCutOffs);
    if (fresh & SidRoutine_Init)
        Log::Output("Tune \"%s\": the init routine did not return within %d cycles and was cut off\n",
                    GetFileName(), int(mpPlayer->initBudget));
    if (fresh & SidRoutine_Play)
        Log::Output("Tune \"%s\": the play routine did not return within %d cycles and was cut off\n",
                    GetFileName(), int(mpPlayer->playBudget));
    mReportedCutOffs |= fresh;
}

void SidSound::Play(bool) {
    if (!mReady || mpPlayer == nullptr)
        return;
    if (mHandle != 0) {
        Stop();
        BASS_StreamFree(mHandle);
        SetHandle(0);
    }
    ReportCutOffRoutines();
    const HSTREAM stream = BASS_StreamCreate(SidPlayer::GetSampleRate(), 0, SidStreamProcedure, this);
    SetHandle(stream);
    if (stream != 0)
        BASS_StreamPlay(stream, false, 0);
}

void SidSound::SetPositionTime(float seconds) {
    if (mpPlayer == nullptr)
        return;
    if (!std::isfinite(seconds))
        seconds = 0.0f;
    const int32_t whole = int32_t(std::clamp(seconds, -2147483648.0f, 2147483520.0f));
    ReportCutOffRoutines(); // the stream's calls since the last report
    {
        std::lock_guard<std::mutex> guard(mpSeek->lock);
        mpSeek->seconds = whole;
        ++mpSeek->request;
        if (!mpSeek->thread.joinable())
            mpSeek->thread = std::thread([this] { RunSeeks(); });
    }
    mpSeek->wake.notify_one();
}

bool SidSound::WaitForSeek(uint32_t capMilliseconds) {
    std::unique_lock<std::mutex> lock(mpSeek->lock);
    return mpSeek->done.wait_for(lock, std::chrono::milliseconds(capMilliseconds),
                                 [&] { return mpSeek->finished == mpSeek->request; });
}

// The seek thread: takes the player from the callback for each request, runs the tune silently
// to the target in pieces, then on by the silence the callback gave meanwhile, and drops what was
// carried over from before. A newer request takes over from where the tune stands.
void SidSound::RunSeeks() {
    SidSeekWork& w = *mpSeek;
    std::unique_lock<std::mutex> lock(w.lock);
    for (;;) {
        w.wake.wait(lock, [&] { return w.stop || w.request != w.finished; });
        if (w.stop)
            return;
        const uint64_t request = w.request;
        const int32_t seconds = w.seconds;
        lock.unlock();
        bool superseded = false;
        {
            std::lock_guard<std::mutex> hold(w.player);
            const uint64_t silentBefore = w.silentFrames;
            int64_t target = SidPlayer::BeginSeek(mpPlayer, seconds);
            uint64_t counted = silentBefore;
            for (int round = 0; target >= 0 && round <= CatchUpRounds && !superseded; ++round) {
                while (!SidPlayer::ContinueSeek(mpPlayer, target, SeekPieceCycles)) {
                    std::lock_guard<std::mutex> guard(w.lock);
                    if (w.stop || w.request != request) {
                        superseded = true;
                        break;
                    }
                }
                // What the show played meanwhile, as silence: the tune goes on by as much.
                const uint64_t silent = w.silentFrames;
                if (silent == counted)
                    break;
                target += int64_t(silent - counted);
                counted = silent;
            }
            mCarryOverCount = 0;
            mpCarryOver = nullptr;
        }
        lock.lock();
        if (!superseded && w.request == request) {
            w.finished = request;
            w.done.notify_all();
        }
    }
}

uint32_t SidSound::SidStreamCallback(uint32_t, void* buffer, uint32_t length, void* user) {
    auto* sound = static_cast<SidSound*>(user);
    if (sound == nullptr || buffer == nullptr)
        return 0;
    auto* out = static_cast<int16_t*>(buffer);
    const uint32_t wanted = length / SidFrameBytes;
    uint32_t written = 0;
    // While a seek has the player, silence, counted for the seek to make up.
    std::unique_lock<std::mutex> hold(sound->mpSeek->player, std::try_to_lock);
    if (!hold.owns_lock()) {
        sound->mpSeek->silentFrames += wanted;
        std::memset(buffer, 0, length);
        return length;
    }
    // Frames left over from the last rendered SID frame come first, as many as fit.
    if (sound->mCarryOverCount > 0 && sound->mpCarryOver != nullptr) {
        const uint32_t n = std::min(sound->mCarryOverCount, wanted);
        std::memcpy(out, sound->mpCarryOver, size_t(n) * SidFrameBytes);
        written = n;
        sound->mpCarryOver += 2 * n;
        sound->mCarryOverCount -= n;
    }
    while (written < wanted && sound->mpPlayer != nullptr) {
        uint32_t count = 0;
        const int16_t* frame = SidPlayer::RenderFrame(sound->mpPlayer, &count);
        SidPlayer::LogRegisters(sound->mpPlayer);
        if (frame == nullptr || count == 0)
            break; // no song running: the rest is silence
        count = std::min(count, SidOutputPairs);
        const uint32_t n = std::min(count, wanted - written);
        std::memcpy(out + 2 * written, frame, size_t(n) * SidFrameBytes);
        written += n;
        if (n < count) {
            sound->mpCarryOver = frame + 2 * n;
            sound->mCarryOverCount = count - n;
        }
    }
    // Silence for what could not be rendered, and for a trailing part of a frame.
    std::memset(reinterpret_cast<uint8_t*>(buffer) + size_t(written) * SidFrameBytes, 0,
                length - written * SidFrameBytes);
    return length;
}

} // namespace Kestrivane::Core
