// PSID tune header: where a tune's 6502 code goes and which routines to call.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

enum PsidLoad {
    PsidLoad_Ok = 0,
    PsidLoad_NotPsid = 1, // the file does not begin with "PSID"
    PsidLoad_Damaged = 2, // shorter than its header or its data offset, or no load address
};

// Byte offsets of the header (16- and 32-bit fields big-endian).
enum PsidOffset : uint32_t {
    PsidOffset_Magic = 0,
    PsidOffset_Version = 4,
    PsidOffset_DataOffset = 6,
    PsidOffset_LoadAddress = 8,
    PsidOffset_InitAddress = 10,
    PsidOffset_PlayAddress = 12,
    PsidOffset_Songs = 14,
    PsidOffset_StartSong = 16,
    PsidOffset_Speed = 18,
    PsidOffset_Name = 22,
    PsidOffset_Author = 54,
    PsidOffset_Released = 86,
    PsidOffset_Flags = 118,
};

// Version 1 headers end before the flags; version 2 and later add flags (and further fields).
constexpr uint32_t PsidHeaderSizeV1 = 0x76;
constexpr uint32_t PsidHeaderSizeV2 = 0x7C;

struct PsidHeader {
    uint16_t version;
    uint16_t dataOffset;  // start of the tune data; grows by 2 when the data holds the load address
    uint16_t loadAddress; // from the data's first two bytes (little-endian) when the field is 0
    uint16_t initAddress;
    uint16_t playAddress; // 0: the init routine installs the play routine at $0314/$0315
    uint8_t songs;
    uint8_t startSong; // counted from 1
    uint32_t speed;    // bit n set: song n (from 0) is timed by CIA 1 timer A, else by the frame
    char name[33];
    char author[33];
    char released[33];
    uint16_t flags;   // version 2 and later; 0 for version 1
    uint32_t dataSize; // bytes of tune data from dataOffset to the end of the file

    // Fills the header from a whole file. Only the low byte of the 16-bit data offset, songs and
    // start song fields counts. The flags are read only from headers of version 2 or later whose
    // data starts after them; in a version-1 file those bytes are already tune data.
    static PsidLoad Parse(PsidHeader* header, const uint8_t* data, uint32_t size);
    // Frames of 1/60 s: bits 2-3 of the flags hold 2 (NTSC); any other value gives 1/50 s.
    static bool SixtyHertz(const PsidHeader* header) { return (header->flags & 0x0C) == 8; }
};

} // namespace Kestrivane::Core
