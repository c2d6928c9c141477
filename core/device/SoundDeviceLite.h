// The built-in sound device: no audio library, XM modules only, played by the built-in XM
// player on its own looping output. Everything else answers "nothing": one device named
// "Default Sound Device", volume 1.0, never paused, no 3D, and null for every load but modules.
#pragma once

#include "core/device/SoundDevice.h"

namespace Kestrivane::Core {

class SoundDeviceLite : public SoundDevice {
public:
    SoundDeviceLite() = default;
    // Closes the XM player's output, then the base destructor runs.
    ~SoundDeviceLite() override;

    SoundDeviceType GetSoundDeviceType() override { return SoundDeviceType_Lite; }
    // Installs the file callbacks below in the XM player and opens its output at 44,100 Hz; the
    // arguments are ignored. False when the output cannot be opened. Logs nothing.
    bool Open(int device, unsigned frequency, unsigned flags) override;
    void Close() override;
    float GetVolume() override { return 1.0f; }
    void SetVolume(float) override {}
    unsigned GetDeviceDescCount() override { return 1; }
    void GetDeviceDesc(unsigned index, String& out) override;
    void ReleaseAllSounds() override {}
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool TogglePause() override { return true; }
    bool IsPaused() const override { return false; }
    void Apply3D() override {}
    void Get3DFactors(float*, float*, float*) override {}
    void Set3DFactors(float, float, float) override {}
    void Get3DPosition(D3DXVECTOR3*, D3DXVECTOR3*, D3DXVECTOR3*, D3DXVECTOR3*) override {}
    void Set3DPosition(D3DXVECTOR3*, D3DXVECTOR3*, D3DXVECTOR3*, D3DXVECTOR3*) override {}
    void Set3DAlgorithm(unsigned long) override {}
    Sound* FindSound(unsigned, const char*) override { return nullptr; }
    // Null, with a line saying that this device plays XM modules only.
    Sound* LoadStream(const char* path, unsigned flags) override;
    Sound* LoadStreamUrl(const char*, unsigned, const char*) override { return nullptr; }
    Sound* LoadSample(const char*, unsigned) override { return nullptr; }
    // A LiteMusicSound of the module (flags ignored; its file name stays empty); null with a log
    // line when the XM player cannot load it.
    Sound* LoadMusic(const char* path, unsigned flags) override;
    // Null, with the line of LoadStream.
    Sound* LoadSid(const char* path, unsigned flags) override;
};

// The XM player's file callbacks: each open file is read whole through File (so an installed
// archive applies) into a record of size, position and data.
struct LiteFile {
    long size = 0;
    long position = 0;
    std::vector<uint8_t> data;
};
// The record of the whole file, or null when it does not open.
void* LiteFileOpen(const char* name);
void LiteFileClose(void* file);
// Copies count bytes from the position (fewer at the end) and advances; returns the bytes copied.
unsigned LiteFileRead(void* buffer, unsigned count, void* file);
// origin 0 from the start, 1 from the position, 2 from the end (others leave the position); the
// position is then kept inside 0 ... size.
void LiteFileSeek(void* file, long offset, int origin);
long LiteFileTell(void* file);

} // namespace Kestrivane::Core
