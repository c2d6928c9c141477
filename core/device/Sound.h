// Sounds: one piece of audio a sound device has loaded (a file stream, a sample, module music, a
// PSID tune, or an XM module of the built-in player), played, positioned and stopped by effects.
//
// A sound is made only by a sound device's load operations (SoundDevice.h), belongs to the caller
// and is deleted through its virtual destructor before the device closes. All operations run on
// the main thread; the SID sound's stream procedure runs on the audio output thread (see
// SidSound).
#pragma once

#include "core/base/String.h"
#include "platform/gpu/D3dxMath.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Kestrivane::Core {

struct SidPlayer;
struct SidSeekWork;
struct SidRegisterLog;
struct XmModule;

enum SoundType : int {
    SoundType_Stream = 1,    // a file stream (MP3, WAV, OGG)
    SoundType_Sample = 2,    // a sample, decoded whole, played on a channel of its own
    SoundType_Music = 3,     // module music of the audio library
    SoundType_Sid = 4,       // a PSID tune rendered into a user stream
    SoundType_LiteMusic = 5, // an XM module of the built-in player (built-in sound device)
};

class Sound {
public:
    Sound() = default;
    // A sound owns audio-library objects and buffers: it is never copied.
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;
    // Stops the sound and frees what the kind holds.
    virtual ~Sound() = default;

    // Starts the sound; loop asks a file stream to loop (the other kinds ignore it).
    virtual void Play(bool loop) = 0;
    virtual SoundType GetSoundType() = 0;
    virtual void Stop();
    // Pauses a playing sound, resumes a paused one.
    virtual void TogglePause();
    virtual bool IsPaused();
    // 3D values (mode, minimum and maximum distance, inside and outside cone angles in degrees,
    // outside volume 0-100); only for sounds made with the 3D flag. Set: -1 (0 or less for the
    // distances) leaves a value unchanged.
    virtual void Get3DAttributes(unsigned* mode, float* min, float* max, unsigned* iangle,
                                 unsigned* oangle, unsigned* outvol);
    virtual void Set3DAttributes(int mode, float min, float max, int iangle, int oangle, int outvol);
    // Playback rate in Hz, volume 0-100, panning -100 (left) to 100 (right). Set: frequency -1,
    // volume -1 and panning -101 leave a value unchanged; frequency 0 is the original rate.
    virtual void GetAttributes(unsigned* freq, unsigned* volume, int* pan);
    virtual void SetAttributes(int freq, int volume, int pan);
    // Position, orientation and velocity in the world (3D sounds); null pointers are skipped.
    virtual void Get3DPosition(D3DXVECTOR3* position, D3DXVECTOR3* orientation, D3DXVECTOR3* velocity);
    virtual void Set3DPosition(D3DXVECTOR3* position, D3DXVECTOR3* orientation, D3DXVECTOR3* velocity);
    // Channel effects are not available on this system: does nothing.
    virtual void SetFX(unsigned fx);
    // Conversion between byte positions of the sound's format and seconds.
    virtual float Bytes2Seconds(uint64_t bytes);
    virtual uint64_t Seconds2Bytes(float seconds);
    // Length in bytes (0 where the kind has none).
    virtual uint64_t GetLength() = 0;
    // Play position in bytes.
    virtual uint64_t GetPosition();
    // A byte position; module music takes it as an order number (low 16 bits).
    virtual void SetPositionBytes(uint64_t position);
    // A position in seconds (module music too: by time, not by order).
    virtual void SetPositionTime(float seconds);
    virtual const char* GetFileName();
    virtual void SetFileName(const char* name);
    // Copies the spectrum of the sound's latest output (256 magnitudes of a 512-sample FFT) into
    // the sound device's FFT buffer; nothing without a handle or an open device.
    virtual void UpdateFFT();

    // The audio library's handle (stream, sample or music; 0 when it was refused).
    uint32_t GetHandle() const { return mHandle; }
    void SetHandle(uint32_t handle) { mHandle = handle; mChannel = handle; }

protected:
    // The audio library's object, and the channel the channel operations address: the same
    // handle for every kind but the sample, whose channel is the one its last Play started.
    uint32_t mHandle = 0;
    uint32_t mChannel = 0;
    String mFileName;
};

