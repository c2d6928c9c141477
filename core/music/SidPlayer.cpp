// PSID tune player.
//
// Sections:
//   [Player]  creation, tables, loading
//   [Song]    song start, frame timing, tuning
//   [Frames]  the frame step, rendering, the register log, seeking
#include "core/music/SidPlayer.h"
#include "platform/os/OsProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Kestrivane::Core {

// ---------------------------------------------------------------------------------------------
// [Player]

SidPlayer* SidPlayer::Create()
{
    if (!BuildTables())
        return nullptr;
    SidPlayer* player = new (std::nothrow) SidPlayer{};
    if (!player)
        return nullptr;
    SidChip::Init(&player->chips[0]);
    SidChip::Init(&player->chips[1]);
    C64Memory::Clear(&player->memory);
    player->initBudget = Cpu6502InitBudget;
    player->playBudget = Cpu6502PlayBudget;
    return player;
}

void SidPlayer::Free(SidPlayer* player)
{
    delete player;
}

bool SidPlayer::BuildTables()
{
    return SidTables::Get() != nullptr;
}

void SidPlayer::BuildTablesAhead()
{
    // Its thread is joined when the process ends.
    static Platform::OsWorkAhead build;
    if (!build.Start([] { SidTables::Get(); }))
        BuildTables(); // no thread to be had: built here, as before
}

PsidLoad SidPlayer::Load(SidPlayer* player, const uint8_t* data, uint32_t size)
{
    C64Memory::Clear(&player->memory);
    SidChip::Reset(&player->chips[0]);
    SidChip::Reset(&player->chips[1]);
    player->loaded = false;
    player->started = false;
    player->pendingCount = 0;
    player->cutOff = SidRoutine_None;
    PsidLoad result = PsidHeader::Parse(&player->header, data, size);
    // The NTSC machine's clock for a tune written for it; every other tune at the PAL clock.
    player->clock = result == PsidLoad_Ok && PsidHeader::SixtyHertz(&player->header) ? SidClock_Ntsc : SidClock_Pal;
    SidChip::SetClock(&player->chips[0], player->clock);
    SidChip::SetClock(&player->chips[1], player->clock);
    if (result != PsidLoad_Ok)
        return result;
    // The load image is bounded by the 64 KB of memory: what would run past $FFFF is left out.
    uint32_t length = std::min<uint32_t>(player->header.dataSize, 0x10000 - player->header.loadAddress);
    std::memcpy(player->memory.ram + player->header.loadAddress, data + player->header.dataOffset, length);
    player->song = player->header.startSong ? uint8_t(player->header.startSong - 1) : 0;
    player->loaded = true;
    return PsidLoad_Ok;
}

// ---------------------------------------------------------------------------------------------
// [Song]

// The banking value a routine runs with: everything visible for code below $A000, BASIC banked
// out for $A000-$CFFF, only I/O for $D000-$DFFF and RAM under the KERNAL from $E000 on.
static uint8_t BankFor(uint16_t address)
{
    if (address < 0xA000)
        return 0x07;
    if (address < 0xD000)
        return 0x06;
    if (address < 0xE000)
        return 0x04;
    return 0x05;
}

static void CallInit(SidPlayer* player)
{
    uint16_t init = player->header.initAddress;
    if (!Cpu6502::CallRoutine(&player->cpu, &player->memory, init, BankFor(init), player->song, 0, 0, player->initBudget))
        player->cutOff |= SidRoutine_Init;
}

// False when the routine was cut off.
static bool CallPlay(SidPlayer* player, uint8_t a)
{
    uint16_t play = player->header.playAddress;
    player->playCalls++;
    if (Cpu6502::CallRoutine(&player->cpu, &player->memory, play, BankFor(play), a, 0, 0, player->playBudget))
        return true;
    player->cutOff |= SidRoutine_Play;
    return false;
}

static const SidClockTables& ClockOf(const SidPlayer* player)
{
    return SidTables::Get()->clocks[player->clock];
}

static uint32_t TimerPeriod(const SidPlayer* player)
{
    const uint8_t* io = player->memory.io;
    uint32_t period = io[0xDC05] * 256u + io[0xDC04];
    return std::clamp(period, SidMinFramePeriod, ClockOf(player).maxFramePeriod);
}

static void ComputeStep(SidPlayer* player)
{
    player->step = uint32_t(std::ceil(double(player->period) * 44100.0 * 65536.0 / double(ClockOf(player).hz)));
}

