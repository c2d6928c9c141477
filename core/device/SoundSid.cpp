// The SID sound: a PSID tune's player rendered frame by frame into a user stream.
#include "core/device/Sound.h"

#include "core/base/Log.h"
#include "core/music/SidPlayer.h"
#include "platform/audio/Bass.h"

#include <algorithm>
#include <cstring>

namespace Kestrivane::Core {

namespace {

constexpr uint32_t SidFrameBytes = 4; // one stereo frame of two signed 16-bit samples

uint32_t SidStreamProcedure(HSTREAM stream, void* buffer, uint32_t length, void* user) {
    return SidSound::SidStreamCallback(stream, buffer, length, user);
}

} // namespace

SidSound::SidSound(SidPlayer* player) : mpPlayer(player) {
    if (mpPlayer)
        mpRegisterLog = SidPlayer::GetRegisterLog(mpPlayer);
}

SidSound::~SidSound() {
    if (mHandle != 0) {
        Stop();
        BASS_StreamFree(mHandle);
    }
    // The stream is gone, so no callback can reach the player any more.
    if (mpPlayer != nullptr)
        ReportCutOffRoutines();
    SidPlayer::Free(mpPlayer);
}

void SidSound::ReportCutOffRoutines() {
    if (mpPlayer == nullptr)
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
    const int32_t whole = int32_t(std::clamp(seconds, -2147483648.0f, 2147483520.0f));
    // The callback must not render while the player seeks: pause the stream around it.
    const bool wasPaused = IsPaused();
    if (!wasPaused)
        BASS_ChannelPause(mHandle);
    SidPlayer::Seek(mpPlayer, whole);
    ReportCutOffRoutines(); // the seek's calls and the stream's since the last report
    // What was left of the frame before the seek belongs to the old position.
    mCarryOverCount = 0;
    mpCarryOver = nullptr;
    if (!wasPaused)
        BASS_ChannelResume(mHandle);
}

uint32_t SidSound::SidStreamCallback(uint32_t, void* buffer, uint32_t length, void* user) {
    auto* sound = static_cast<SidSound*>(user);
    if (sound == nullptr || buffer == nullptr)
        return 0;
    auto* out = static_cast<int16_t*>(buffer);
    const uint32_t wanted = length / SidFrameBytes;
    uint32_t written = 0;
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
