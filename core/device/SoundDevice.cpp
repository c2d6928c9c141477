// The sound device on the audio library: output set-up, the 3D listener and the loads of every
// kind of sound.
#include "core/device/SoundDevice.h"

#include "core/base/File.h"
#include "core/base/Log.h"
#include "core/music/SidPlayer.h"
#include "platform/audio/AudioOutput.h"
#include "platform/audio/Bass.h"

#include <cstring>

namespace Kestrivane::Core {

SoundDevice* SoundDevice::mpSoundDevice = nullptr;

namespace {

// The description of the automatic choice, and of the built-in device's only device.
const char* const DefaultDeviceName = "Default Sound Device";

// Longest sound file read into memory: byte counts and positions of the audio library are
// 32-bit for samples and modules.
constexpr unsigned MaxSoundFileBytes = 0x7FFFFFFF;

BASS_3DVECTOR ToBass(const D3DXVECTOR3& v) { return {v.x, v.y, v.z}; }

// The extension of a path's name part: from its last ".", or empty.
const char* ExtensionOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            name = p + 1;
    const char* dot = std::strrchr(name, '.');
    return dot ? dot : "";
}

const char* RefusalReason(int error) {
    switch (error) {
    case BASS_ERROR_FILEFORM: return "not in a format the audio library reads";
    case BASS_ERROR_FORMAT: return "a sample format the audio library does not play";
    case BASS_ERROR_MEM: return "out of memory";
    case BASS_ERROR_INIT: return "the sound device is not open";
    default: return "the audio library refused it";
    }
}

// Data the audio library refuses still gives a sound: one that stays silent, so that a show
// whose music the library cannot read plays on without it.
void LogRefused(const char* path, size_t size) {
    Log::Output("Unable to load sound \"%s\": %s; it plays silently\n", path,
                size == 0 ? "the file is empty" : RefusalReason(BASS_ErrorGetCode()));
}

// Float file data can hold samples that are not numbers; the audio library plays them as silence.
void LogNonFinite(const char* path, uint32_t handle) {
    if (handle != 0 && Platform::AudioHasNonFiniteSamples(handle))
        Log::Output("Sound \"%s\" holds samples that are not numbers; they play as silence\n", path);
}

} // namespace

SoundDevice::SoundDevice() { mpSoundDevice = this; }

SoundDevice::~SoundDevice() {
    SoundDevice::Close();
    if (mpSoundDevice == this)
        mpSoundDevice = nullptr;
}

SoundDeviceType SoundDevice::GetSoundDeviceType() { return SoundDeviceType_Bass; }

bool SoundDevice::Open(int device, unsigned frequency, unsigned flags) {
    Log::Output("Initialising sounddevice...\n");
    // About 50 to 90 ms of work that only a SID tune needs, and that tune is loaded later: the
    // tables are built beside the rest of the start-up, and its load waits for them if need be.
    SidPlayer::BuildTablesAhead();
    if (!BASS_Init(device, frequency, flags, nullptr)) {
        Log::Output("Unable to initialise sounddevice\n");
        return false;
    }
    if (Platform::AudioIsFallbackOutput())
        Log::Output("No sound output could be opened: the show plays on the silent dummy output\n");
    mOpened = true;
    Start();
    Set3DAlgorithm(BASS_3DALG_FULL);
    Set3DFactors(1.0f, 1.0f, 1.0f);
    mFFT.assign(SoundFFTSize, 0.0f);
    return true;
}

void SoundDevice::Close() {
    // Only the audio library's kind; while a derived device is destroyed its base part answers
    // this kind, so every device ends by freeing the library.
    if (GetSoundDeviceType() != SoundDeviceType_Bass)
        return;
    Stop();
    ReleaseAllSounds();
    BASS_Free();
    mFFT.clear();
    mFFT.shrink_to_fit();
    mOpened = false;
    Log::Output("Shutting down sounddevice...\n");
}

float SoundDevice::GetVolume() {
    if (!mOpened)
        return 0.0f;
    return float(BASS_GetVolume()) * 0.01f;
}

void SoundDevice::SetVolume(float v) {
    if (!mOpened)
        return;
    int n = 0;
    if (v >= 1.0f)
        n = 100;
    else if (v > 0.0f)
        n = int(v * 100.0f);
    BASS_SetVolume(unsigned(n));
}

unsigned SoundDevice::GetDeviceDescCount() {
    if (!mOpened)
        return 0;
    unsigned count = 0;
    while (BASS_GetDeviceDescription(count) != nullptr)
        ++count;
    return count;
}

