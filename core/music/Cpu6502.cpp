// 6502 processor emulation and the memory of a SID tune's home computer.
//
// Sections:
//   [Memory]      banking, the read and write paths, the SID write queues
//   [Cycle table] cycles per opcode
//   [Arithmetic]  ADC and SBC in binary and decimal mode
//   [Processor]   addressing, the opcode switch, CallRoutine
#include "core/music/Cpu6502.h"

#include <cstring>
#include <initializer_list>
#include <new>

namespace Kestrivane::Core {

// ---------------------------------------------------------------------------------------------
// [Memory]

C64Memory* C64Memory::Create()
{
    C64Memory* memory = new (std::nothrow) C64Memory{};
    if (memory)
        Clear(memory);
    return memory;
}

void C64Memory::Free(C64Memory* memory)
{
    delete memory;
}

void C64Memory::Clear(C64Memory* memory)
{
    std::memset(memory->ram, 0, sizeof(memory->ram));
    std::memset(memory->io, 0, sizeof(memory->io));
    memory->lastSidValue = 0;
    SetBanking(memory, 0);
}

void C64Memory::SetBanking(C64Memory* memory, uint8_t value)
{
    memory->ioVisible = (value & 7) > 4;
    memory->kernalVisible = (value & 2) != 0;
    memory->basicVisible = (value & 3) == 3;
}

// Raster position ($D011/$D012) and CIA 1 timer A ($DC04/$DC05) read as pseudo-random bytes, so
// that a tune waiting for a raster line or polling the timer always gets on.
static uint8_t RandomByte(C64Memory* memory)
{
    memory->seed = memory->seed * 13 + 1;
    return uint8_t(memory->seed >> 3);
}

uint8_t C64Memory::Read(C64Memory* memory, uint16_t address)
{
    if (address < 0xD000 || address >= 0xE000 || !memory->ioVisible)
        return memory->ram[address];
    if (address >= 0xD400 && address < 0xD800) {
        // The SID decodes only five address lines: its 32 registers repeat up to $D7FF.
        uint32_t reg = address & 0x1F;
        if (reg >= 0x1D)
            return memory->io[address]; // the sample player's registers, unfolded
        if (reg == 0x1B)
            return memory->osc3;
        if (reg == 0x1C)
            return memory->env3;
        return memory->lastSidValue; // write-only registers read the last value on the bus
    }
    if (address == 0xD011 || address == 0xD012 || address == 0xDC04 || address == 0xDC05)
        return RandomByte(memory);
    return memory->io[address];
}

void C64Memory::Write(C64Memory* memory, uint16_t address, uint8_t value)
{
    if (address < 0xD000 || address >= 0xE000 || !memory->ioVisible) {
        memory->ram[address] = value;
        if (address == 1)
            SetBanking(memory, value);
        return;
    }
    if (address < 0xD400 || address >= 0xD800) {
        memory->io[address] = value;
        return;
    }
    uint32_t reg = address & 0x1F;
    if (reg >= 0x1D) {
        // Tunes address the sample player's start, end and period through the mirrors
        // ($D41D, $D43D, $D45D...), so these keep their full address.
        memory->lastSidValue = value;
        memory->io[address] = value;
        return;
    }
    // Voice registers 4, 5 and 6 (control, attack-decay, sustain-release) are queued with the
    // cycle of the write; the voice applies them at the matching sample.
    uint32_t voice = reg / 7;
    uint32_t voiceReg = reg - voice * 7;
    if (voice < 3 && voiceReg >= 4) {
        SidWriteQueue& queue = memory->queues[voice];
        if (queue.position < SidWriteQueueSize - 1) {
            queue.entries[queue.position] = SidWrite{uint8_t(voiceReg), value, memory->cycle};
            queue.position++;
        }
    }
    memory->lastSidValue = value;
    memory->io[0xD400 + reg] = value;
    if (value & 1)
        memory->gateOnSeen[reg] = true;
    else
        memory->gateOffSeen[reg] = true;
}

// ---------------------------------------------------------------------------------------------
// [Cycle table]

// Cycles per opcode, rows by high nibble. Fixed per opcode: page crossings and taken branches add
// nothing (all branches count 3), and the abs,Y forms of ORA, AND, EOR, ADC, LDA, CMP and SBC
// count 2. A tune player only needs the frame's writes placed to the sample, not bus timing.
static const uint8_t CycleTable[256] = {
    7, 6, 2, 3, 2, 3, 5, 2, 3, 2, 2, 2, 4, 4, 6, 2, // 0x
    3, 5, 2, 4, 2, 4, 6, 2, 2, 2, 2, 2, 2, 4, 7, 2, // 1x
    6, 6, 2, 3, 3, 3, 5, 2, 4, 2, 2, 2, 4, 4, 6, 2, // 2x
    3, 5, 2, 4, 2, 4, 6, 2, 2, 2, 2, 2, 2, 4, 7, 2, // 3x
    6, 6, 2, 3, 2, 3, 5, 2, 3, 2, 2, 2, 3, 4, 6, 2, // 4x
    3, 5, 2, 4, 2, 4, 6, 2, 2, 2, 2, 2, 2, 4, 7, 2, // 5x
    6, 6, 2, 3, 2, 3, 5, 2, 4, 2, 2, 2, 5, 4, 6, 2, // 6x
    3, 5, 2, 4, 2, 4, 6, 2, 2, 2, 2, 2, 2, 4, 7, 2, // 7x
    2, 6, 2, 3, 3, 3, 3, 2, 2, 2, 2, 2, 3, 4, 4, 2, // 8x
    3, 6, 2, 4, 2, 4, 4, 2, 2, 5, 2, 2, 2, 5, 7, 2, // 9x
    2, 6, 2, 3, 3, 3, 3, 2, 2, 2, 2, 2, 4, 4, 4, 2, // Ax
    3, 5, 2, 4, 4, 4, 4, 2, 2, 2, 2, 2, 4, 4, 4, 2, // Bx
    2, 6, 2, 3, 3, 3, 5, 2, 2, 2, 2, 2, 4, 4, 6, 2, // Cx
    3, 5, 2, 4, 2, 4, 6, 2, 2, 2, 2, 2, 2, 4, 7, 2, // Dx
    2, 6, 2, 3, 3, 3, 5, 2, 2, 2, 2, 2, 4, 4, 6, 2, // Ex
    3, 5, 2, 4, 2, 4, 6, 2, 2, 2, 2, 2, 2, 4, 7, 2, // Fx
};

int Cpu6502::CycleCount(uint8_t opcode)
{
    return CycleTable[opcode];
}

// ---------------------------------------------------------------------------------------------
// [Arithmetic]

static void SetNz(Cpu6502* cpu, uint8_t value)
{
    cpu->p = uint8_t((cpu->p & ~(Cpu6502Flag_N | Cpu6502Flag_Z)) | (value & 0x80) | (value ? 0 : Cpu6502Flag_Z));
}

static void SetFlag(Cpu6502* cpu, uint8_t flag, bool on)
{
    cpu->p = on ? uint8_t(cpu->p | flag) : uint8_t(cpu->p & ~flag);
}

static void AddBinary(Cpu6502* cpu, uint8_t operand)
{
    uint32_t sum = uint32_t(cpu->a) + operand + (cpu->p & Cpu6502Flag_C);
    SetFlag(cpu, Cpu6502Flag_V, (~(cpu->a ^ operand) & (cpu->a ^ sum) & 0x80) != 0);
    SetFlag(cpu, Cpu6502Flag_C, sum > 0xFF);
    cpu->a = uint8_t(sum);
    SetNz(cpu, cpu->a);
}

// Decimal mode as the NMOS 6502 does it: the low digit is adjusted first and its carry enters the
// high digit; N and V come from the high digit before its adjustment, Z from the binary sum.
static void Adc(Cpu6502* cpu, uint8_t operand)
{
    if (!(cpu->p & Cpu6502Flag_D)) {
        AddBinary(cpu, operand);
        return;
    }
    uint32_t carry = cpu->p & Cpu6502Flag_C;
    uint32_t binary = (uint32_t(cpu->a) + operand + carry) & 0xFF;
    int low = (cpu->a & 0x0F) + (operand & 0x0F) + int(carry);
    if (low >= 0x0A)
        low = ((low + 0x06) & 0x0F) + 0x10;
    int sum = (cpu->a & 0xF0) + (operand & 0xF0) + low;
    int signedSum = int(int8_t(cpu->a & 0xF0)) + int(int8_t(operand & 0xF0)) + low;
    SetFlag(cpu, Cpu6502Flag_N, (sum & 0x80) != 0);
    SetFlag(cpu, Cpu6502Flag_V, signedSum < -128 || signedSum > 127);
    SetFlag(cpu, Cpu6502Flag_Z, binary == 0);
    if (sum >= 0xA0)
        sum += 0x60;
    SetFlag(cpu, Cpu6502Flag_C, sum >= 0x100);
    cpu->a = uint8_t(sum);
}

// In decimal mode the NMOS 6502 sets N, V, Z and C as the binary subtraction would and corrects
// the digits separately (so $10 - $01 gives $09).
static void Sbc(Cpu6502* cpu, uint8_t operand)
{
    if (!(cpu->p & Cpu6502Flag_D)) {
        AddBinary(cpu, uint8_t(operand ^ 0xFF));
        return;
    }
    int borrow = (cpu->p & Cpu6502Flag_C) ? 0 : 1;
    int low = (cpu->a & 0x0F) - (operand & 0x0F) - borrow;
    if (low < 0)
        low = ((low - 0x06) & 0x0F) - 0x10;
    int result = (cpu->a & 0xF0) - (operand & 0xF0) + low;
    if (result < 0)
        result -= 0x60;
    uint8_t decimal = uint8_t(result);
    AddBinary(cpu, uint8_t(operand ^ 0xFF)); // flags of the binary subtraction
    cpu->a = decimal;
}

static void Compare(Cpu6502* cpu, uint8_t reg, uint8_t operand)
{
    SetFlag(cpu, Cpu6502Flag_C, reg >= operand);
    SetNz(cpu, uint8_t(reg - operand));
}

static uint8_t Asl(Cpu6502* cpu, uint8_t v)
{
    SetFlag(cpu, Cpu6502Flag_C, (v & 0x80) != 0);
    v = uint8_t(v << 1);
    SetNz(cpu, v);
    return v;
}

static uint8_t Lsr(Cpu6502* cpu, uint8_t v)
{
    SetFlag(cpu, Cpu6502Flag_C, (v & 1) != 0);
    v = uint8_t(v >> 1);
    SetNz(cpu, v);
    return v;
}

static uint8_t Rol(Cpu6502* cpu, uint8_t v)
{
    uint8_t carry = cpu->p & Cpu6502Flag_C;
    SetFlag(cpu, Cpu6502Flag_C, (v & 0x80) != 0);
    v = uint8_t((v << 1) | carry);
    SetNz(cpu, v);
    return v;
}

static uint8_t Ror(Cpu6502* cpu, uint8_t v)
{
    uint8_t carry = (cpu->p & Cpu6502Flag_C) ? 0x80 : 0;
    SetFlag(cpu, Cpu6502Flag_C, (v & 1) != 0);
    v = uint8_t((v >> 1) | carry);
    SetNz(cpu, v);
    return v;
}

// ---------------------------------------------------------------------------------------------
// [Processor]

namespace {

// An operand's effective address: zero-page forms go straight to RAM, everything else through
// the memory's read and write paths.
struct Operand {
    uint16_t address;
    bool direct;
};

struct Machine {
    Cpu6502* cpu;
    C64Memory* memory;

