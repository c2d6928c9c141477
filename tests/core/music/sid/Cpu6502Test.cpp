// The 6502 emulation: the public functional test image, hand-written routines (flags, cycles),
// the call runner's returns and the memory map of a tune's machine.
#include "core/music/Cpu6502.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Kestrivane::Core;

namespace {

struct MemoryDeleter {
    void operator()(C64Memory* m) const { C64Memory::Free(m); }
};
using MemoryPtr = std::unique_ptr<C64Memory, MemoryDeleter>;

MemoryPtr NewMemory()
{
    return MemoryPtr(C64Memory::Create());
}

// ---------------------------------------------------------------------------------------------
// The functional test image (Klaus Dormann's NMOS 6502 test, see the test material's README).
// It runs from $0400 until PC stops changing; $3469 is the success trap, and $0200 holds the
// number of the section running. Three sections test chip behaviour that this processor leaves
// out on purpose, because a tune's routines are called, never interrupted:
//   $0B: BRK vectors through $FFFE and RTI pulls the status (here both return as RTS does);
//   $0E: the stack pointer wraps within page 1 (here S is a full address and does not wrap);
//   $2B: PLP and RTI switch decimal mode (RTI does not pull the status here).
// The test expects the run to stop in each of them, then skips it by patching its start with
// LDA #next / STA $0200 / JMP past-its-end, and finally passes every other section, decimal
// mode ADC and SBC (section $2A) included.

struct Skip {
    uint8_t section;
    uint16_t start;
    uint16_t resume;
};

constexpr Skip SkipBrk = {0x0B, 0x09C5, 0x0A1D};
constexpr Skip SkipStackWrap = {0x0E, 0x0D89, 0x0E52};
constexpr Skip SkipDecimalSwitch = {0x2B, 0x3411, 0x3464}; // resumes at the success epilogue

struct FunctionalRun {
    uint32_t pc;      // where the run stopped
    uint8_t section;  // $0200 then
};

bool LoadImage(C64Memory* memory)
{
    std::string path = std::string(KESTRIVANE_SHARED_TESTDATA) + "/cpu6502/6502_functional_test.bin";
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    size_t got = std::fread(memory->ram, 1, 65536, file);
    std::fclose(file);
    return got == 65536;
}

void ApplySkip(C64Memory* memory, const Skip& s)
{
    uint8_t patch[8] = {0xA9, uint8_t(s.section + 1), 0x8D, 0x00, 0x02, 0x4C, uint8_t(s.resume), uint8_t(s.resume >> 8)};
    std::copy(patch, patch + 8, memory->ram + s.start);
}

// Runs from the processor's PC until an instruction jumps to itself or PC runs off the end of
// memory. With a snapshot, the machine is copied when PC first reaches snapshotPc.
FunctionalRun RunImage(Cpu6502* cpu, C64Memory* memory, uint32_t snapshotPc = 0x10000, Cpu6502* snapshotCpu = nullptr,
                  C64Memory* snapshotMemory = nullptr)
{
    for (long step = 0; step < 100000000; step++) {
        if (cpu->pc == snapshotPc && snapshotCpu) {
            *snapshotCpu = *cpu;
            *snapshotMemory = *memory;
            snapshotCpu = nullptr;
        }
        uint32_t pc = cpu->pc;
        Cpu6502::Step(cpu, memory);
        if (cpu->pc == pc || cpu->pc >= 0x10000)
            return {cpu->pc, memory->ram[0x200]};
    }
    return {0xFFFFFFFF, memory->ram[0x200]};
}

FunctionalRun RunFromStart(const std::vector<Skip>& skips)
{
    MemoryPtr memory = NewMemory();
    EXPECT_TRUE(LoadImage(memory.get()));
    for (const Skip& s : skips)
        ApplySkip(memory.get(), s);
    Cpu6502 cpu{};
    cpu.pc = 0x0400;
    cpu.s = 0x1FF;
    return RunImage(&cpu, memory.get());
}

TEST(Cpu6502Functional, StopsInTheSectionsOfBrkAndTheStackWrap)
{
    FunctionalRun brk = RunFromStart({});
    EXPECT_EQ(brk.section, 0x0B) << "BRK returns as RTS instead of vectoring through $FFFE";
    FunctionalRun wrap = RunFromStart({SkipBrk});
    EXPECT_EQ(wrap.section, 0x0E) << "the stack does not wrap within page 1";
    EXPECT_NE(wrap.pc, 0x3469u);
}

TEST(Cpu6502Functional, PassesEveryOtherSectionIncludingDecimalMode)
{
    MemoryPtr memory = NewMemory();
    ASSERT_TRUE(LoadImage(memory.get()));
    uint8_t original[8];
    std::copy(memory->ram + SkipDecimalSwitch.start, memory->ram + SkipDecimalSwitch.start + 8, original);
    for (const Skip& s : {SkipBrk, SkipStackWrap, SkipDecimalSwitch})
        ApplySkip(memory.get(), s);
    Cpu6502 cpu{};
    cpu.pc = 0x0400;
    cpu.s = 0x1FF;
    // The machine as it enters the decimal-switching section, to run that section unpatched.
    Cpu6502 atSwitch{};
    MemoryPtr switchMemory = NewMemory();
    FunctionalRun run = RunImage(&cpu, memory.get(), SkipDecimalSwitch.start, &atSwitch, switchMemory.get());
    EXPECT_EQ(run.pc, 0x3469u);
    EXPECT_EQ(run.section, 0xF0);

    ASSERT_EQ(atSwitch.pc, SkipDecimalSwitch.start);
    std::copy(original, original + 8, switchMemory->ram + SkipDecimalSwitch.start);
    FunctionalRun rti = RunImage(&atSwitch, switchMemory.get());
    EXPECT_EQ(rti.section, 0x2B) << "RTI does not pull the status";
    EXPECT_NE(rti.pc, 0x3469u);
}

// ---------------------------------------------------------------------------------------------
// Hand-written routines: each runs at $1000 through CallRoutine and ends with RTS (6 cycles).

struct RoutineCase {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a, x;       // expected registers after the routine (both start at 0)
    uint8_t flags;      // expected status bits under flagMask
    uint8_t flagMask;
    int32_t cycles;     // expected cycle count, RTS included (0: not checked)
    const char* source; // where the expectation comes from
};

const RoutineCase RoutineCases[] = {
    {"binary ADC overflow", {0x18, 0xA9, 0x50, 0x69, 0x50, 0x60}, 0xA0, 0, 0xC0, 0xC3, 12, "6502 ADC: $50 + $50 = $A0, N and V set"},
    {"binary SBC borrow", {0x38, 0xA9, 0x00, 0xE9, 0x01, 0x60}, 0xFF, 0, 0x80, 0xC3, 12, "$00 - $01 = $FF, C clear (borrow)"},
    {"decimal SBC $10 - $01", {0xF8, 0x38, 0xA9, 0x10, 0xE9, 0x01, 0x60}, 0x09, 0, 0x01, 0x01, 14, "NMOS decimal SBC: $09, no borrow"},
    {"decimal SBC $00 - $01", {0xF8, 0x38, 0xA9, 0x00, 0xE9, 0x01, 0x60}, 0x99, 0, 0x00, 0x01, 14, "NMOS decimal SBC: $99 with borrow"},
    {"decimal ADC $99 + $01", {0xF8, 0x18, 0xA9, 0x99, 0x69, 0x01, 0x60}, 0x00, 0, 0x01, 0x03, 14, "NMOS decimal ADC: $00, C set, Z from the binary sum $9A (clear)"},
    {"decimal ADC $58 + $46 + 1", {0xF8, 0x38, 0xA9, 0x58, 0x69, 0x46, 0x60}, 0x05, 0, 0x01, 0x01, 14, "NMOS decimal ADC: $105 -> $05 with carry"},
    {"PHP pushes B and bit 5", {0x08, 0x68, 0x60}, 0x30, 0, 0, 0, 13, "the chip pushes the status with B and bit 5 set"},
    {"PLP sets bit 5", {0xA9, 0x00, 0x48, 0x28, 0x08, 0x68, 0x60}, 0x30, 0, 0, 0, 0, "PLP of $00 leaves bit 5 set; PHP adds B"},
    {"abs,Y loads count 2 cycles", {0xB9, 0x00, 0x20, 0x60}, 0x00, 0, 0, 0, 8, "fixed table: LDA abs,Y = 2"},
    {"LDX abs,Y counts 4 cycles", {0xBE, 0x00, 0x20, 0x60}, 0x00, 0x00, 0, 0, 10, "fixed table: LDX abs,Y = 4"},
    {"branches count 3 taken or not", {0x18, 0x90, 0x00, 0xB0, 0x00, 0x60}, 0x00, 0, 0, 0, 14, "CLC 2 + BCC 3 + BCS 3 + RTS 6"},
    {"STY abs counts 3, SHX abs,Y 7", {0x8C, 0x00, 0x20, 0x9E, 0x00, 0x20, 0x60}, 0x00, 0, 0, 0, 16, "fixed table: $8C = 3, $9E = 7"},
    {"SBX #", {0xA9, 0xF0, 0xA2, 0x3C, 0xCB, 0x10, 0x60}, 0xF0, 0x20, 0x01, 0x83, 12, "X = (A AND X) - #: $30 - $10 = $20, no borrow"},
    {"ARR # binary", {0x38, 0xA9, 0xFF, 0x6B, 0xC0, 0x60}, 0xE0, 0, 0x80, 0xC1, 12, "AND $C0, ROR with carry in: $E0; V = b6^b5 = 0, C = b0 = 0"},
    {"ARR # decimal steps over its operand", {0xF8, 0xA9, 0xFF, 0x6B, 0xA9, 0x60}, 0xFF, 0, 0, 0, 12, "no change, two bytes"},
    {"SBX # decimal takes two bytes", {0xF8, 0xA9, 0xFF, 0xA2, 0xFF, 0xCB, 0xA9, 0x60}, 0xFF, 0x56, 0, 0, 0, "X = $FF - $A9 = $56; the operand is not run"},
    {"LAX zp", {0xA9, 0x77, 0x85, 0x40, 0xA9, 0x00, 0xA7, 0x40, 0x60}, 0x77, 0x77, 0x00, 0x82, 0, "A = X = memory"},
    {"SLO zp", {0xA9, 0x81, 0x85, 0x40, 0xA9, 0x01, 0x07, 0x40, 0x60}, 0x03, 0, 0x01, 0x01, 0, "ASL $81 -> $02 (C set), ORA $01 -> $03"},
    {"ANC #", {0xA9, 0xF0, 0x0B, 0x80, 0x60}, 0x80, 0, 0x81, 0x81, 0, "AND then C = N"},
    {"XAA #", {0xA2, 0x0F, 0x8B, 0x3C, 0x60}, 0x0C, 0x0F, 0, 0, 0, "A = X AND #"},
    {"halting opcode is a one-byte no-operation", {0xA9, 0x11, 0x02, 0x60}, 0x11, 0, 0, 0, 10, "$02 does nothing"},
};

TEST(Cpu6502Routines, RegistersFlagsAndCyclesMatchTheTable)
{
    for (const RoutineCase& c : RoutineCases) {
        MemoryPtr memory = NewMemory();
        std::copy(c.code.begin(), c.code.end(), memory->ram + 0x1000);
        Cpu6502 cpu{};
        EXPECT_TRUE(Cpu6502::CallRoutine(&cpu, memory.get(), 0x1000, 0x07, 0, 0, 0, Cpu6502PlayBudget)) << c.name;
        EXPECT_EQ(cpu.a, c.a) << c.name << " (" << c.source << ")";
        EXPECT_EQ(cpu.x, c.x) << c.name << " (" << c.source << ")";
        EXPECT_EQ(cpu.p & c.flagMask, c.flags) << c.name << " (" << c.source << ")";
        if (c.cycles) {
            EXPECT_EQ(cpu.cycles, c.cycles) << c.name << " (" << c.source << ")";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Returns, banking and the memory map.

struct CallResult {
    bool returned;
    Cpu6502 cpu;
};

CallResult Call(C64Memory* memory, uint16_t address, uint8_t bank = 0x07, int32_t budget = Cpu6502PlayBudget)
{
    CallResult r{};
    r.returned = Cpu6502::CallRoutine(&r.cpu, memory, address, bank, 0, 0, 0, budget);
    return r;
}

void Put(C64Memory* memory, uint16_t address, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        memory->ram[address++] = b;
}

TEST(Cpu6502Calls, JumpIntoKernalReturnsToTheCaller)
{
    MemoryPtr memory = NewMemory();
    Put(memory.get(), 0x1000, {0xA9, 0x01, 0x4C, 0x31, 0xEA}); // LDA #1, JMP $EA31
    CallResult r = Call(memory.get(), 0x1000);
    EXPECT_TRUE(r.returned);
    EXPECT_FALSE(r.cpu.running);
    EXPECT_EQ(r.cpu.a, 1);
}

TEST(Cpu6502Calls, SubroutineCallIntoKernalIsSkipped)
{
    MemoryPtr memory = NewMemory();
    Put(memory.get(), 0x1000, {0x20, 0xD2, 0xFF, 0xA9, 0x42, 0x60}); // JSR $FFD2, LDA #$42, RTS
    CallResult r = Call(memory.get(), 0x1000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.cpu.a, 0x42);
}

TEST(Cpu6502Calls, RoutineUnderTheKernalJumpsWithinRam)
{
    MemoryPtr memory = NewMemory();
    Put(memory.get(), 0xE000, {0x4C, 0x10, 0xE0});       // JMP $E010 (RAM: KERNAL banked out)
    Put(memory.get(), 0xE010, {0xA9, 0x77, 0x60});       // LDA #$77, RTS
    CallResult r = Call(memory.get(), 0xE000, 0x05);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.cpu.a, 0x77);
}

TEST(Cpu6502Calls, IndirectJumpWrapsWithinThePage)
{
    MemoryPtr memory = NewMemory();
    Put(memory.get(), 0x2000, {0x6C, 0xFF, 0x10}); // JMP ($10FF)
    memory->ram[0x10FF] = 0x00;
    memory->ram[0x1000] = 0x30; // high byte from $1000, not $1100
    memory->ram[0x1100] = 0x40;
    Put(memory.get(), 0x3000, {0xA9, 0x30, 0x60});
    Put(memory.get(), 0x4000, {0xA9, 0x40, 0x60});
    CallResult r = Call(memory.get(), 0x2000);
    EXPECT_EQ(r.cpu.a, 0x30);
}

TEST(Cpu6502Calls, RasterAndTimerWaitsFinish)
{
    MemoryPtr memory = NewMemory();
    // wait: LDA $D012, CMP #$80, BNE wait; poll: LDA $DC04, CMP #$10, BNE poll; RTS
    Put(memory.get(), 0x1000, {0xAD, 0x12, 0xD0, 0xC9, 0x80, 0xD0, 0xF9, 0xAD, 0x04, 0xDC, 0xC9, 0x10, 0xD0, 0xF9, 0x60});
    CallResult r = Call(memory.get(), 0x1000);
    EXPECT_TRUE(r.returned);
}

TEST(Cpu6502Calls, PullAtTheStartThenReturnEndsTheCall)
{
    MemoryPtr memory = NewMemory();
    Put(memory.get(), 0x1000, {0x68, 0x60}); // PLA, RTS
    CallResult r = Call(memory.get(), 0x1000);
    EXPECT_TRUE(r.returned);
    EXPECT_LT(r.cpu.cycles, 20);
}

TEST(Cpu6502Calls, ReturnThroughBrkAndRti)
{
    for (uint8_t opcode : {uint8_t(0x00), uint8_t(0x40)}) {
        MemoryPtr memory = NewMemory();
        Put(memory.get(), 0x1000, {0xA9, 0x05, opcode});
        CallResult r = Call(memory.get(), 0x1000);
        EXPECT_TRUE(r.returned) << int(opcode);
        EXPECT_EQ(r.cpu.a, 5);
    }
}

TEST(Cpu6502Calls, RoutineThatNeverReturnsIsCutOffByTheBudget)
{
    MemoryPtr memory = NewMemory();
    Put(memory.get(), 0x1000, {0x4C, 0x00, 0x10}); // JMP $1000
    CallResult r = Call(memory.get(), 0x1000, 0x07, 5000);
    EXPECT_FALSE(r.returned);
    EXPECT_GE(r.cpu.cycles, 5000);
    EXPECT_LT(r.cpu.cycles, 5010);
    // The queues are still closed, so the SID emulation reads a well-formed frame.
    EXPECT_EQ(memory->queues[0].entries[0].cycle, -1);
}

TEST(Cpu6502Calls, RunningOffTheEndOfMemoryEndsTheCall)
{
    MemoryPtr memory = NewMemory();
    memory->ram[0xFFFF] = 0xEA; // NOP at the last byte
    CallResult r = Call(memory.get(), 0xFFFF, 0x05);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.cpu.pc, 0x10000u);
}

TEST(Cpu6502Memory, SidRegisterReads)
{
    MemoryPtr memory = NewMemory();
    // LDA #$5A, STA $D400, LDA $D405 (write-only: last value), STA $20, LDA $D41B, STA $21, RTS
    Put(memory.get(), 0x1000, {0xA9, 0x5A, 0x8D, 0x00, 0xD4, 0xAD, 0x05, 0xD4, 0x85, 0x20, 0xAD, 0x1B, 0xD4, 0x85, 0x21, 0x60});
    Call(memory.get(), 0x1000);
    EXPECT_EQ(memory->ram[0x20], 0x5A);
    EXPECT_EQ(memory->ram[0x21], 0x00);
}

TEST(Cpu6502Memory, SampleRegistersKeepTheirMirrorAddress)
{
    MemoryPtr memory = NewMemory();
    // LDA #$33, STA $D43D, LDA #$21, STA $D424 (a mirror of voice 1's control), RTS
    Put(memory.get(), 0x1000, {0xA9, 0x33, 0x8D, 0x3D, 0xD4, 0xA9, 0x21, 0x8D, 0x24, 0xD4, 0x60});
    Call(memory.get(), 0x1000);
    EXPECT_EQ(memory->io[0xD43D], 0x33);
    EXPECT_EQ(memory->io[0xD41D], 0x00);
    EXPECT_EQ(memory->io[0xD404], 0x21);
    ASSERT_EQ(memory->queues[0].position, 1u);
    EXPECT_EQ(memory->queues[0].entries[0].reg, 4);
    EXPECT_EQ(memory->queues[0].entries[0].value, 0x21);
    EXPECT_EQ(memory->queues[0].entries[0].cycle, 2 + 4 + 2 + 4);
    EXPECT_EQ(memory->queues[0].entries[1].cycle, -1);
    EXPECT_TRUE(memory->gateOnSeen[4]);
}

TEST(Cpu6502Memory, QueuesOfTheThreeVoicesAndGateFlags)
{
    MemoryPtr memory = NewMemory();
    // STA $D40B (voice 2 control, A = 0: gate off), STA $D413 (voice 3 attack-decay), RTS
    Put(memory.get(), 0x1000, {0x8D, 0x0B, 0xD4, 0x8D, 0x13, 0xD4, 0x60});
    Call(memory.get(), 0x1000);
    ASSERT_EQ(memory->queues[1].position, 1u);
    EXPECT_EQ(memory->queues[1].entries[0].reg, 4);
    ASSERT_EQ(memory->queues[2].position, 1u);
    EXPECT_EQ(memory->queues[2].entries[0].reg, 5);
    EXPECT_TRUE(memory->gateOffSeen[11]);
    EXPECT_FALSE(memory->gateOnSeen[11]);
}

TEST(Cpu6502Memory, FullQueueDropsLaterWritesButKeepsItsEndMarker)
{
    MemoryPtr memory = NewMemory();
    // LDX #0; loop: STA $D404; DEX; BNE loop; RTS: 256 writes to voice 1's control
    Put(memory.get(), 0x1000, {0xA2, 0x00, 0x8D, 0x04, 0xD4, 0xCA, 0xD0, 0xFA, 0x60});
    Call(memory.get(), 0x1000);
    EXPECT_EQ(memory->queues[0].position, SidWriteQueueSize - 1);
    EXPECT_EQ(memory->queues[0].entries[SidWriteQueueSize - 1].cycle, -1);
}

TEST(Cpu6502Memory, IoIsVisibleOnlyWithItsBanking)
{
    MemoryPtr memory = NewMemory();
    // STA $D404 with RAM banked in ($01 = $04 & 7 = 4: not above 4), RTS
    Put(memory.get(), 0x1000, {0xA9, 0x41, 0x8D, 0x04, 0xD4, 0x60});
    Call(memory.get(), 0x1000, 0x04);
    EXPECT_EQ(memory->ram[0xD404], 0x41);
    EXPECT_EQ(memory->io[0xD404], 0x00);
    Call(memory.get(), 0x1000, 0x05);
    EXPECT_EQ(memory->io[0xD404], 0x41);
}

} // namespace
