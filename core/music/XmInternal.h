// XM module player: what the loader, the sequencer and the mixer share inside core/music.
#pragma once

#include "core/music/XmModule.h"

namespace Kestrivane::Core::XmPlayer {

// The shared stand-ins for missing samples and instruments (XmLoader.cpp).
const XmInstrument* EmptyInstrument();
const XmSample* EmptySample();

// Puts the playback state, the channels and the voices at the song's start (XmSequencer.cpp).
void ResetPlayback(XmModule* module, unsigned rate, unsigned startOrder);
// Applies a channel's update flags to its mixer voice; called for every channel on every tick.
void UpdateVoice(XmModule* module, XmChannel& channel, const XmSample* sample);

// Mixes every voice that has a sample into n stereo frames of buffer (XmMixer.cpp).
void MixChannels(XmModule* module, float* buffer, unsigned n);

} // namespace Kestrivane::Core::XmPlayer