    uint8_t Fetch() { return memory->ram[cpu->pc++]; }
    uint16_t FetchWord()
    {
        uint16_t value = uint16_t(memory->ram[cpu->pc] | (memory->ram[cpu->pc + 1] << 8));
        cpu->pc += 2;
        return value;
    }

    Operand Zp() { return {Fetch(), true}; }
    Operand ZpX() { return {uint16_t((Fetch() + cpu->x) & 0xFF), true}; }
    Operand ZpY() { return {uint16_t((Fetch() + cpu->y) & 0xFF), true}; }
    Operand Abs() { return {FetchWord(), false}; }
    Operand AbsX() { return {uint16_t(FetchWord() + cpu->x), false}; }
    Operand AbsY() { return {uint16_t(FetchWord() + cpu->y), false}; }
    Operand IzX()
    {
        uint8_t zp = uint8_t(Fetch() + cpu->x);
        return {uint16_t(memory->ram[zp] | (memory->ram[uint8_t(zp + 1)] << 8)), false};
    }
    Operand IzY()
    {
        uint8_t zp = Fetch();
        uint16_t base = uint16_t(memory->ram[zp] | (memory->ram[uint8_t(zp + 1)] << 8));
        return {uint16_t(base + cpu->y), false};
    }

    uint8_t Read(Operand op) { return op.direct ? memory->ram[op.address] : C64Memory::Read(memory, op.address); }
    void Write(Operand op, uint8_t value)
    {
        if (!op.direct) {
            C64Memory::Write(memory, op.address, value);
            return;
        }
        memory->ram[op.address] = value;
        if (op.address == 1)
            C64Memory::SetBanking(memory, value);
    }

