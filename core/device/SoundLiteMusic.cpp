// The lite music sound: an XM module of the built-in player.
#include "core/device/Sound.h"

#include "core/music/XmPlayer.h"

namespace Kestrivane::Core {

LiteMusicSound::~LiteMusicSound() {
    if (mpModule != nullptr)
        XmPlayer::FreeModule(mpModule);
}

void LiteMusicSound::Play(bool) {
    if (mpModule == nullptr || !mIdle)
        return;
    XmPlayer::StartModule(mpModule);
    mIdle = false;
}

void LiteMusicSound::Stop() {
    if (mpModule == nullptr)
        return;
    // Marking the sound idle alone would leave the module sounding until the next Play; a stopped
    // sound falls silent.
    XmPlayer::StopModule(mpModule);
    mIdle = true;
}

} // namespace Kestrivane::Core
