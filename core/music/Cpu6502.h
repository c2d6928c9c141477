// 6502 processor emulation and the memory of a SID tune's home computer.
//
// An instruction-level interpreter for running a tune's init and play routines: a fixed cycle
// count per opcode, no interrupts, no bus timing. The memory holds a RAM image and an I/O image
// that stands for the chips mapped at $D000-$DFFF; every write to a SID voice's control,
// attack-decay and sustain-release register is queued with its cycle stamp so that the SID
// emulation can apply it at the right sample of the frame.
//
// Records are plain data (zero-filled when allocated); the functions are static members that take
// the record first. Nothing here is shared between records.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

// 64 KB plus 256 spare bytes, so that operand fetches at the top of memory stay inside.
constexpr uint32_t C64MemoryImageSize = 0x10000 + 256;
// Entries of one voice's write queue; the last slot is kept for the end marker, so a call can
// queue at most SidWriteQueueSize - 1 writes per voice (later ones are dropped; the SID voice
// catches up from the register image at the end of the frame).
constexpr uint32_t SidWriteQueueSize = 256;

// One captured SID write: register 4 (control), 5 (attack-decay) or 6 (sustain-release) of a
// voice, its value and the cycle of the call at which it happened (-1 marks the end).
struct SidWrite {
    uint8_t reg;
    uint8_t value;
    int32_t cycle;
};

struct SidWriteQueue {
    SidWrite entries[SidWriteQueueSize];
    uint32_t position; // entries queued in the current call
};

struct C64Memory {
    uint8_t ram[C64MemoryImageSize];
    uint8_t io[C64MemoryImageSize];
    // Banking derived from RAM[$01]: I/O at $D000-$DFFF when (value & 7) > 4; KERNAL ROM (and with
    // it the ROM entry points that calls and jumps into $D000-$FFFF stand for) when bit 1 is set.
    // The BASIC flag ((value & 3) == 3) is kept but not consulted.
    bool ioVisible;
    bool kernalVisible;
    bool basicVisible;
    uint8_t lastSidValue; // the last byte written to any SID register: reads of write-only registers
    uint8_t osc3;         // read-back of $D41B (the player sets it from voice 3 after each frame)
    uint8_t env3;         // read-back of $D41C
    uint32_t seed;        // pseudo-random source of raster and timer reads
    bool gateOnSeen[32];  // per SID register: a write with bit 0 set / clear since the call began
    bool gateOffSeen[32];
    SidWriteQueue queues[3];
    // The SID registers $D400-$D41F as they were when the current call began, so that the voices
    // can pick up writes made outside rendered frames (the init routine, silent seeks).
    uint8_t sidAtCall[32];
    // The stamp of queued writes: the processor's cycle count after the current instruction's.
    int32_t cycle;

    static C64Memory* Create();
    static void Free(C64Memory* memory);
    // Zeroes both images and the last SID value and recomputes the banking flags.
    static void Clear(C64Memory* memory);
    static void SetBanking(C64Memory* memory, uint8_t value);
    // The processor's data path for absolute and indirect accesses (see the .cpp for the map).
    static uint8_t Read(C64Memory* memory, uint16_t address);
    static void Write(C64Memory* memory, uint16_t address, uint8_t value);
};

// Status flags.
enum Cpu6502Flag : uint8_t {
    Cpu6502Flag_C = 0x01,
    Cpu6502Flag_Z = 0x02,
    Cpu6502Flag_I = 0x04,
    Cpu6502Flag_D = 0x08,
    Cpu6502Flag_B = 0x10,
    Cpu6502Flag_5 = 0x20, // reads as 1 on the chip
    Cpu6502Flag_V = 0x40,
    Cpu6502Flag_N = 0x80,
};

// Cycle budgets of one call: a routine that has not returned by then is cut off, so a broken tune
// cannot keep the calling thread. An init routine may unpack data for a while; a play routine
// must fit a frame (at most 65,535 cycles can be placed in one) and gets some slack beyond that.
constexpr int32_t Cpu6502InitBudget = 20000000;
constexpr int32_t Cpu6502PlayBudget = 100000;

struct Cpu6502 {
    uint8_t a, x, y, p;
    // The full stack address, 0x100 plus the stack pointer. It is not wrapped into page 1: a
    // routine's final RTS pulls past $01FF, which is how a call knows the routine returned.
    uint16_t s;
    uint32_t pc;    // may reach 0x10000, which ends a call
    int32_t cycles; // since the current call began
    bool running;

    // Runs the routine at address with RAM[$01] = bank until its final return (RTS, RTI or BRK
    // past the top of the stack, any RTS or JSR with S outside page 1, or PC running off the end
    // of memory). Returns true then; false when the cycle budget ran out first. Afterwards the
    // voice queues end with a cycle stamp of -1 and cycles holds the call's length.
    static bool CallRoutine(Cpu6502* cpu, C64Memory* memory, uint16_t address, uint8_t bank,
                            uint8_t a, uint8_t x, uint8_t y, int32_t budget);
    // Executes one instruction at PC (fetch, cycle count, handler).
    static void Step(Cpu6502* cpu, C64Memory* memory);
    // Cycles the table counts for an opcode, whatever its operands or branch outcome.
    static int CycleCount(uint8_t opcode);
};

} // namespace Kestrivane::Core