    void Push(uint8_t value) { memory->ram[cpu->s--] = value; }
    uint8_t Pull() { return memory->ram[++cpu->s]; }
    bool StackInPage1() const { return cpu->s >= 0x100 && cpu->s <= 0x1FF; }

    void Branch(bool taken)
    {
        if (taken)
            cpu->pc = (cpu->pc + 1 + uint32_t(int8_t(memory->ram[cpu->pc]))) & 0xFFFF;
        else
            cpu->pc++;
    }

    void Rts()
    {
        uint32_t low = Pull();
        uint32_t high = Pull();
        cpu->pc = (low | (high << 8)) + 1;
        cpu->running = StackInPage1();
    }

    // Calls and jumps into $D000-$FFFF while the KERNAL is banked in stand for ROM routines
    // (typically the IRQ exit at $EA31) that this machine does not have: they return at once.
    void Jump(uint16_t target)
    {
        if (target >= 0xD000 && memory->kernalVisible)
            Rts();
        else
            cpu->pc = target;
    }

    void Jsr()
    {
        uint16_t target = FetchWord();
        uint16_t last = uint16_t(cpu->pc - 1);
        Push(uint8_t(last >> 8));
        Push(uint8_t(last));
        cpu->running = StackInPage1();
        if (target >= 0xD000 && memory->kernalVisible) {
            cpu->s += 2;
            cpu->pc = uint32_t(last) + 1;
        } else {
            cpu->pc = target;
        }
    }