void SoundDevice::GetDeviceDesc(unsigned index, String& out) {
    if (mOpened)
        out = String(BASS_GetDeviceDescription(index));
}

void SoundDevice::ReleaseAllSounds() { mSounds.clear(); }

bool SoundDevice::Start() {
    if (!mOpened)
        return false;
    BASS_Start();
    mPaused = false;
    return true;
}

bool SoundDevice::Stop() {
    if (!mOpened)
        return false;
    BASS_Stop();
    mPaused = true;
    return true;
}

bool SoundDevice::TogglePause() {
    if (!mOpened)
        return false;
    if (mPaused)
        return Start();
    BASS_Pause();
    mPaused = true;
    return true;
}

bool SoundDevice::IsPaused() const { return mOpened && mPaused; }

void SoundDevice::Apply3D() {
    if (mOpened)
        BASS_Apply3D();
}

void SoundDevice::Get3DFactors(float* distance, float* roll, float* doppler) {
    if (mOpened)
        BASS_Get3DFactors(distance, roll, doppler);
}

void SoundDevice::Set3DFactors(float distance, float roll, float doppler) {
    if (mOpened)
        BASS_Set3DFactors(distance, roll, doppler);
}

void SoundDevice::Get3DPosition(D3DXVECTOR3* position, D3DXVECTOR3* velocity, D3DXVECTOR3* front,
                                D3DXVECTOR3* top) {
    if (!mOpened)
        return;
    BASS_3DVECTOR p, v, f, t;
    if (!BASS_Get3DPosition(&p, &v, &f, &t))
        return;
    if (position)
        *position = D3DXVECTOR3(p.x, p.y, p.z);
    if (velocity)
        *velocity = D3DXVECTOR3(v.x, v.y, v.z);
    if (front)
        *front = D3DXVECTOR3(f.x, f.y, f.z);
    if (top)
        *top = D3DXVECTOR3(t.x, t.y, t.z);
}

void SoundDevice::Set3DPosition(D3DXVECTOR3* position, D3DXVECTOR3* velocity, D3DXVECTOR3* front,
                                D3DXVECTOR3* top) {
    if (!mOpened)
        return;
    BASS_3DVECTOR p, v, f, t;
    if (position)
        p = ToBass(*position);
    if (velocity)
        v = ToBass(*velocity);
    if (front)
        f = ToBass(*front);
    if (top)
        t = ToBass(*top);
    BASS_Set3DPosition(position ? &p : nullptr, velocity ? &v : nullptr, front ? &f : nullptr,
                       top ? &t : nullptr);
}

void SoundDevice::Set3DAlgorithm(unsigned long algorithm) {
    if (mOpened)
        BASS_Set3DAlgorithm(uint32_t(algorithm));
}

Sound* SoundDevice::FindSound(unsigned type, const char* name) {
    if (name == nullptr)
        return nullptr;
    for (Sound* sound : mSounds)
        if (unsigned(sound->GetSoundType()) == type && EqualsIgnoreCase(sound->GetFileName(), name))
            return sound;
    return nullptr;
}

bool SoundDevice::ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
    File file;
    if (!file.Open(path, true)) { // a null path fails with the reason of an empty one
        Log::Output("Unable to open sound file \"%s\": %s\n", path ? path : "", File::GetLastFailure());
        return false;
    }
    const unsigned size = file.GetSize();
    if (size > MaxSoundFileBytes) {
        Log::Output("Sound file \"%s\" is too large (%u bytes)\n", path, size);
        return false;
    }
    bytes.resize(size);
    if (size > 0 && file.Read(bytes.data(), size) != size) {
        Log::Output("Unable to read sound file \"%s\"\n", path);
        return false;
    }
    return true;
}

Sound* SoundDevice::LoadStream(const char* path, unsigned flags) {
    if (!mOpened)
        return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    auto* sound = new StreamSound(std::move(bytes));
    // The stream reads the bytes the sound keeps, for as long as both live.
    const std::vector<uint8_t>& kept = sound->GetBytes();
    const HSTREAM handle = kept.empty() ? 0
                                        : BASS_StreamCreateFile(true, kept.data(), 0, kept.size(),
                                                                flags | BASS_STREAM_PRESCAN);
    if (handle == 0) {
        LogRefused(path, kept.size());
        delete sound;
        sound = new StreamSound(); // silent: nothing to keep
    }
    LogNonFinite(path, handle);
    sound->SetHandle(handle);
    sound->SetFileName(path);
    return sound;
}