void SidPlayer::StartSong(SidPlayer* player, uint8_t song)
{
    if (!player->loaded)
        return;
    SidChip::Reset(&player->chips[0]);
    SidChip::Reset(&player->chips[1]);
    // CIA 1 timer A as the KERNAL leaves it: 1/60 s of the clock ($3FFB = 16,379 cycles at the
    // PAL clock, $4295 = 17,045 at the NTSC one).
    const uint32_t hz = ClockOf(player).hz;
    player->memory.io[0xDC04] = uint8_t((hz / 60) & 0xFF);
    player->memory.io[0xDC05] = uint8_t((hz / 60) >> 8);
    if (song != 0xFF)
        player->song = song;
    PsidHeader& h = player->header;
    if (h.initAddress == 0)
        h.initAddress = h.loadAddress;
    CallInit(player);
    if (h.playAddress == 0)
        h.playAddress = uint16_t(player->memory.ram[0x0314] | (player->memory.ram[0x0315] << 8));

    // A tune that starts a sample within its first 200 frames gets the sample player.
    for (int i = 0; i < 200; i++) {
        CallPlay(player, player->song);
        if ((player->memory.io[0xD41D] & 0xF0) == 0xF0) {
            player->chips[0].sample.enabled = true;
            player->chips[1].sample.enabled = true;
            break;
        }
    }

    if (h.speed & (1u << (player->song % 32))) {
        player->useCiaTimer = true;
        player->period = uint16_t(TimerPeriod(player));
    } else {
        player->useCiaTimer = false;
        player->period = uint16_t(PsidHeader::SixtyHertz(&h) ? hz / 60 : hz / 50);
    }
    ComputeStep(player);
    player->fraction = 0;
    player->pendingCount = 0;
    // Init again, so that the detection calls leave no trace in the tune's state.
    CallInit(player);
    player->total = 0;
    player->started = true;
}

void SidPlayer::EnableSecondChip(SidPlayer* player, bool on)
{
    // Only the chip rendered last in a frame clears the sample trigger, so both chips see the
    // start of a sample in the same frame.
    if (on) {
        for (int v = 0; v < 3; v++)
            SidVoice::CopyState(&player->chips[1].voices[v], &player->chips[0].voices[v]);
        player->chips[0].sample.clearsTrigger = false;
    } else {
        player->chips[0].sample.clearsTrigger = true;
    }
    player->secondChip = on;
}

void SidPlayer::SetVoiceTuning(SidPlayer* player, int32_t chip, uint8_t voice, int32_t multiplier,
                               int32_t frequencyOffset, int32_t pulseWidthOffset)
{
    if (chip < 0 || chip > 1 || voice > 2)
        return;
    SidVoice& v = player->chips[chip].voices[voice];
    v.freqMultiplier = multiplier;
    v.freqOffset = frequencyOffset;
    v.pulseWidthOffset = pulseWidthOffset;
}

void SidPlayer::SetChipTuning(SidPlayer* player, int32_t chip, int32_t cutoffOffset, int32_t sampleStepMultiplier)
{
    if (chip < 0 || chip > 1)
        return;
    player->chips[chip].cutoffOffset = cutoffOffset;
    SidChip::SetSampleStep(&player->chips[chip], sampleStepMultiplier);
}

void SidPlayer::EnableStereo(SidPlayer* player)
{
    EnableSecondChip(player, true);
    SetVoiceTuning(player, 1, 0, 0x4001, 1, 10);
    SetVoiceTuning(player, 1, 1, 0x401D, 3, 366);
    SetVoiceTuning(player, 1, 2, 0x401D, 3, 294);
    SetChipTuning(player, 1, -260, 0x4010);
}

// ---------------------------------------------------------------------------------------------
// [Frames]

// One tune frame: the play call, the frame's timing and its length in samples. cut (when not
// null) is set when the play call was cut off.
static uint32_t FrameStep(SidPlayer* player, bool* cut = nullptr)
{
    const bool returned = CallPlay(player, 0);
    if (cut)
        *cut = !returned;
    if (player->useCiaTimer) {
        player->period = uint16_t(TimerPeriod(player));
        ComputeStep(player);
    }
    uint32_t next = player->fraction + player->step;
    player->fraction = next & 0xFFFF;
    uint32_t n = std::min(next >> 16, SidMaxFrameSamples);
    player->total += n;
    player->count = n;
    return n;
}

