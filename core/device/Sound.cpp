// Sounds on the audio library: the channel operations every kind shares, and the stream, sample
// and module kinds.
#include "core/device/Sound.h"

#include "core/device/SoundDevice.h"
#include "platform/audio/Bass.h"

#include <cmath>

namespace Kestrivane::Core {

namespace {

BASS_3DVECTOR ToBass(const D3DXVECTOR3& v) { return {v.x, v.y, v.z}; }
void FromBass(const BASS_3DVECTOR& v, D3DXVECTOR3* out) {
    if (out)
        *out = D3DXVECTOR3(v.x, v.y, v.z);
}

} // namespace

// Sound ----------------------------------------------------------------------------------------
// The SID kind renders into a user stream that has no 3D, attributes or byte positions of its
// own: slots 6 to 14 do nothing for it.

void Sound::Stop() { BASS_ChannelStop(mChannel); }

void Sound::TogglePause() {
    if (IsPaused())
        BASS_ChannelResume(mChannel);
    else
        BASS_ChannelPause(mChannel);
}

bool Sound::IsPaused() { return BASS_ChannelIsActive(mChannel) == BASS_ACTIVE_PAUSED; }

void Sound::Get3DAttributes(unsigned* mode, float* min, float* max, unsigned* iangle,
                            unsigned* oangle, unsigned* outvol) {
    if (GetSoundType() != SoundType_Sid)
        BASS_ChannelGet3DAttributes(mChannel, mode, min, max, iangle, oangle, outvol);
}

void Sound::Set3DAttributes(int mode, float min, float max, int iangle, int oangle, int outvol) {
    if (GetSoundType() != SoundType_Sid)
        BASS_ChannelSet3DAttributes(mChannel, mode, min, max, iangle, oangle, outvol);
}

void Sound::GetAttributes(unsigned* freq, unsigned* volume, int* pan) {
    if (GetSoundType() != SoundType_Sid)
        BASS_ChannelGetAttributes(mChannel, freq, volume, pan);
}

void Sound::SetAttributes(int freq, int volume, int pan) {
    if (GetSoundType() != SoundType_Sid)
        BASS_ChannelSetAttributes(mChannel, freq, volume, pan);
}

void Sound::Get3DPosition(D3DXVECTOR3* position, D3DXVECTOR3* orientation, D3DXVECTOR3* velocity) {
    if (GetSoundType() == SoundType_Sid)
        return;
    BASS_3DVECTOR p, o, v;
    if (BASS_ChannelGet3DPosition(mChannel, &p, &o, &v)) {
        FromBass(p, position);
        FromBass(o, orientation);
        FromBass(v, velocity);
    }
}

void Sound::Set3DPosition(D3DXVECTOR3* position, D3DXVECTOR3* orientation, D3DXVECTOR3* velocity) {
    if (GetSoundType() == SoundType_Sid)
        return;
    BASS_3DVECTOR p, o, v;
    if (position)
        p = ToBass(*position);
    if (orientation)
        o = ToBass(*orientation);
    if (velocity)
        v = ToBass(*velocity);
    BASS_ChannelSet3DPosition(mChannel, position ? &p : nullptr, orientation ? &o : nullptr,
                              velocity ? &v : nullptr);
}

void Sound::SetFX(unsigned fx) {
    if (GetSoundType() != SoundType_Sid)
        BASS_ChannelSetFX(mChannel, fx);
}

float Sound::Bytes2Seconds(uint64_t bytes) {
    if (GetSoundType() == SoundType_Sid)
        return 0.0f;
    return BASS_ChannelBytes2Seconds(mChannel, bytes);
}

uint64_t Sound::Seconds2Bytes(float seconds) {
    if (GetSoundType() == SoundType_Sid)
        return 0;
    return BASS_ChannelSeconds2Bytes(mChannel, seconds);
}

uint64_t Sound::GetPosition() { return BASS_ChannelGetPosition(mChannel); }

void Sound::SetPositionBytes(uint64_t position) {
    if (GetSoundType() == SoundType_Music) {
        // The audio library reads the low word of a module position as the order when all the
        // higher bits are set.
        BASS_ChannelSetPosition(mChannel, (position & 0xFFFF) | 0xFFFFFFFFFFFF0000ull);
        return;
    }
    BASS_ChannelSetPosition(mChannel, position);
}

void Sound::SetPositionTime(float seconds) {
    if (GetSoundType() == SoundType_Music) {
        // A byte position of the music's output: the library moves the module there by time.
        BASS_ChannelSetPosition(mChannel, Seconds2Bytes(seconds));
        return;
    }
    SetPositionBytes(Seconds2Bytes(seconds));
}

const char* Sound::GetFileName() { return mFileName; }

void Sound::SetFileName(const char* name) { mFileName = String(name); }

void Sound::UpdateFFT() {
    SoundDevice* device = SoundDevice::GetInstance();
    if (mChannel == 0 || device == nullptr || device->GetFFT() == nullptr)
        return;
    BASS_ChannelGetData(mChannel, device->GetFFT(), BASS_DATA_FFT512);
}

// StreamSound ----------------------------------------------------------------------------------

StreamSound::~StreamSound() {
    if (mHandle != 0) {
        Stop();
        BASS_StreamFree(mHandle);
    }
}

void StreamSound::Play(bool loop) { BASS_StreamPlay(mHandle, true, loop ? BASS_SAMPLE_LOOP : 0); }

uint64_t StreamSound::GetLength() { return BASS_StreamGetLength(mHandle); }

// SampleSound ----------------------------------------------------------------------------------

SampleSound::~SampleSound() {
    if (mHandle != 0) {
        Stop();
        BASS_SampleFree(mHandle);
    }
}

void SampleSound::Play(bool) {
    const uint32_t channel = BASS_SamplePlay3D(mHandle, nullptr, nullptr, nullptr);
    if (channel != 0)
        mChannel = channel;
}

void SampleSound::Stop() { BASS_SampleStop(mHandle); }

void SampleSound::SetAttributes(int freq, int volume, int pan) {
    // The defaults of the sample, so that the next Play starts with them, and the channel that
    // plays now.
    BASS_SAMPLE info;
    if (BASS_SampleGetInfo(mHandle, &info)) {
        if (freq > 0)
            info.freq = unsigned(freq);
        if (volume != -1)
            info.volume = unsigned(volume < 0 ? 0 : volume > 100 ? 100 : volume);
        if (pan != -101)
            info.pan = pan < -100 ? -100 : pan > 100 ? 100 : pan;
        BASS_SampleSetInfo(mHandle, &info);
    }
    if (mChannel != 0)
        BASS_ChannelSetAttributes(mChannel, freq, volume, pan);
}

void SampleSound::GetAttributes(unsigned* freq, unsigned* volume, int* pan) {
    if (mChannel != 0 && BASS_ChannelGetAttributes(mChannel, freq, volume, pan))
        return;
    BASS_SAMPLE info;
    if (!BASS_SampleGetInfo(mHandle, &info))
        return;
    if (freq)
        *freq = info.freq;
    if (volume)
        *volume = info.volume;
    if (pan)
        *pan = info.pan;
}

// MusicSound -----------------------------------------------------------------------------------

MusicSound::~MusicSound() {
    if (mHandle != 0) {
        Stop();
        BASS_MusicFree(mHandle);
    }
}

void MusicSound::Play(bool) { BASS_MusicPlayEx(mHandle, 0, uint32_t(-1), true); }

uint64_t MusicSound::GetLength() { return BASS_MusicGetLength(mHandle, true); }

} // namespace Kestrivane::Core
