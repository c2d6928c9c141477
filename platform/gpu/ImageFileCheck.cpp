#include "platform/gpu/ImageFileCheck.h"

#include <IL/il.h>

#include <cstdint>
#include <cstring>

namespace Kestrivane::Platform {

namespace {

bool Refuse(std::string* reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
    return false;
}

// PNG: an 8-byte signature, then chunks of a 32-bit big-endian data length, a 4-letter type, the
// data and a 32-bit CRC. IHDR comes first; the image data is in one or more consecutive IDAT
// chunks. DevIL stops reading once the image data is decoded, so what follows it (IEND, text
// chunks written after the picture, or the cut end of a truncated file) is left as it is: a file
// whose last bytes are damaged there still shows its picture.
bool CheckPng(const unsigned char* b, size_t size, std::string* reason)
{
    static const unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < sizeof Signature || std::memcmp(b, Signature, sizeof Signature) != 0)
        return true;
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    bool imageData = false;
    size_t at = sizeof Signature;
    while (at < size) {
        const std::string where = " at byte " + std::to_string(at);
        const unsigned char* p = b + at;
        const bool header = size - at >= 8;
        if (imageData && !(header && std::memcmp(p + 4, "IDAT", 4) == 0))
            return true;
        if (!header)
            return Refuse(reason, "the chunk header" + where + " runs past the end of the file");
        if (!letter(p[4]) || !letter(p[5]) || !letter(p[6]) || !letter(p[7]))
            return Refuse(reason, "the chunk" + where + " has no valid type");
        const std::string type(reinterpret_cast<const char*>(p + 4), 4);
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (length > PngMaxChunkLength)
            return Refuse(reason, "chunk '" + type + "'" + where + " gives a length of " + std::to_string(length) +
                                      ", above 2^31 - 1");
        if (size - at - 8 < size_t(length) + 4)
            return Refuse(reason, "chunk '" + type + "'" + where + " runs past the end of the file");
        if (at == sizeof Signature && type != "IHDR")
            return Refuse(reason, "the first chunk is '" + type + "', not 'IHDR'");
        if (type == "IEND")
            break;
        imageData = type == "IDAT";
        at += 12 + size_t(length);
    }
    if (!imageData)
        return Refuse(reason, "the file has no 'IDAT' chunk");
    return true;
}

// TGA: an 18-byte header (little-endian), then the image id, the colour map and the image data.
// DevIL reads each of the three to its stated length; where the file ends first it reports
// success over pixels that were never read. Uncompressed data (types 1 to 3) has a known length;
// run-length data (types 9 to 11) is walked packet by packet: a header byte, its low 7 bits one
// less than the pixel count, then one pixel (bit 7 set: a run) or that many pixels.
bool CheckTga(const unsigned char* b, size_t size, std::string* reason)
{
    if (size < 18)
        return Refuse(reason, "the header runs past the end of the file");
    auto le16 = [&](size_t at) { return size_t(b[at]) | size_t(b[at + 1]) << 8; };
    const size_t idLength = b[0];
    const unsigned mapType = b[1], imageType = b[2];
    const size_t mapBytes = mapType == 1 ? le16(5) * ((size_t(b[7]) + 7) / 8) : 0;
    const size_t pixels = le16(12) * le16(14);
    const size_t pixelBytes = (size_t(b[16]) + 7) / 8;
    size_t at = 18;
    auto fits = [&](size_t bytes, const char* what) {
        if (bytes <= size - at) {
            at += bytes;
            return true;
        }
        return Refuse(reason, std::string(what) + " (" + std::to_string(bytes) + " bytes at byte " +
                                  std::to_string(at) + ") runs past the end of the file");
    };
    if (!fits(idLength, "the image id") || !fits(mapBytes, "the colour map"))
        return false;
    if (imageType >= 1 && imageType <= 3)
        return fits(pixels * pixelBytes, "the image data");
    if (imageType >= 9 && imageType <= 11) {
        const size_t start = at;
        for (size_t done = 0; done < pixels;) {
            if (at >= size)
                return Refuse(reason, "the run-length image data at byte " + std::to_string(start) +
                                          " runs past the end of the file");
            const size_t count = size_t(b[at] & 0x7F) + 1;
            const size_t bytes = (b[at] & 0x80) ? pixelBytes : count * pixelBytes;
            ++at;
            if (bytes > size - at)
                return Refuse(reason, "the run-length image data at byte " + std::to_string(start) +
                                          " runs past the end of the file");
            at += bytes;
            done += count;
        }
    }
    return true;
}

} // namespace

bool CheckImageFileStructure(const unsigned char* data, size_t size, unsigned type, std::string* reason)
{
    if (data == nullptr)
        return true;
    if (type == IL_PNG)
        return CheckPng(data, size, reason);
    if (type == IL_TGA)
        return CheckTga(data, size, reason);
    return true;
}

} // namespace Kestrivane::Platform
