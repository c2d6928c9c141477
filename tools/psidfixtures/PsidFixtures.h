// Small PSID tunes built in code: a table-driven 6502 play routine that writes SID registers in
// a known sequence, frame by frame. Used by the SID tests, the benchmark and the fixture tool.
//
// Memory layout of a built tune (load address L, default $1000):
//   L + 0   init: STA $02 (the song number), the init stores, the table pointer into $FB/$FC, RTS
//   ...     play: walks the table from ($FB) and stores each (register, value) pair at $D400 + register
//   ...     the frame table, then the extra bytes (sample data and the like)
// Table bytes: pairs of (register 0..$FC, value); $FF ends the frame; $FE stays at this point
// for good (every later frame writes nothing); $FD restarts the table from its beginning.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Kestrivane::PsidFixtures {

constexpr uint8_t TableEndFrame = 0xFF;
constexpr uint8_t TableStay = 0xFE;
constexpr uint8_t TableLoop = 0xFD;

// The frame table of a tune, written frame by frame.
class SidScript {
public:
    SidScript& Write(uint8_t reg, uint8_t value)
    {
        mBytes.push_back(reg);
        mBytes.push_back(value);
        return *this;
    }
    // 16-bit register pair (frequency, pulse width), low byte first.
    SidScript& Write16(uint8_t reg, uint16_t value)
    {
        return Write(reg, uint8_t(value)).Write(uint8_t(reg + 1), uint8_t(value >> 8));
    }
    SidScript& EndFrame()
    {
        mBytes.push_back(TableEndFrame);
        return *this;
    }
    // Ends the current frame and lets count - 1 more frames pass without writes.
    SidScript& Wait(int count)
    {
        for (int i = 0; i < count; i++)
            EndFrame();
        return *this;
    }
    SidScript& Stay()
    {
        mBytes.push_back(TableStay);
        return *this;
    }
    SidScript& Loop()
    {
        mBytes.push_back(TableLoop);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

struct PsidFixture {
    uint16_t version = 2;
    uint16_t loadAddress = 0x1000;
    bool loadAddressInData = false; // header load address 0, the data's first two bytes hold it
    bool playViaIrqVector = false;  // header play address 0, init stores it at $0314/$0315
    bool initAddressZero = false;   // header init address 0 (the load address is the init)
    uint16_t flags = 0;             // 8: 60 Hz frames
    uint32_t speed = 0;             // bit n: song n timed by the CIA timer
    uint8_t songs = 1;
    uint8_t startSong = 1;
    std::string name = "Fixture";
    std::vector<std::pair<uint16_t, uint8_t>> initStores; // (address, value) stored by init
    SidScript script;
    std::vector<uint8_t> extra; // after the table
};

// The 6502 code and table of a fixture as loaded at its load address.
inline std::vector<uint8_t> BuildImage(const PsidFixture& f, uint16_t* playAddress = nullptr, uint16_t* extraAddress = nullptr)
{
    std::vector<uint8_t> code;
    auto emit = [&code](std::initializer_list<int> bytes) {
        for (int b : bytes)
            code.push_back(uint8_t(b));
    };
    const uint16_t base = f.loadAddress;
    emit({0x85, 0x02}); // STA $02
    for (const auto& [address, value] : f.initStores)
        emit({0xA9, value, 0x8D, address & 0xFF, address >> 8}); // LDA #value, STA address
    size_t pointerStores = code.size();
    emit({0xA9, 0, 0x85, 0xFB, 0xA9, 0, 0x85, 0xFC}); // table pointer, patched below
    size_t vectorStores = code.size();
    if (f.playViaIrqVector)
        emit({0xA9, 0, 0x8D, 0x14, 0x03, 0xA9, 0, 0x8D, 0x15, 0x03}); // play address into $0314/5
    emit({0x60}); // RTS

    uint16_t play = uint16_t(base + code.size());
    emit({0xA0, 0x00}); // LDY #0
    uint16_t loop = uint16_t(base + code.size());
    emit({0xB1, 0xFB});       // LDA ($FB),Y
    emit({0xC9, 0xFF});       // CMP #$FF
    size_t beqDone = code.size();
    emit({0xF0, 0});          // BEQ done
    emit({0xC9, 0xFE});       // CMP #$FE
    size_t beqStay = code.size();
    emit({0xF0, 0});          // BEQ stay
    emit({0xC9, 0xFD});       // CMP #$FD
    size_t beqRestart = code.size();
    emit({0xF0, 0});          // BEQ restart
    emit({0xAA, 0xC8});       // TAX, INY
    emit({0xB1, 0xFB});       // LDA ($FB),Y
    emit({0x9D, 0x00, 0xD4}); // STA $D400,X
    emit({0xC8});             // INY
    emit({0x4C, loop & 0xFF, loop >> 8}); // JMP loop
    size_t done = code.size();
    emit({0xC8, 0x98, 0x18, 0x65, 0xFB, 0x85, 0xFB}); // INY, TYA, CLC, ADC $FB, STA $FB
    emit({0x90, 0x02, 0xE6, 0xFC});                   // BCC stay, INC $FC
    size_t stay = code.size();
    emit({0x60}); // RTS
    size_t restart = code.size();
    emit({0xA9, 0, 0x85, 0xFB, 0xA9, 0, 0x85, 0xFC, 0x60}); // table pointer again, RTS

    auto branch = [&code](size_t at, size_t target) { code[at + 1] = uint8_t(int(target) - int(at + 2)); };
    branch(beqDone, done);
    branch(beqStay, stay);
    branch(beqRestart, restart);

    uint16_t table = uint16_t(base + code.size());
    for (size_t at : {pointerStores, restart}) {
        code[at + 1] = uint8_t(table);
        code[at + 5] = uint8_t(table >> 8);
    }
    if (f.playViaIrqVector) {
        code[vectorStores + 1] = uint8_t(play);
        code[vectorStores + 6] = uint8_t(play >> 8);
    }
    code.insert(code.end(), f.script.Bytes().begin(), f.script.Bytes().end());
    code.push_back(TableStay); // a table always ends
    if (extraAddress)
        *extraAddress = uint16_t(base + code.size());
    code.insert(code.end(), f.extra.begin(), f.extra.end());
    if (playAddress)
        *playAddress = play;
    return code;
}

inline void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = uint8_t(value >> 8);
    out[at + 1] = uint8_t(value);
}

// A PSID file around raw 6502 code loaded at loadAddress.
inline std::vector<uint8_t> WrapCode(const std::vector<uint8_t>& code, uint16_t loadAddress, uint16_t init,
                                     uint16_t play, uint16_t version = 2, uint16_t flags = 0, uint32_t speed = 0,
                                     uint8_t songs = 1, uint8_t startSong = 1, const std::string& name = "Fixture",
                                     bool loadAddressInData = false)
{
    size_t headerSize = version >= 2 ? 0x7C : 0x76;
    std::vector<uint8_t> out(headerSize, 0);
    std::memcpy(out.data(), "PSID", 4);
    Put16(out, 4, version);
    Put16(out, 6, uint16_t(headerSize));
    Put16(out, 8, loadAddressInData ? 0 : loadAddress);
    Put16(out, 10, init);
    Put16(out, 12, play);
    Put16(out, 14, songs);
    Put16(out, 16, startSong);
    out[18] = uint8_t(speed >> 24);
    out[19] = uint8_t(speed >> 16);
    out[20] = uint8_t(speed >> 8);
    out[21] = uint8_t(speed);
    std::memcpy(out.data() + 22, name.data(), name.size() < 32 ? name.size() : 32);
    std::memcpy(out.data() + 54, "Kestrivane", 10);
    std::memcpy(out.data() + 86, "2026", 4);
    if (version >= 2)
        Put16(out, 118, flags);
    if (loadAddressInData) {
        out.push_back(uint8_t(loadAddress));
        out.push_back(uint8_t(loadAddress >> 8));
    }
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

inline std::vector<uint8_t> Build(const PsidFixture& f)
{
    uint16_t play = 0;
    std::vector<uint8_t> image = BuildImage(f, &play);
    return WrapCode(image, f.loadAddress, f.initAddressZero ? 0 : f.loadAddress, f.playViaIrqVector ? 0 : play,
                    f.version, f.flags, f.speed, f.songs, f.startSong, f.name, f.loadAddressInData);
}

// The emulated clocks: a PAL tune's (and an unflagged one's) and an NTSC-flagged tune's.
constexpr double PalClock = 982750.0;
constexpr double NtscClock = 1022727.0;
constexpr uint16_t NtscFlags = 0x0008; // header flags: clock bits 2-3 = 2, NTSC

// SID frequency register value of a tone in Hz at an emulated clock.
inline uint16_t FrequencyRegister(double hz, double clock = PalClock)
{
    double value = hz * 16777216.0 / clock + 0.5;
    return uint16_t(value > 65535 ? 65535 : value);
}

// One sustained note on voice 1: frequency, waveform (control bits without gate), AD, SR; the
// gate opens in the first frame and closes after gateFrames frames. clock: the clock the
// frequency register is computed for (NtscClock for a tune flagged NTSC).
inline PsidFixture NoteFixture(double hz, uint8_t waveform, uint8_t ad, uint8_t sr, int gateFrames,
                               double clock = PalClock)
{
    PsidFixture f;
    f.name = "Note";
    f.script.Write(0x18, 0x0F).Write16(0x00, FrequencyRegister(hz, clock)).Write16(0x02, 0x0800)
        .Write(0x05, ad).Write(0x06, sr).Write(0x04, uint8_t(waveform | 1)).Wait(gateFrames)
        .Write(0x04, waveform).Stay();
    return f;
}

// A three-voice tune of about 12 s that loops: arpeggios, a filtered bass with a cutoff sweep,
// pulse-width modulation and a noise drum. Heavy enough for a benchmark of real tunes.
inline PsidFixture SongFixture()
{
    PsidFixture f;
    f.name = "Song";
    SidScript& s = f.script;
    s.Write(0x18, 0x1F).Write(0x17, 0xF2).Write(0x05, 0x09).Write(0x06, 0xA4).Write(0x0C, 0x22)
        .Write(0x0D, 0xC8).Write(0x13, 0x08).Write(0x14, 0x00);
    static const double chords[4][3] = {{220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}, {164.8, 207.7, 246.9}};
    for (int bar = 0; bar < 8; bar++) {
        const double* chord = chords[bar % 4];
        for (int frame = 0; frame < 75; frame++) {
            int t = bar * 75 + frame;
            s.Write16(0x00, FrequencyRegister(chord[frame % 3] * 2));
            if (frame == 0)
                s.Write(0x04, 0x41);
            s.Write16(0x02, uint16_t(0x400 + (t * 23) % 0x800));
            if (frame % 25 == 0)
                s.Write16(0x07, FrequencyRegister(chord[0] / 2)).Write(0x0B, 0x21);
            if (frame % 25 == 20)
                s.Write(0x0B, 0x20);
            s.Write(0x16, uint8_t(0x10 + (t * 3) % 0x90));
            if (frame % 15 == 0)
                s.Write16(0x0E, 0x2000).Write(0x12, 0x81);
            if (frame % 15 == 3)
                s.Write(0x12, 0x80);
            s.EndFrame();
        }
    }
    s.Loop();
    return f;
}

} // namespace Kestrivane::PsidFixtures