const int16_t* SidPlayer::RenderFrame(SidPlayer* player, uint32_t* count)
{
    if (!player->started) {
        player->count = 0;
        if (count)
            *count = 0;
        return player->output;
    }
    uint32_t n = FrameStep(player);
    uint8_t* registers = player->memory.io + 0xD400;
    SidChip::SetRegisters(&player->chips[0], registers, &player->memory, player->period, n);
    const int16_t* left = SidChip::Render(&player->chips[0], n);
    // Voice 3's oscillator and envelope as the next play call reads them at $D41B and $D41C
    // (tunes use them for random numbers and for effects that follow the envelope).
    player->memory.osc3 = SidVoice::OscillatorReadBack(&player->chips[0].voices[2]);
    player->memory.env3 = SidVoice::EnvelopeReadBack(&player->chips[0].voices[2]);
    const int16_t* right = left;
    if (player->secondChip) {
        SidChip::SetRegisters(&player->chips[1], registers, &player->memory, player->period, n);
        right = SidChip::Render(&player->chips[1], n);
    }
    for (uint32_t i = 0; i < n; i++) {
        player->output[2 * i] = left[i];
        player->output[2 * i + 1] = right[i];
    }
    if (count)
        *count = n;
    return player->output;
}

void SidPlayer::Render(SidPlayer* player, int16_t* buffer, uint32_t pairs)
{
    while (pairs > 0) {
        if (!player->started) {
            std::memset(buffer, 0, size_t(pairs) * 2 * sizeof(int16_t));
            return;
        }
        if (player->pendingCount == 0) {
            uint32_t n = 0;
            RenderFrame(player, &n);
            LogRegisters(player);
            player->pendingOffset = 0;
            player->pendingCount = n;
            continue; // frames are at least a few samples long (SidMinFramePeriod)
        }
        uint32_t take = std::min(pairs, player->pendingCount);
        std::memcpy(buffer, player->output + 2 * player->pendingOffset, size_t(take) * 2 * sizeof(int16_t));
        buffer += 2 * take;
        pairs -= take;
        player->pendingOffset += take;
        player->pendingCount -= take;
    }
}

void SidPlayer::LogRegisters(SidPlayer* player)
{
    SidRegisterLogEntry& entry = player->log.entries[player->logPosition];
    const uint8_t* io = player->memory.io;
    std::memcpy(entry.registers, io + 0xD400, sizeof(entry.registers));
    entry.samples[0] = uint8_t(player->count);
    entry.samples[1] = uint8_t(player->count >> 8);
    entry.retriggered = 0;
    for (int v = 0; v < 3; v++) {
        int reg = 4 + 7 * v;
        if ((io[0xD400 + reg] & SidControl_Gate) && player->memory.gateOffSeen[reg])
            entry.retriggered |= uint8_t(0x20 << v);
    }
    std::memcpy(entry.extra, io + 0xD41C, sizeof(entry.extra));
    player->logPosition = (player->logPosition + 1) % SidRegisterLogEntries;
}

void SidPlayer::Seek(SidPlayer* player, int32_t seconds)
{
    const int64_t target = BeginSeek(player, seconds);
    if (target > 0)
        ContinueSeek(player, target, SidSeekCycles);
}

int64_t SidPlayer::BeginSeek(SidPlayer* player, int32_t seconds)
{
    if (!player->started)
        return -1;
    seconds = std::clamp(seconds, 0, SidMaxSeekSeconds);
    int64_t target = int64_t(seconds) * SidSampleRate;
    if (player->total > target) {
        CallInit(player);
        player->total = 0;
    }
    player->pendingCount = 0;
    player->seekCycles = 0;
    return target;
}

bool SidPlayer::ContinueSeek(SidPlayer* player, int64_t target, int64_t cycles)
{
    if (!player->started)
        return true;
    // Every frame moves on by at least SidMinFramePeriod cycles' worth of samples, so this ends.
    int64_t spent = 0;
    while (player->total < target) {
        if (spent >= cycles && spent > 0)
            return false;
        bool cut = false;
        FrameStep(player, &cut);
        spent += player->cpu.cycles;
        player->seekCycles += player->cpu.cycles;
        if (cut || player->seekCycles >= SidSeekCycles) {
            player->total = target;
            break;
        }
    }
    return true;
}

} // namespace Kestrivane::Core
