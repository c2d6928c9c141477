// PSID tune player: runs a tune's init and play routines on the emulated 6502 and renders each
// frame's SID register activity with two emulated SID chips into 16-bit stereo at 44,100 Hz.
//
// Chip 0 feeds the left channel. Chip 1, when switched on, receives the same register writes, is
// detuned slightly through SetVoiceTuning and SetChipTuning and feeds the right channel, which
// gives a mono tune a stereo image.
//
// Every player is a record of its own (SidPlayer::Create); players share nothing but the
// read-only synthesis tables. A player has no lock: its owner makes sure that loading, starting,
// tuning and seeking never run while another thread renders it (the SID sound's seek thread and
// its stream take turns through a lock of the player). No function here writes a log line;
// failures are results.
#pragma once

#include "core/music/Cpu6502.h"
#include "core/music/PsidHeader.h"
#include "core/music/SidChip.h"

#include <cstdint>

namespace Kestrivane::Core {

constexpr uint32_t SidOutputPairs = 4096;  // the output buffer, stereo pairs
constexpr uint32_t SidRegisterLogEntries = 512;
// Frame periods in cycles: a CIA-timed tune's timer value is clamped to the range from this
// to the clock's longest frame that the per-frame buffers hold (2,205 samples: 49,137 cycles at
// the PAL clock, 51,136 at the NTSC one, SidClockTables::maxFramePeriod). The bottom keeps the
// play rate below about 1,000 calls a second (a timer value of 0 would otherwise ask for a call
// every cycle).
constexpr uint32_t SidMinFramePeriod = 1024;
// A seek runs the tune silently up to its target; targets past an hour stop at the hour, so that
// a wild position cannot keep the caller for days.
constexpr int32_t SidMaxSeekSeconds = 3600;
// The most processor cycles one seek spends in play calls: ten minutes of a 50 Hz tune whose
// play routine takes 20,000 cycles (a heavy one), about a second of emulation. A seek that has
// spent them stops where the tune stands and counts the target as reached.
constexpr int64_t SidSeekCycles = int64_t(600) * 50 * 20000;

// The tune's routines, as bits of SidPlayer::cutOff.
enum SidRoutine : uint8_t {
    SidRoutine_None = 0,
    SidRoutine_Init = 1 << 0, // the init routine (song start, seeks back)
    SidRoutine_Play = 1 << 1, // the play routine (song start's sample detection, every frame)
};

// One frame's entry of the register log (32 bytes).
struct SidRegisterLogEntry {
    uint8_t registers[25]; // $D400-$D418 after the frame's play call
    uint8_t samples[2];    // samples rendered in the frame, little-endian
    // Bits 5, 6, 7: voice 1, 2, 3 retriggered (gate set in the register and a write with the
    // gate clear reached it during the frame); bits 0-4 are 0.
    uint8_t retriggered;
    uint8_t extra[4]; // $D41C-$D41F
};
static_assert(sizeof(SidRegisterLogEntry) == 32, "a register log entry is 32 bytes");

struct SidRegisterLog {
    SidRegisterLogEntry entries[SidRegisterLogEntries];
};

struct SidPlayer {
    uint32_t step;     // samples per tune frame, 16.16 fixed point
    uint32_t fraction; // fractional samples carried between frames (below 65,536)
    PsidHeader header;
    bool loaded;  // a tune is loaded
    uint8_t clock; // SidClock of the loaded tune: NTSC when its header flags the NTSC machine
    bool started; // a song has been started
    SidChip chips[2];
    int16_t output[SidOutputPairs * 2]; // the last frame, interleaved left and right
    SidRegisterLog log;
    uint32_t logPosition; // 0..511
    uint32_t count;       // stereo pairs of the last frame
    C64Memory memory;
    Cpu6502 cpu;
    bool useCiaTimer;
    uint16_t period; // processor cycles per tune frame
    bool secondChip;
    uint8_t song; // the current song, from 0
    int64_t total; // samples rendered or skipped since the init routine last ran
    // Cycle budgets of one call (Cpu6502InitBudget, Cpu6502PlayBudget unless changed).
    int32_t initBudget;
    int32_t playBudget;
    // SidRoutine bits: routines of the loaded tune that ran out of their budget and were cut
    // off at least once since the tune was loaded. Written by whichever thread runs the call;
    // the owner reads it while nothing renders (a log line is the owner's business).
    uint8_t cutOff;
    // Render's carry-over: pairs of the last frame not yet handed out.
    uint32_t pendingOffset;
    uint32_t pendingCount;
    // Play calls since the tune was loaded, rendered or skipped.
    uint64_t playCalls;
    // Cycles the seek in progress has spent in play calls (see ContinueSeek).
    int64_t seekCycles;

