#include "platform/gpu/ImageFileCheck.h"

#include <IL/il.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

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

bool CheckJpeg(const unsigned char* b, size_t size, std::string* reason)
{
    size_t at = 0;
    if (FindJpegFrameHeader(b, size, at) && b[at + 9] == 4)
        return Refuse(reason, "CMYK JPEG pictures are not read");
    return true;
}

// [SECTION] The engine's own TGA reader -----------------------------------------------------------

// The 18-byte TGA header, little-endian: id length (0), colour-map type (1: 0 none, 1 a map),
// image type (2: 1 colour-mapped, 2 true colour, 3 grey; plus 8 for run-length data), colour
// map first entry (3-4), entry count (5-6), entry bits (7: 15, 16, 24 or 32), x and y origin
// (8-11), width (12-13), height (14-15), bits per pixel (16) and the descriptor (17: bits 0-3
// attribute (alpha) bits per pixel, bit 4 right-to-left rows, bit 5 top row first, bits 6-7 an
// interleaving that nothing writes any longer).
struct TgaHeader {
    unsigned IdLength, MapType, ImageType, MapFirst, MapLength, MapBits, Width, Height, Bits, Descriptor;
    explicit TgaHeader(const unsigned char* b)
        : IdLength(b[0]), MapType(b[1]), ImageType(b[2]), MapFirst(b[3] | unsigned(b[4]) << 8),
          MapLength(b[5] | unsigned(b[6]) << 8), MapBits(b[7]), Width(b[12] | unsigned(b[13]) << 8),
          Height(b[14] | unsigned(b[15]) << 8), Bits(b[16]), Descriptor(b[17])
    {
    }
    unsigned Kind() const { return ImageType & ~8u; } // 1 colour-mapped, 2 true colour, 3 grey
    bool RunLength() const { return (ImageType & 8) != 0; }
    // The kinds that DevIL misreads: any colour map (it ignores the first entry, leaves 16-bit
    // entries unset and reads an unused map as pixels), 16-bit grey and alpha (read as grey),
    // right-to-left rows (refused).
    bool TakesOwnReader() const
    {
        return MapType != 0 || Kind() == 1 || (Kind() == 3 && Bits == 16) || (Descriptor & 0x10) != 0;
    }
};

// One pixel (or colour map entry) of the given bits into 8-bit BGRA: 8 grey; 16 grey then alpha
// when grey, else 15 or 16 bits of 5-bit blue, green, red (from bit 0) and, with alpha16, bit 15
// as alpha (a 16-bit file whose descriptor gives no attribute bits is opaque: writers leave the
// bit 0 there); 24 blue, green, red; 32 blue, green, red, alpha. Five bits widen to eight as
// x << 3 | x >> 2, so that 31 gives 255.
void TgaToBgra(const unsigned char* p, unsigned bits, bool grey, bool alpha16, unsigned char* out)
{
    if (grey) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = bits == 16 ? p[1] : 255;
        return;
    }
    if (bits <= 16) {
        const unsigned v = p[0] | unsigned(p[1]) << 8;
        auto widen = [](unsigned x) { return static_cast<unsigned char>(x << 3 | x >> 2); };
        out[0] = widen(v & 31);
        out[1] = widen(v >> 5 & 31);
        out[2] = widen(v >> 10 & 31);
        out[3] = bits == 16 && alpha16 && !(v & 0x8000) ? 0 : 255;
        return;
    }
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = bits == 32 ? p[3] : 255;
}

