// Sounds in a show: "brel.loadsound" loads one through the sound device into a SoundResource, and
// "brel.playsound" plays it in step with the timeline.
#pragma once

#include "core/application/Effect.h"
#include "core/application/Resource.h"
#include "core/base/String.h"
#include "plugins/brel/BrelExport.h"

namespace Kestrivane::Core {
class Sound;
}

namespace Kestrivane::BrelFx {

// The data of a sound resource: one sound, owned (deleting the resource deletes the sound, which
// stops it and frees its channel).
class BREL_EXPORT SoundResource {
public:
    explicit SoundResource(Core::Sound* sound) : mpSound(sound) {}
    ~SoundResource();
    SoundResource(const SoundResource&) = delete;
    SoundResource& operator=(const SoundResource&) = delete;
    Core::Sound* GetSound() const { return mpSound; }

private:
    Core::Sound* mpSound;
};

// "brel.loadsound": "filename" through SoundDevice::Load (the kind by extension). The loaded sound
// is silent (volume 0) until an effect sets its volume.
class LoadSound : public Core::Resource {
public:
    LoadSound();
    ~LoadSound() override;
    const char* GetDesc() override;
    const char* GetResourceType() override;
    // The SoundResource, null before a successful Import and while sound is off.
    void* GetResourceData() override;
    // True without data when there is no sound device (sound switched off); false when the
    // device cannot load the file (it logs why).
    bool Import() override;

private:
    Core::String mFileName;
    SoundResource* mpData = nullptr;
};

// "brel.playsound": plays "sound" from the matching position when its window starts (or the
// show seeks into it), sets its volume ("volume" 1.0 = full, clamped to 0 ... 1) every frame,
// follows seeks, pauses and resumes, and stops it when its window ends. "loop" non-zero loops a
// file stream.
class PlaySound : public Core::Effect {
public:
    PlaySound();
    const char* GetDesc() override;
    void BeginFrame(float time, float delta) override;
    void OnEvent(Core::Event event) override;

    bool IsStarted() const { return mStarted; }

private:
    void Stop(Core::Sound* sound);

    SoundResource* mpSound = nullptr;
    float mVolume = 1.0f;
    int mLoop = 0;
    bool mStarted = false;
};

} // namespace Kestrivane::BrelFx
