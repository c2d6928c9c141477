// XM module player: loading, sequencing, mixing and the looping waveOut output.
//
// Free functions over the plain records of XmModule.h. Failures are false or null results; the
// player writes no log lines.
//
// Typical use by a sound device:
//   XmPlayer::SetFileCallbacks(open, close, read, seek, tell);
//   XmPlayer::OpenOutput(44100);
//   XmModule* module = XmPlayer::LoadModule("music.xm", nullptr);
//   XmPlayer::StartModule(module);   // plays on the mixer thread
//   ...
//   XmPlayer::FreeModule(module);    // stops it when it plays, then frees it
//   XmPlayer::CloseOutput();
// Offline (tests, tools, benchmarks):
//   XmPlayer::BeginRender(module, 44100, 0);
//   XmPlayer::Render(module, pcm, frames);
#pragma once

#include "core/music/XmModule.h"

#include <cstddef>
#include <cstdint>

namespace Kestrivane::Core::XmPlayer {

// Loading -------------------------------------------------------------------------------------

// Installs the five callbacks when none is null; otherwise clears all five. Loading by name and
// OpenOutput need them.
void SetFileCallbacks(void* (*open)(const char*), void (*close)(void*),
    unsigned (*read)(void*, unsigned, void*), void (*seek)(void*, long, int), long (*tell)(void*));
bool HasFileCallbacks();

// A sample loader would receive each sample's bytes instead of the player decoding them. None is
// used in this system: pass null.
using SampleLoader = void (*)(void* buffer, unsigned bytes, int bits, int instrument, int sample);

// What a load found, for its caller to report (the player writes no log lines). refusal says
// why no module came ("" when one did), for example "pattern 3 declares 300 rows, above 256";
// ending says where a file that ended early ends and what is missing, for example "ends inside
// pattern 16: its 7 instruments are missing and play silently" ("" for a whole file).
struct XmLoadReport {
    char refusal[160];
    char ending[224];
};

// Opens name through the installed callbacks, parses the module and closes the file. Null when no
// callbacks are installed, the file does not open, or the data is not a valid XM module. report
// (when not null) receives what the load found.
XmModule* LoadModule(const char* name, SampleLoader loader, XmLoadReport* report = nullptr);
// The same over a block of memory (size bytes at data), which the caller keeps.
XmModule* LoadModuleFromMemory(const void* data, size_t size, XmLoadReport* report = nullptr);
// Parses a module from an open handle of the given callbacks; null on failure.
XmModule* ParseModule(const XmFileCallbacks& file, void* handle, SampleLoader loader,
    XmLoadReport* report = nullptr);

// Stops the module when it is the one playing on the output, then frees it with everything it
// holds. False for a null module.
bool FreeModule(XmModule* module);

// Sequencer (runs on the thread that renders the module) ------------------------------------

// Samples per tick at the module's output rate: 2.5 s / BPM (882 at 125 BPM and 44,100 Hz).
void SetTempo(XmModule* module, int bpm);
// One tick of the song: the row on its first tick, the running effects on the others.
void OnTick(XmModule* module);
void ProcessRow(XmModule* module);
void ProcessTickEffects(XmModule* module);
// The period of a note (0-based, C-0 = 0) and finetune on the Amiga table.
int AmigaPeriod(int note, int finetune);

// Mixing -------------------------------------------------------------------------------------

// FastTracker 2's mixing amplification at its default setting (10 of 32): a full-scale sample at
// full volume, envelope and global volume reaches 10/32 of full scale before panning.
constexpr float MixAmplification = 10.0f / 32.0f;

// Options of an offline render.
enum RenderOption : unsigned {
    Render_Default = 0,
    // Volume changes and new notes take effect on the tick's first sample, without the ramp that
    // keeps playback free of clicks: FastTracker 2's behaviour checks are defined this way.
    Render_NoRamp = 1 << 0,
};

// Puts the module at its start for rendering at rate: default speed, tempo and global volume,
// order position startOrder (0 when beyond the song), row 0, channels cleared, every channel
// mixed. False for a null module or a rate of 0.
bool BeginRender(XmModule* module, unsigned rate, unsigned startOrder, unsigned options = Render_Default);
// Adds frames stereo frames of the module (running the sequencer tick by tick) to a float buffer
// of left, right pairs.
void MixFloat(XmModule* module, float* buffer, unsigned frames);
// Renders frames stereo frames of 16-bit PCM (left, right) after BeginRender.
void Render(XmModule* module, int16_t* pcm, unsigned frames);
// Each float rounded to the nearest integer and clamped to -32768 ... 32767; pairs stereo frames.
void ClipToPcm16(int16_t* destination, const float* source, unsigned pairs);

// Output (caller's thread: open, close, start, stop, free) -----------------------------------

// Opens the default output for 16-bit stereo at rate (44,100 in this system), closing any open
// one. False when the file callbacks are not all installed or the device cannot be opened.
bool OpenOutput(unsigned rate);
// Stops the playing module (joining the mixer thread) and closes the output.
void CloseOutput();
// Restarts module from its beginning on the output: fills the whole two-second ring, queues it
// looping and starts the mixer thread. False for a null module or without an open output.
bool StartModule(XmModule* module);
// When module is the one playing: stops the mixer thread (after the block in progress) and the
// output. Another module, or one not playing, is left alone. False for a null module.
bool StopModule(XmModule* module);
// The module playing on the output, or null.
XmModule* GetCurrentModule();

// Output geometry at rate: ((rate * 20 / 1000) + 3) & ~3 samples per block (about 20 ms), and the
// ring of 100 blocks.
constexpr unsigned BlockLength(unsigned rate) { return ((rate * 20 / 1000) + 3) & ~3u; }
constexpr unsigned RingBlocks = 100;

} // namespace Kestrivane::Core::XmPlayer