std::string Size(unsigned width, unsigned height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Reads the TGA file into the bound DevIL image as BGRA, top row first.
bool ReadTga(const unsigned char* b, size_t size, std::string* reason)
{
    const TgaHeader h(b);
    const unsigned kind = h.Kind();
    auto oneOf = [](unsigned bits, std::initializer_list<unsigned> allowed) {
        for (unsigned a : allowed)
            if (bits == a)
                return true;
        return false;
    };
    if (h.MapType > 1)
        return Refuse(reason, "colour map type " + std::to_string(h.MapType) + " is not read");
    if (kind < 1 || kind > 3 || h.ImageType > 11)
        return Refuse(reason, "image type " + std::to_string(h.ImageType) + " is not read");
    if (kind == 1 && h.MapType != 1)
        return Refuse(reason, "the colour-mapped picture has no colour map");
    if (kind == 1 && !oneOf(h.MapBits, {15, 16, 24, 32}))
        return Refuse(reason, "colour map entries of " + std::to_string(h.MapBits) + " bits are not read");
    if (kind == 1 && !oneOf(h.Bits, {8, 16}))
        return Refuse(reason, "colour indices of " + std::to_string(h.Bits) + " bits are not read");
    if (kind == 2 && !oneOf(h.Bits, {15, 16, 24, 32}))
        return Refuse(reason, "true-colour pixels of " + std::to_string(h.Bits) + " bits are not read");
    if (kind == 3 && !oneOf(h.Bits, {8, 16}))
        return Refuse(reason, "grey pixels of " + std::to_string(h.Bits) + " bits are not read");
    if (h.Descriptor & 0xC0)
        return Refuse(reason, "interleaved rows are not read");
    if (h.Width == 0 || h.Height == 0)
        return Refuse(reason, "the header gives a picture of " + Size(h.Width, h.Height));
    if (h.Width > OwnReaderMaxEdge || h.Height > OwnReaderMaxEdge)
        return Refuse(reason, Size(h.Width, h.Height) + ", larger than " + std::to_string(OwnReaderMaxEdge) + " x " +
                                  std::to_string(OwnReaderMaxEdge));
    const size_t pixelBytes = (h.Bits + 7) / 8, entryBytes = (h.MapBits + 7) / 8;
    const size_t mapAt = 18 + size_t(h.IdLength);
    const size_t mapBytes = h.MapType == 1 ? size_t(h.MapLength) * entryBytes : 0;
    if (mapAt + mapBytes > size)
        return Refuse(reason, "the colour map runs past the end of the file");
    const unsigned char* map = b + mapAt;
    size_t at = mapAt + mapBytes;
    if (!ilTexImage(h.Width, h.Height, 1, 4, IL_BGRA, IL_UNSIGNED_BYTE, nullptr) || ilGetData() == nullptr)
        return Refuse(reason, "no memory for " + Size(h.Width, h.Height));
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    unsigned char* out = ilGetData();
    const bool alpha16 = (h.Descriptor & 15) != 0;
    // Run-length state: pixels left in the packet, and whether they repeat one pixel.
    size_t left = 0;
    bool repeat = false;
    const unsigned char* pixel = nullptr;
    const size_t count = size_t(h.Width) * h.Height;
    for (size_t n = 0; n < count; ++n) {
        if (h.RunLength() && left == 0) {
            if (at >= size)
                return Refuse(reason, "the run-length image data runs past the end of the file");
            repeat = (b[at] & 0x80) != 0;
            left = size_t(b[at] & 0x7F) + 1;
            ++at;
            pixel = nullptr;
        }
        if (!(h.RunLength() && repeat && pixel != nullptr)) {
            if (pixelBytes > size - at)
                return Refuse(reason, "the image data runs past the end of the file");
            pixel = b + at;
            at += pixelBytes;
        }
        if (h.RunLength())
            --left;
        unsigned x = unsigned(n % h.Width), y = unsigned(n / h.Width);
        if (!(h.Descriptor & 0x20))
            y = h.Height - 1 - y;
        if (h.Descriptor & 0x10)
            x = h.Width - 1 - x;
        unsigned char* into = out + (size_t(y) * h.Width + x) * 4;
        if (kind != 1) {
            TgaToBgra(pixel, h.Bits, kind == 3, alpha16, into);
            continue;
        }
        const unsigned index = pixel[0] | (pixelBytes == 2 ? unsigned(pixel[1]) << 8 : 0u);
        if (index < h.MapFirst || index - h.MapFirst >= h.MapLength)
            return Refuse(reason, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has colour index " +
                                      std::to_string(index) + ", outside the colour map's entries " +
                                      std::to_string(h.MapFirst) + " to " +
                                      std::to_string(int(h.MapFirst) + int(h.MapLength) - 1));
        TgaToBgra(map + size_t(index - h.MapFirst) * entryBytes, h.MapBits, false, alpha16, into);
    }
    return true;
}

// [SECTION] Colour indices that DevIL decoded ----------------------------------------------------

// Expands the bound image's colour indices (one byte each) through its palette into BGRA, top row
// first.
bool ExpandColourIndices(std::string* reason)
{
    // Byte offsets of red, green, blue and alpha (-1: opaque) in a palette entry, by palette type.
    static const struct {
        ILint Type, Bytes, Red, Green, Blue, Alpha;
    } Layouts[] = {
        {IL_PAL_RGB24, 3, 0, 1, 2, -1}, {IL_PAL_RGB32, 4, 0, 1, 2, -1}, {IL_PAL_RGBA32, 4, 0, 1, 2, 3},
        {IL_PAL_BGR24, 3, 2, 1, 0, -1}, {IL_PAL_BGR32, 4, 2, 1, 0, -1}, {IL_PAL_BGRA32, 4, 2, 1, 0, 3},
    };
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH), height = ilGetInteger(IL_IMAGE_HEIGHT);
    const ILint type = ilGetInteger(IL_PALETTE_TYPE), entries = ilGetInteger(IL_PALETTE_NUM_COLS);
    const unsigned char* palette = ilGetPalette();
    const unsigned char* indices = ilGetData();
    const auto* layout = std::begin(Layouts);
    while (layout != std::end(Layouts) && layout->Type != type)
        ++layout;
    if (width <= 0 || height <= 0 || unsigned(width) > OwnReaderMaxEdge || unsigned(height) > OwnReaderMaxEdge ||
        indices == nullptr || ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) != 1 || ilGetInteger(IL_IMAGE_DEPTH) != 1 ||
        ilGetInteger(IL_IMAGE_SIZE_OF_DATA) != width * height)
        return Refuse(reason, "its colour indices cannot be read");
    if (layout == std::end(Layouts) || palette == nullptr || entries <= 0 ||
        ilGetInteger(IL_PALETTE_BPP) != layout->Bytes) // DevIL counts the entries from the map's bytes
        return Refuse(reason, "its colour map cannot be read");
    const bool flip = ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_LOWER_LEFT;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
        if (indices[i] >= entries) {
            const size_t y = flip ? size_t(height) - 1 - i / size_t(width) : i / size_t(width);
            return Refuse(reason, "pixel (" + std::to_string(i % size_t(width)) + ", " + std::to_string(y) +
                                      ") has colour index " + std::to_string(indices[i]) +
                                      ", outside the colour map's entries 0 to " + std::to_string(entries - 1));
        }
    // The new pixels replace the image's own: keep the indices and the map until then.
    const std::vector<unsigned char> from(indices, indices + count);
    const std::vector<unsigned char> map(palette, palette + size_t(entries) * size_t(layout->Bytes));
    if (!ilTexImage(ILuint(width), ILuint(height), 1, 4, IL_BGRA, IL_UNSIGNED_BYTE, nullptr) || ilGetData() == nullptr)
        return Refuse(reason, "no memory for " + Size(unsigned(width), unsigned(height)));
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    unsigned char* out = ilGetData();
    for (size_t i = 0; i < count; ++i) {
        const size_t row = i / size_t(width), target = (flip ? size_t(height) - 1 - row : row) * size_t(width) + i % size_t(width);
        const unsigned char* e = map.data() + size_t(from[i]) * size_t(layout->Bytes);
        unsigned char* o = out + target * 4;
        o[0] = e[layout->Blue];
        o[1] = e[layout->Green];
        o[2] = e[layout->Red];
        o[3] = layout->Alpha < 0 ? 255 : e[layout->Alpha];
    }
    return true;
}

} // namespace

