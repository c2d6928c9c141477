// PSID tune header.
#include "core/music/PsidHeader.h"

#include <cstring>

namespace Kestrivane::Core {

static uint16_t Read16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

static void ReadText(char* out, const uint8_t* p)
{
    // A field of 32 characters has no room for a NUL and is taken whole.
    std::memcpy(out, p, 32);
    out[32] = 0;
}

PsidLoad PsidHeader::Parse(PsidHeader* header, const uint8_t* data, uint32_t size)
{
    std::memset(header, 0, sizeof(*header));
    if (!data || size < 4 || std::memcmp(data, "PSID", 4) != 0)
        return PsidLoad_NotPsid;
    if (size < PsidHeaderSizeV1)
        return PsidLoad_Damaged;
    header->version = Read16(data + PsidOffset_Version);
    header->dataOffset = data[PsidOffset_DataOffset + 1];
    header->loadAddress = Read16(data + PsidOffset_LoadAddress);
    header->initAddress = Read16(data + PsidOffset_InitAddress);
    header->playAddress = Read16(data + PsidOffset_PlayAddress);
    header->songs = data[PsidOffset_Songs + 1];
    header->startSong = data[PsidOffset_StartSong + 1];
    header->speed = (uint32_t(data[PsidOffset_Speed]) << 24) | (uint32_t(data[PsidOffset_Speed + 1]) << 16) |
                    (uint32_t(data[PsidOffset_Speed + 2]) << 8) | data[PsidOffset_Speed + 3];
    ReadText(header->name, data + PsidOffset_Name);
    ReadText(header->author, data + PsidOffset_Author);
    ReadText(header->released, data + PsidOffset_Released);
    if (header->version >= 2 && header->dataOffset >= PsidOffset_Flags + 2 && size >= PsidOffset_Flags + 2)
        header->flags = Read16(data + PsidOffset_Flags);

    if (header->dataOffset > size)
        return PsidLoad_Damaged;
    if (header->loadAddress == 0) {
        if (uint32_t(header->dataOffset) + 2 > size)
            return PsidLoad_Damaged;
        header->loadAddress = uint16_t(data[header->dataOffset] | (data[header->dataOffset + 1] << 8));
        header->dataOffset = uint16_t(header->dataOffset + 2);
    }
    header->dataSize = size - header->dataOffset;
    return PsidLoad_Ok;
}

} // namespace Kestrivane::Core