// A file stream over the file's bytes, which it keeps for as long as the stream exists.
class StreamSound : public Sound {
public:
    explicit StreamSound(std::vector<uint8_t> bytes = {}) : mBytes(std::move(bytes)) {}
    ~StreamSound() override;
    void Play(bool loop) override;
    SoundType GetSoundType() override { return SoundType_Stream; }
    uint64_t GetLength() override;
    const std::vector<uint8_t>& GetBytes() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

// A sample. Every Play starts a new channel; the channel operations (pause, attributes, 3D,
// positions, spectrum) act on the latest channel, attributes also on the sample's defaults, and
// Stop stops every channel of the sample.
class SampleSound : public Sound {
public:
    explicit SampleSound(std::vector<uint8_t> bytes = {}) : mBytes(std::move(bytes)) {}
    ~SampleSound() override;
    // Plays the sample once (loop is ignored; a sample loaded with the loop flag loops).
    void Play(bool loop) override;
    SoundType GetSoundType() override { return SoundType_Sample; }
    void Stop() override;
    void SetAttributes(int freq, int volume, int pan) override;
    void GetAttributes(unsigned* freq, unsigned* volume, int* pan) override;
    uint64_t GetLength() override { return 0; }
    // The sample's handle; no channel plays until Play.
    void SetSample(uint32_t sample) { mHandle = sample; mChannel = 0; }
    uint32_t GetChannel() const { return mChannel; }

private:
    std::vector<uint8_t> mBytes;
};

// Module music of the audio library.
class MusicSound : public Sound {
public:
    ~MusicSound() override;
    // Plays from the first order with the music's flags.
    void Play(bool loop) override;
    SoundType GetSoundType() override { return SoundType_Music; }
    // The play length in bytes.
    uint64_t GetLength() override;
};

// A PSID tune: owns its SID player and renders it into a user stream of the audio library.
//
// Threads: SidStreamCallback runs on the audio output thread and renders the player; a seek runs
// on the sound's seek thread. The two take turns through a lock of the player that the callback
// only tries: while a seek has the player, the callback gives silence (and counts it, so that the
// seek goes on by as much and the tune lands where the show is), so neither the show's thread nor
// the mixer ever waits for a seek. The main thread touches the player only before the stream
// exists (load, first Play) or through a seek.
class SidSound : public Sound {
public:
    // Takes ownership of a player with a tune loaded and its song prepared.
    explicit SidSound(SidPlayer* player);
    ~SidSound() override;
    // Does nothing until ready. Otherwise frees the stream of an earlier Play and starts a new
    // 44,100 Hz stereo user stream; the tune continues where it was.
    void Play(bool loop) override;
    SoundType GetSoundType() override { return SoundType_Sid; }
    uint64_t GetLength() override { return 0; }
    void SetPositionBytes(uint64_t) override {}
    // Seeks the tune to the whole seconds (truncated; not a finite number: 0) on the seek thread
    // and returns at once; the frames carried over from before the seek are dropped.
    void SetPositionTime(float seconds) override;
    // Waits until the latest seek has reached its target, at most capMilliseconds; false when the
    // cap ran out first. Tests and tools; the show never waits.
    bool WaitForSeek(uint32_t capMilliseconds);

    void SetReady() { mReady = true; }
    bool IsReady() const { return mReady; }
    SidPlayer* GetPlayer() const { return mpPlayer; }
    uint32_t GetCarryOverCount() const { return mCarryOverCount; }
    // One log line for each of the tune's routines that was cut off for running past its cycle
    // budget, the first time this finds it so. Main thread: called after the song start, on every
    // seek request, on Play and when the sound goes; skipped while a seek has the player (the next
    // call reports what it found).
    void ReportCutOffRoutines();

    // The user stream's procedure: fills length bytes (16-bit stereo frames) from the player,
    // starting with the frames of the last rendered SID frame that did not fit last time. Always
    // returns length. user is the SidSound.
    static uint32_t SidStreamCallback(uint32_t stream, void* buffer, uint32_t length, void* user);

private:
    SidPlayer* mpPlayer = nullptr;
    const SidRegisterLog* mpRegisterLog = nullptr;
    bool mReady = false;
    uint8_t mReportedCutOffs = 0; // SidRoutine bits already logged
    // Frames of the player's last rendered frame not yet delivered, and where they start.
    uint32_t mCarryOverCount = 0;
    const int16_t* mpCarryOver = nullptr;
    std::unique_ptr<SidSeekWork> mpSeek; // the seek thread and the player's lock

    void RunSeeks();
};

// An XM module of the built-in player. Idle from creation until the first Play and after Stop.
class LiteMusicSound : public Sound {
public:
    LiteMusicSound() = default;
    // Frees the module, which also ends its playback.
    ~LiteMusicSound() override;
    // When idle: starts the module from its first order on the built-in output.
    void Play(bool loop) override;
    SoundType GetSoundType() override { return SoundType_LiteMusic; }
    // Marks the sound idle and silences the module.
    void Stop() override;
    void TogglePause() override {}
    bool IsPaused() override { return mIdle; }
    void Get3DAttributes(unsigned*, float*, float*, unsigned*, unsigned*, unsigned*) override {}
    void Set3DAttributes(int, float, float, int, int, int) override {}
    void GetAttributes(unsigned*, unsigned*, int*) override {}
    void SetAttributes(int, int, int) override {}
    void Get3DPosition(D3DXVECTOR3*, D3DXVECTOR3*, D3DXVECTOR3*) override {}
    void Set3DPosition(D3DXVECTOR3*, D3DXVECTOR3*, D3DXVECTOR3*) override {}
    void SetFX(unsigned) override {}
    float Bytes2Seconds(uint64_t) override { return 0.0f; }
    uint64_t Seconds2Bytes(float) override { return 0; }
    uint64_t GetLength() override { return 0; }
    uint64_t GetPosition() override { return 0; }
    void SetPositionBytes(uint64_t) override {}
    void SetPositionTime(float) override {}
    void UpdateFFT() override {}

    // The module is kept as a pointer of its own, at full width (never in the 32-bit handle).
    void SetModule(XmModule* module) { mpModule = module; }
    XmModule* GetModule() const { return mpModule; }

private:
    XmModule* mpModule = nullptr;
    bool mIdle = true;
};

} // namespace Kestrivane::Core