// JPEG: segments of a marker (0xFF and a code) and, except for SOI, RSTn and TEM, a 16-bit
// big-endian length that counts itself.
bool FindJpegFrameHeader(const unsigned char* b, size_t size, size_t& at)
{
    if (b == nullptr || size < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    at = 2;
    while (at + 4 <= size && b[at] == 0xFF) {
        const unsigned marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return at + 10 <= size;
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (marker == 0xDA || marker == 0xD9 || length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

bool LoadImageFile(unsigned type, const unsigned char* data, size_t size, std::string* reason)
{
    if (data == nullptr || size == 0)
        return false;
    if (type == IL_TGA && size >= 18 && TgaHeader(data).TakesOwnReader())
        return ReadTga(data, size, reason);
    if (ilLoadL(ILenum(type), data, ILuint(size)) != IL_TRUE)
        return false;
    if (ilGetInteger(IL_IMAGE_FORMAT) == IL_COLOUR_INDEX)
        return ExpandColourIndices(reason);
    return true;
}

bool CheckImageFileStructure(const unsigned char* data, size_t size, unsigned type, std::string* reason)
{
    if (data == nullptr)
        return true;
    if (type == IL_PNG)
        return CheckPng(data, size, reason);
    if (type == IL_TGA)
        return CheckTga(data, size, reason);
    if (type == IL_JPG)
        return CheckJpeg(data, size, reason);
    return true;
}

} // namespace Kestrivane::Platform