    void Lda(uint8_t v) { cpu->a = v; SetNz(cpu, v); }
    void Ldx(uint8_t v) { cpu->x = v; SetNz(cpu, v); }
    void Ldy(uint8_t v) { cpu->y = v; SetNz(cpu, v); }
    void Ora(uint8_t v) { Lda(uint8_t(cpu->a | v)); }
    void And(uint8_t v) { Lda(uint8_t(cpu->a & v)); }
    void Eor(uint8_t v) { Lda(uint8_t(cpu->a ^ v)); }
    void Bit(uint8_t v)
    {
        cpu->p = uint8_t((cpu->p & ~(Cpu6502Flag_N | Cpu6502Flag_V | Cpu6502Flag_Z)) | (v & 0xC0) |
                         ((cpu->a & v) ? 0 : Cpu6502Flag_Z));
    }

    // Read-modify-write: one read and one write through the operand's path.
    template <typename F> uint8_t Modify(Operand op, F f)
    {
        uint8_t v = f(Read(op));
        Write(op, v);
        return v;
    }
    void AslM(Operand op) { Modify(op, [this](uint8_t v) { return Asl(cpu, v); }); }
    void LsrM(Operand op) { Modify(op, [this](uint8_t v) { return Lsr(cpu, v); }); }
    void RolM(Operand op) { Modify(op, [this](uint8_t v) { return Rol(cpu, v); }); }
    void RorM(Operand op) { Modify(op, [this](uint8_t v) { return Ror(cpu, v); }); }
    void IncM(Operand op) { Modify(op, [this](uint8_t v) { v = uint8_t(v + 1); SetNz(cpu, v); return v; }); }
    void DecM(Operand op) { Modify(op, [this](uint8_t v) { v = uint8_t(v - 1); SetNz(cpu, v); return v; }); }
    void Slo(Operand op) { Ora(Modify(op, [this](uint8_t v) { return Asl(cpu, v); })); }
    void Rla(Operand op) { And(Modify(op, [this](uint8_t v) { return Rol(cpu, v); })); }
    void Sre(Operand op) { Eor(Modify(op, [this](uint8_t v) { return Lsr(cpu, v); })); }
    void Rra(Operand op) { Adc(cpu, Modify(op, [this](uint8_t v) { return Ror(cpu, v); })); }
    void Dcp(Operand op) { Compare(cpu, cpu->a, Modify(op, [](uint8_t v) { return uint8_t(v - 1); })); }
    void Isc(Operand op) { Sbc(cpu, Modify(op, [](uint8_t v) { return uint8_t(v + 1); })); }
    void Lax(uint8_t v) { Lda(v); cpu->x = v; }