Sound* SoundDevice::LoadStreamUrl(const char* url, unsigned flags, const char* extra) {
    if (!mOpened)
        return nullptr;
    const HSTREAM handle = BASS_StreamCreateURL(url, 0, flags, extra);
    if (handle == 0)
        Log::Output("Unable to open sound stream \"%s\": there is no network access here; it plays silently\n",
                    url ? url : "");
    auto* sound = new StreamSound();
    sound->SetHandle(handle);
    sound->SetFileName(url);
    return sound;
}

Sound* SoundDevice::LoadSample(const char* path, unsigned flags) {
    if (!mOpened)
        return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    const HSAMPLE handle = bytes.empty() ? 0
                                         : BASS_SampleLoad(true, bytes.data(), 0, uint32_t(bytes.size()), 64, flags);
    if (handle == 0) {
        LogRefused(path, bytes.size());
        bytes.clear();
    }
    LogNonFinite(path, handle);
    auto* sound = new SampleSound(std::move(bytes));
    sound->SetSample(handle);
    sound->SetFileName(path);
    return sound;
}

Sound* SoundDevice::LoadMusic(const char* path, unsigned flags) {
    if (!mOpened)
        return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    const HMUSIC handle =
        bytes.empty() ? 0
                      : BASS_MusicLoad(true, bytes.data(), 0, uint32_t(bytes.size()),
                                       flags | BASS_MUSIC_CALCLEN | BASS_MUSIC_FT2MOD | BASS_MUSIC_RAMP, 0);
    if (handle == 0)
        LogRefused(path, bytes.size());
    auto* sound = new MusicSound();
    sound->SetHandle(handle);
    sound->SetFileName(path);
    if (handle != 0)
        BASS_MusicPreBuf(handle);
    return sound;
}

Sound* SoundDevice::LoadSid(const char* path, unsigned) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    SidPlayer* player = SidPlayer::Create();
    if (player == nullptr) {
        Log::Output("Unable to load tune \"%s\": out of memory\n", path);
        return nullptr;
    }
    const PsidLoad result = SidPlayer::Load(player, bytes.data(), uint32_t(bytes.size()));
    if (result != PsidLoad_Ok) {
        Log::Output("Unable to load tune \"%s\": %s\n", path,
                    result == PsidLoad_NotPsid ? "not a PSID file" : "the PSID file is damaged");
        SidPlayer::Free(player);
        return nullptr;
    }
    // PSID headers exist in versions 1 to 4; any other is read as the nearest one (flags only
    // from version 2 on).
    const uint16_t version = player->header.version;
    if (version < 1 || version > 4)
        Log::Output("Tune \"%s\": unknown PSID version %u, its header read as version %d's\n", path,
                    unsigned(version), version < 1 ? 1 : 2);
    // The tune's first song, whatever start song its header names; the second chip plays a
    // slightly detuned copy on the right channel.
    SidPlayer::StartSong(player, 0);
    SidPlayer::EnableSecondChip(player, true);
    SidPlayer::SetVoiceTuning(player, 1, 0, 0x4001, 1, 10);
    SidPlayer::SetVoiceTuning(player, 1, 1, 0x401D, 3, 366);
    SidPlayer::SetVoiceTuning(player, 1, 2, 0x401D, 3, 294);
    SidPlayer::SetChipTuning(player, 1, -260, 0x4010);
    auto* sound = new SidSound(player);
    sound->SetFileName(path);
    sound->SetReady();
    sound->ReportCutOffRoutines();
    return sound;
}

Sound* SoundDevice::Load(const char* path, unsigned flags) {
    if (path == nullptr)
        return nullptr;
    const char* extension = ExtensionOf(path);
    if (EqualsIgnoreCase(extension, ".mp3") || EqualsIgnoreCase(extension, ".wav") ||
        EqualsIgnoreCase(extension, ".ogg"))
        return LoadStream(path, flags);
    if (EqualsIgnoreCase(extension, ".sid"))
        return LoadSid(path, flags);
    return LoadMusic(path, flags);
}

bool SoundDevice::EnumAdapters(std::vector<String>& out) {
    // The audio library is linked into the platform library, so it is always present: its list
    // (the automatic choice first) is the answer.
    uint32_t i = 0;
    for (;; ++i) {
        const char* description = BASS_GetDeviceDescription(i);
        if (description == nullptr)
            break;
        out.push_back(String(description));
    }
    if (i == 0)
        out.push_back(String(DefaultDeviceName));
    return true;
}

} // namespace Kestrivane::Core