    // A new player: chips constructed, memory cleared, second chip off, register log zeroed.
    // Null when memory or the synthesis tables cannot be had.
    static SidPlayer* Create();
    static void Free(SidPlayer* player);
    // Builds the synthesis tables shared by all players (once); false when memory ran out.
    static bool BuildTables();
    // Starts that build on a thread of its own and returns at once (only the first call of the
    // process starts one). Whatever needs the tables before the build is done (Create, so every
    // tune's load, and BuildTables) waits for it; the thread is joined when the process ends.
    static void BuildTablesAhead();
    static uint32_t GetSampleRate() { return SidSampleRate; }

    // Loads a whole PSID file (the caller keeps its buffer). Clears memory and resets both
    // chips first; copies the tune data to its load address, cut at the end of memory, and sets
    // the clock from the header (NTSC for a tune flagged NTSC, else PAL). No song is started.
    static PsidLoad Load(SidPlayer* player, const uint8_t* data, uint32_t size);
    // Starts song (from 0; 0xFF: the header's start song): runs the init routine, finds the play
    // routine, detects sample playback and sets frame timing. Ignored while nothing is loaded.
    static void StartSong(SidPlayer* player, uint8_t song);
    // Switches chip 1 (the right channel) on or off; on copies chip 0's voice state.
    static void EnableSecondChip(SidPlayer* player, bool on);
    // Detunes one voice: frequency multiplier in Q14 (0 = none), frequency offset, pulse-width
    // offset. Other chips or voices are ignored.
    static void SetVoiceTuning(SidPlayer* player, int32_t chip, uint8_t voice, int32_t multiplier,
                               int32_t frequencyOffset, int32_t pulseWidthOffset);
    // Cutoff offset and sample-playback step multiplier (Q14) of one chip.
    static void SetChipTuning(SidPlayer* player, int32_t chip, int32_t cutoffOffset, int32_t sampleStepMultiplier);
    // The SID sound's stereo image: chip 1 on, its voices detuned by (multiplier, frequency
    // offset, pulse-width offset) (0x4001, 1, 10), (0x401D, 3, 366), (0x401D, 3, 294), its cutoff
    // 260 steps lower and its sample step times 0x4010 / 0x4000.
    static void EnableStereo(SidPlayer* player);
    // Runs one tune frame and returns its stereo pairs (count receives how many; 0 before a song
    // has started).
    static const int16_t* RenderFrame(SidPlayer* player, uint32_t* count);
    // Fills pairs stereo pairs, running frames as needed and logging each frame's registers
    // (silence before a song has started).
    static void Render(SidPlayer* player, int16_t* buffer, uint32_t pairs);
    // Appends one register log entry for the last frame.
    static void LogRegisters(SidPlayer* player);
    static const SidRegisterLog* GetRegisterLog(const SidPlayer* player) { return &player->log; }
    // Moves playback to whole seconds from the song start (0 .. SidMaxSeekSeconds): back replays
    // silently from the start, forward continues silently from the current position. Bounded by
    // SidSeekCycles, and a play call cut off on the way ends it (see ContinueSeek).
    static void Seek(SidPlayer* player, int32_t seconds);
    // Seek in steps, for an owner that runs it in pieces. BeginSeek restarts the tune when the
    // target lies behind the position and gives the target in samples (-1 while no song runs).
    // ContinueSeek runs frame steps without rendering toward a target in samples, for at most
    // cycles processor cycles of play calls (at least one call), and returns true once there. The
    // seek's whole spending is bounded by SidSeekCycles; and a play routine that did not return
    // within its budget leaves nothing to skip (it is cut off at the same point each frame), so
    // either ends the seek where the tune stands with the target counted as reached.
    static int64_t BeginSeek(SidPlayer* player, int32_t seconds);
    static bool ContinueSeek(SidPlayer* player, int64_t target, int64_t cycles);
};

} // namespace Kestrivane::Core