    // The unstable stores take the low operand byte plus 2 as their mask.
    void StoreMasked(uint8_t value, uint8_t index)
    {
        uint8_t low = memory->ram[cpu->pc];
        uint16_t base = FetchWord();
        C64Memory::Write(memory, uint16_t(base + index), uint8_t(value & uint8_t(low + 2)));
    }

    void Execute(uint8_t opcode);
};

void Machine::Execute(uint8_t opcode)
{
    Cpu6502* c = cpu;
    switch (opcode) {
    // Loads and stores
    case 0xA9: Lda(Fetch()); break;
    case 0xA5: Lda(Read(Zp())); break;
    case 0xB5: Lda(Read(ZpX())); break;
    case 0xAD: Lda(Read(Abs())); break;
    case 0xBD: Lda(Read(AbsX())); break;
    case 0xB9: Lda(Read(AbsY())); break;
    case 0xA1: Lda(Read(IzX())); break;
    case 0xB1: Lda(Read(IzY())); break;
    case 0xA2: Ldx(Fetch()); break;
    case 0xA6: Ldx(Read(Zp())); break;
    case 0xB6: Ldx(Read(ZpY())); break;
    case 0xAE: Ldx(Read(Abs())); break;
    case 0xBE: Ldx(Read(AbsY())); break;
    case 0xA0: Ldy(Fetch()); break;
    case 0xA4: Ldy(Read(Zp())); break;
    case 0xB4: Ldy(Read(ZpX())); break;
    case 0xAC: Ldy(Read(Abs())); break;
    case 0xBC: Ldy(Read(AbsX())); break;
    case 0x85: Write(Zp(), c->a); break;
    case 0x95: Write(ZpX(), c->a); break;
    case 0x8D: Write(Abs(), c->a); break;
    case 0x9D: Write(AbsX(), c->a); break;
    case 0x99: Write(AbsY(), c->a); break;
    case 0x81: Write(IzX(), c->a); break;
    case 0x91: Write(IzY(), c->a); break;
    case 0x86: Write(Zp(), c->x); break;
    case 0x96: Write(ZpY(), c->x); break;
    case 0x8E: Write(Abs(), c->x); break;
    case 0x84: Write(Zp(), c->y); break;
    case 0x94: Write(ZpX(), c->y); break;
    case 0x8C: Write(Abs(), c->y); break;

    // Transfers and stack
    case 0xAA: Ldx(c->a); break;
    case 0xA8: Ldy(c->a); break;
    case 0x8A: Lda(c->x); break;
    case 0x98: Lda(c->y); break;
    case 0xBA: Ldx(uint8_t(c->s)); break;
    case 0x9A: c->s = uint16_t(0x100 | c->x); c->running = true; break;
    case 0x48: Push(c->a); break;
    case 0x68: Lda(Pull()); break;
    // The status byte on the stack always has B and bit 5 set, as the chip pushes it.
    case 0x08: Push(uint8_t(c->p | Cpu6502Flag_B | Cpu6502Flag_5)); break;
    case 0x28: c->p = uint8_t(Pull() | Cpu6502Flag_5); break;

    // Logic and arithmetic
    case 0x09: Ora(Fetch()); break;
    case 0x05: Ora(Read(Zp())); break;
    case 0x15: Ora(Read(ZpX())); break;
    case 0x0D: Ora(Read(Abs())); break;
    case 0x1D: Ora(Read(AbsX())); break;
    case 0x19: Ora(Read(AbsY())); break;
    case 0x01: Ora(Read(IzX())); break;
    case 0x11: Ora(Read(IzY())); break;
    case 0x29: And(Fetch()); break;
    case 0x25: And(Read(Zp())); break;
    case 0x35: And(Read(ZpX())); break;
    case 0x2D: And(Read(Abs())); break;
    case 0x3D: And(Read(AbsX())); break;
    case 0x39: And(Read(AbsY())); break;
    case 0x21: And(Read(IzX())); break;
    case 0x31: And(Read(IzY())); break;
    case 0x49: Eor(Fetch()); break;
    case 0x45: Eor(Read(Zp())); break;
    case 0x55: Eor(Read(ZpX())); break;
    case 0x4D: Eor(Read(Abs())); break;
    case 0x5D: Eor(Read(AbsX())); break;
    case 0x59: Eor(Read(AbsY())); break;
    case 0x41: Eor(Read(IzX())); break;
    case 0x51: Eor(Read(IzY())); break;
    case 0x69: Adc(c, Fetch()); break;
    case 0x65: Adc(c, Read(Zp())); break;
    case 0x75: Adc(c, Read(ZpX())); break;
    case 0x6D: Adc(c, Read(Abs())); break;
    case 0x7D: Adc(c, Read(AbsX())); break;
    case 0x79: Adc(c, Read(AbsY())); break;
    case 0x61: Adc(c, Read(IzX())); break;
    case 0x71: Adc(c, Read(IzY())); break;
    case 0xE9: case 0xEB: Sbc(c, Fetch()); break;
    case 0xE5: Sbc(c, Read(Zp())); break;
    case 0xF5: Sbc(c, Read(ZpX())); break;
    case 0xED: Sbc(c, Read(Abs())); break;
    case 0xFD: Sbc(c, Read(AbsX())); break;
    case 0xF9: Sbc(c, Read(AbsY())); break;
    case 0xE1: Sbc(c, Read(IzX())); break;
    case 0xF1: Sbc(c, Read(IzY())); break;
    case 0xC9: Compare(c, c->a, Fetch()); break;
    case 0xC5: Compare(c, c->a, Read(Zp())); break;
    case 0xD5: Compare(c, c->a, Read(ZpX())); break;
    case 0xCD: Compare(c, c->a, Read(Abs())); break;
    case 0xDD: Compare(c, c->a, Read(AbsX())); break;
    case 0xD9: Compare(c, c->a, Read(AbsY())); break;
    case 0xC1: Compare(c, c->a, Read(IzX())); break;
    case 0xD1: Compare(c, c->a, Read(IzY())); break;
    case 0xE0: Compare(c, c->x, Fetch()); break;
    case 0xE4: Compare(c, c->x, Read(Zp())); break;
    case 0xEC: Compare(c, c->x, Read(Abs())); break;
    case 0xC0: Compare(c, c->y, Fetch()); break;
    case 0xC4: Compare(c, c->y, Read(Zp())); break;
    case 0xCC: Compare(c, c->y, Read(Abs())); break;
    case 0x24: Bit(Read(Zp())); break;
    case 0x2C: Bit(Read(Abs())); break;

    // Increments, decrements, shifts and rotates
    case 0xE6: IncM(Zp()); break;
    case 0xF6: IncM(ZpX()); break;
    case 0xEE: IncM(Abs()); break;
    case 0xFE: IncM(AbsX()); break;
    case 0xC6: DecM(Zp()); break;
    case 0xD6: DecM(ZpX()); break;
    case 0xCE: DecM(Abs()); break;
    case 0xDE: DecM(AbsX()); break;
    case 0xE8: Ldx(uint8_t(c->x + 1)); break;
    case 0xC8: Ldy(uint8_t(c->y + 1)); break;
    case 0xCA: Ldx(uint8_t(c->x - 1)); break;
    case 0x88: Ldy(uint8_t(c->y - 1)); break;
    case 0x0A: c->a = Asl(c, c->a); break;
    case 0x06: AslM(Zp()); break;
    case 0x16: AslM(ZpX()); break;
    case 0x0E: AslM(Abs()); break;
    case 0x1E: AslM(AbsX()); break;
    case 0x4A: c->a = Lsr(c, c->a); break;
    case 0x46: LsrM(Zp()); break;
    case 0x56: LsrM(ZpX()); break;
    case 0x4E: LsrM(Abs()); break;
    case 0x5E: LsrM(AbsX()); break;
    case 0x2A: c->a = Rol(c, c->a); break;
    case 0x26: RolM(Zp()); break;
    case 0x36: RolM(ZpX()); break;
    case 0x2E: RolM(Abs()); break;
    case 0x3E: RolM(AbsX()); break;
    case 0x6A: c->a = Ror(c, c->a); break;
    case 0x66: RorM(Zp()); break;
    case 0x76: RorM(ZpX()); break;
    case 0x6E: RorM(Abs()); break;
    case 0x7E: RorM(AbsX()); break;

    // Flags
    case 0x18: SetFlag(c, Cpu6502Flag_C, false); break;
    case 0x38: SetFlag(c, Cpu6502Flag_C, true); break;
    case 0x58: SetFlag(c, Cpu6502Flag_I, false); break;
    case 0x78: SetFlag(c, Cpu6502Flag_I, true); break;
    case 0xB8: SetFlag(c, Cpu6502Flag_V, false); break;
    case 0xD8: SetFlag(c, Cpu6502Flag_D, false); break;
    case 0xF8: SetFlag(c, Cpu6502Flag_D, true); break;

    // Branches, jumps and returns
    case 0x10: Branch(!(c->p & Cpu6502Flag_N)); break;
    case 0x30: Branch((c->p & Cpu6502Flag_N) != 0); break;
    case 0x50: Branch(!(c->p & Cpu6502Flag_V)); break;
    case 0x70: Branch((c->p & Cpu6502Flag_V) != 0); break;
    case 0x90: Branch(!(c->p & Cpu6502Flag_C)); break;
    case 0xB0: Branch((c->p & Cpu6502Flag_C) != 0); break;
    case 0xD0: Branch(!(c->p & Cpu6502Flag_Z)); break;
    case 0xF0: Branch((c->p & Cpu6502Flag_Z) != 0); break;
    case 0x20: Jsr(); break;
    case 0x4C: Jump(FetchWord()); break;
    case 0x6C: {
        // The pointer's high byte comes from the same page (JMP ($10FF) reads $10FF and $1000).
        uint16_t pointer = FetchWord();
        uint8_t low = C64Memory::Read(memory, pointer);
        uint8_t high = C64Memory::Read(memory, uint16_t((pointer & 0xFF00) | ((pointer + 1) & 0xFF)));
        Jump(uint16_t(low | (high << 8)));
        break;
    }
    case 0x60: Rts(); break;
    // A tune's routines are called, not interrupted: RTI and BRK return as RTS does.
    case 0x40: Rts(); break;
    case 0x00: c->p |= Cpu6502Flag_B | Cpu6502Flag_I; Rts(); break;

    // Opcodes outside the documented set
    case 0x07: Slo(Zp()); break;
    case 0x17: Slo(ZpX()); break;
    case 0x0F: Slo(Abs()); break;
    case 0x1F: Slo(AbsX()); break;
    case 0x1B: Slo(AbsY()); break;
    case 0x03: Slo(IzX()); break;
    case 0x13: Slo(IzY()); break;
    case 0x27: Rla(Zp()); break;
    case 0x37: Rla(ZpX()); break;
    case 0x2F: Rla(Abs()); break;
    case 0x3F: Rla(AbsX()); break;
    case 0x3B: Rla(AbsY()); break;
    case 0x23: Rla(IzX()); break;
    case 0x33: Rla(IzY()); break;
    case 0x47: Sre(Zp()); break;
    case 0x57: Sre(ZpX()); break;
    case 0x4F: Sre(Abs()); break;
    case 0x5F: Sre(AbsX()); break;
    case 0x5B: Sre(AbsY()); break;
    case 0x43: Sre(IzX()); break;
    case 0x53: Sre(IzY()); break;
    case 0x67: Rra(Zp()); break;
    case 0x77: Rra(ZpX()); break;
    case 0x6F: Rra(Abs()); break;
    case 0x7F: Rra(AbsX()); break;
    case 0x7B: Rra(AbsY()); break;
    case 0x63: Rra(IzX()); break;
    case 0x73: Rra(IzY()); break;
    case 0xC7: Dcp(Zp()); break;
    case 0xD7: Dcp(ZpX()); break;
    case 0xCF: Dcp(Abs()); break;
    case 0xDF: Dcp(AbsX()); break;
    case 0xDB: Dcp(AbsY()); break;
    case 0xC3: Dcp(IzX()); break;
    case 0xD3: Dcp(IzY()); break;
    case 0xE7: Isc(Zp()); break;
    case 0xF7: Isc(ZpX()); break;
    case 0xEF: Isc(Abs()); break;
    case 0xFF: Isc(AbsX()); break;
    case 0xFB: Isc(AbsY()); break;
    case 0xE3: Isc(IzX()); break;
    case 0xF3: Isc(IzY()); break;
    case 0x87: Write(Zp(), uint8_t(c->a & c->x)); break;
    case 0x97: Write(ZpX(), uint8_t(c->a & c->x)); break;
    case 0x8F: Write(Abs(), uint8_t(c->a & c->x)); break;
    case 0x83: Write(IzX(), uint8_t(c->a & c->x)); break;
    case 0xA7: Lax(Read(Zp())); break;
    case 0xB7: Lax(Read(ZpY())); break;
    case 0xAF: Lax(Read(Abs())); break;
    case 0xBF: Lax(Read(AbsY())); break;
    case 0xA3: Lax(Read(IzX())); break;
    case 0xB3: Lax(Read(IzY())); break;
    case 0x0B: case 0x2B: And(Fetch()); SetFlag(c, Cpu6502Flag_C, (c->p & Cpu6502Flag_N) != 0); break;
    case 0x4B: And(Fetch()); c->a = Lsr(c, c->a); break;
    case 0x8B: { uint8_t v = Fetch(); Lda(uint8_t(c->x & v)); break; }
    case 0x6B: {
        uint8_t v = Fetch();
        if (!(c->p & Cpu6502Flag_D)) {
            And(v);
            c->a = Ror(c, c->a);
            SetFlag(c, Cpu6502Flag_V, (((c->a >> 6) ^ (c->a >> 5)) & 1) != 0);
            SetFlag(c, Cpu6502Flag_C, (c->a & 1) != 0);
        }
        break;
    }
    case 0xCB: {
        uint8_t v = Fetch();
        uint8_t ax = uint8_t(c->a & c->x);
        SetFlag(c, Cpu6502Flag_C, ax >= v);
        Ldx(uint8_t(ax - v));
        break;
    }
    case 0xBB: {
        uint8_t low = memory->ram[c->pc];
        c->pc += 2;
        Ldx(uint8_t(uint8_t(low + c->y) & uint8_t(c->s)));
        c->s = uint16_t(0x100 | c->x);
        Lda(c->x);
        break;
    }
    case 0x9B: {
        uint8_t ax = uint8_t(c->a & c->x);
        c->s = uint16_t(0x100 | ax);
        StoreMasked(ax, c->y);
        break;
    }
    case 0x9C: StoreMasked(c->y, c->x); break;
    case 0x9E: StoreMasked(c->x, c->y); break;
    case 0x9F: StoreMasked(uint8_t(c->a & c->x), c->y); break;
    case 0x93: {
        uint8_t zp = memory->ram[c->pc];
        uint8_t mask = uint8_t(C64Memory::Read(memory, uint8_t(zp + 1)) + 1);
        Operand op = IzY();
        C64Memory::Write(memory, op.address, uint8_t(c->a & c->x & mask));
        break;
    }

    // No-operations of two and three bytes (they touch no memory)
    case 0x04: case 0x14: case 0x34: case 0x44: case 0x54: case 0x64: case 0x74:
    case 0x80: case 0x82: case 0x89: case 0xC2: case 0xD4: case 0xE2: case 0xF4:
        c->pc += 1;
        break;
    case 0x0C: case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC:
        c->pc += 2;
        break;

    // One-byte no-operations, the processor-halting opcodes among them
    default:
        break;
    }
}

} // namespace

void Cpu6502::Step(Cpu6502* cpu, C64Memory* memory)
{
    if (cpu->pc >= 0x10000) {
        cpu->running = false;
        return;
    }
    Machine machine{cpu, memory};
    uint8_t opcode = machine.Fetch();
    cpu->cycles += CycleTable[opcode];
    memory->cycle = cpu->cycles;
    machine.Execute(opcode);
}

bool Cpu6502::CallRoutine(Cpu6502* cpu, C64Memory* memory, uint16_t address, uint8_t bank,
                          uint8_t a, uint8_t x, uint8_t y, int32_t budget)
{
    memory->ram[1] = bank;
    C64Memory::SetBanking(memory, bank);
    cpu->a = a;
    cpu->x = x;
    cpu->y = y;
    cpu->pc = address;
    cpu->s = 0x1FF;
    cpu->p = Cpu6502Flag_5;
    cpu->running = true;
    for (int reg : {4, 11, 18}) {
        memory->gateOnSeen[reg] = false;
        memory->gateOffSeen[reg] = false;
    }
    for (SidWriteQueue& queue : memory->queues)
        queue.position = 0;
    std::memcpy(memory->sidAtCall, memory->io + 0xD400, sizeof(memory->sidAtCall));
    cpu->cycles = 0;
    memory->cycle = 0;

    Machine machine{cpu, memory};
    while (cpu->running && cpu->pc < 0x10000 && cpu->cycles < budget) {
        uint8_t opcode = machine.Fetch();
        cpu->cycles += CycleTable[opcode];
        memory->cycle = cpu->cycles;
        machine.Execute(opcode);
    }
    bool returned = !cpu->running || cpu->pc >= 0x10000;
    for (SidWriteQueue& queue : memory->queues)
        queue.entries[queue.position] = SidWrite{0, 0, -1};
    return returned;
}

} // namespace Kestrivane::Core
