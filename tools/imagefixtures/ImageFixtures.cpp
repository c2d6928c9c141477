#include "tools/imagefixtures/ImageFixtures.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <jpeglib.h>

namespace Kestrivane::Tools {

namespace {

std::string Le16(unsigned v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}

std::string Be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s += char(v);
    return s;
}

// The 18-byte TGA header: no image id, origin 0, 0.
std::string TgaHeader(unsigned mapType, unsigned type, unsigned first, unsigned entries, unsigned entryBits,
                      unsigned width, unsigned height, unsigned bits, unsigned descriptor)
{
    return Bytes({0, mapType, type}) + Le16(first) + Le16(entries) + Bytes({entryBits}) + Le16(0) + Le16(0) +
           Le16(width) + Le16(height) + Bytes({bits, descriptor});
}

// A PNG chunk: the data's big-endian length, the type, the data and the CRC of type and data.
std::string Chunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    return Be32(uint32_t(data.size())) + body +
           Be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A colour-indexed PNG of the given bit depth; rows are the packed index bytes of each row
// (without the filter byte, which is 0).
std::string IndexedPng(unsigned width, unsigned depth, const std::vector<std::string>& rows, const std::string& palette,
                       const std::string& transparency = "")
{
    std::string raw;
    for (const std::string& row : rows)
        raw += '\0' + row;
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(packedSize);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                      Chunk("IHDR", Be32(width) + Be32(uint32_t(rows.size())) + Bytes({depth, 3, 0, 0, 0})) +
                      Chunk("PLTE", palette);
    if (!transparency.empty())
        png += Chunk("tRNS", transparency);
    return png + Chunk("IDAT", packed) + Chunk("IEND", "");
}

// A baseline JPEG of 8 x 8 pixels in CMYK (four components), every pixel of the given ink.
std::string CmykJpeg(unsigned char c, unsigned char m, unsigned char y, unsigned char k)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);
    jpeg_start_compress(&info, TRUE);
    unsigned char row[8 * 4];
    for (unsigned x = 0; x < 8; ++x) {
        row[x * 4] = c;
        row[x * 4 + 1] = m;
        row[x * 4 + 2] = y;
        row[x * 4 + 3] = k;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

ImageFixture Refused(std::string name, std::string bytes, std::string reason)
{
    ImageFixture f;
    f.Name = std::move(name);
    f.Bytes = std::move(bytes);
    f.Reason = std::move(reason);
    return f;
}

// pixels: blue, green, red, alpha per pixel, top row first.
ImageFixture Loads(std::string name, std::string bytes, unsigned width, unsigned height,
                   std::initializer_list<unsigned> pixels)
{
    ImageFixture f;
    f.Name = std::move(name);
    f.Bytes = std::move(bytes);
    f.Width = width;
    f.Height = height;
    for (unsigned v : pixels)
        f.Bgra.push_back(static_cast<unsigned char>(v));
    return f;
}

} // namespace

std::vector<ImageFixture> MakeImageFixtures()
{
    std::vector<ImageFixture> all;

    // A 24-bit map of 72 entries that starts at entry 39: entry k (0 ... 71 in the file) is blue k,
    // green 100 + k, red 200 - k. Indices 39, 50, 110 and 75 are entries 0, 11, 71 and 36.
    std::string map72;
    for (unsigned k = 0; k < 72; ++k)
        map72 += Bytes({k, 100 + k, 200 - k});
    all.push_back(Loads("map-first-39.tga", TgaHeader(1, 1, 39, 72, 24, 2, 2, 8, 0x20) + map72 + Bytes({39, 50, 110, 75}),
                        2, 2, {0, 100, 200, 255, 11, 111, 189, 255, 71, 171, 129, 255, 36, 136, 164, 255}));
    // A map of entries 5 to 20 and a pixel of index 4.
    all.push_back(Refused("map-first-5.tga", TgaHeader(1, 1, 5, 16, 24, 2, 1, 8, 0x20) + map72.substr(0, 48) + Bytes({5, 4}),
                          "pixel (1, 0) has colour index 4, outside the colour map's entries 5 to 20"));
    // 16-bit entries with one attribute bit: red with the bit clear (transparent), green with it set.
    all.push_back(Loads("map-16-bit.tga", TgaHeader(1, 1, 0, 2, 16, 2, 1, 8, 0x21) + Le16(0x7C00) + Le16(0x83E0) + Bytes({0, 1}),
                        2, 1, {0, 0, 255, 0, 0, 255, 0, 255}));
    // 15-bit entries (the top bit is not alpha): blue with the top bit set, white, and 16 of 31
    // in green and blue (widened to 132).
    all.push_back(Loads("map-15-bit.tga",
                        TgaHeader(1, 1, 0, 3, 15, 3, 1, 8, 0x20) + Le16(0x801F) + Le16(0x7FFF) + Le16(0x0210) + Bytes({0, 1, 2}),
                        3, 1, {255, 0, 0, 255, 255, 255, 255, 255, 132, 132, 0, 255}));
    // 16-bit indices into a map of entries 300 and 301.
    all.push_back(Loads("map-index-16.tga", TgaHeader(1, 1, 300, 2, 24, 2, 1, 16, 0x20) + Bytes({1, 2, 3, 4, 5, 6}) +
                                                Le16(301) + Le16(300),
                        2, 1, {4, 5, 6, 255, 1, 2, 3, 255}));
    all.push_back(Refused("map-bits-12.tga", TgaHeader(1, 1, 0, 2, 12, 2, 1, 8, 0x20) + Bytes({0, 0, 0, 0, 0, 1}),
                          "colour map entries of 12 bits are not read"));
    // Run-length colour indices (8 alpha bits, 32-bit entries): a run of 3 of index 1, then 5 raw
    // indices 0, 2, 3, 2, 1, in rows of 4.
    all.push_back(Loads("map-run-length.tga",
                        TgaHeader(1, 9, 0, 4, 32, 4, 2, 8, 0x28) + Bytes({10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43}) +
                            Bytes({0x82, 1, 0x04, 0, 2, 3, 2, 1}),
                        4, 2,
                        {20, 21, 22, 23, 20, 21, 22, 23, 20, 21, 22, 23, 10, 11, 12, 13,
                         30, 31, 32, 33, 40, 41, 42, 43, 30, 31, 32, 33, 20, 21, 22, 23}));
    // 130 bytes: a 16-entry map and 8 x 8 pixels (bottom row first) of index 200; and the same
    // indices as one run.
    const std::string map16 = map72.substr(0, 48);
    const std::string past = "pixel (0, 7) has colour index 200, outside the colour map's entries 0 to 15";
    all.push_back(Refused("index-200.tga", TgaHeader(1, 1, 0, 16, 24, 8, 8, 8, 0) + map16 + std::string(64, char(200)), past));
    all.push_back(Refused("index-200-run-length.tga", TgaHeader(1, 9, 0, 16, 24, 8, 8, 8, 0) + map16 + Bytes({0xBF, 200}), past));
    // A true-colour picture with a colour map that no pixel uses.
    all.push_back(Loads("unused-map.tga", TgaHeader(1, 2, 0, 3, 24, 2, 1, 24, 0x20) + "abcdefghi" + Bytes({1, 2, 3, 4, 5, 6}),
                        2, 1, {1, 2, 3, 255, 4, 5, 6, 255}));
    // 16-bit grey and alpha (grey first).
    all.push_back(Loads("grey-alpha.tga", TgaHeader(0, 3, 0, 0, 0, 2, 1, 16, 0x28) + Bytes({0x10, 0x80, 0xF0, 0x20}), 2, 1,
                        {16, 16, 16, 128, 240, 240, 240, 32}));
    // Right-to-left rows, bottom row first: the file's pixels 0 1 2 3 show as 3 2 over 1 0.
    all.push_back(Loads("right-to-left.tga",
                        TgaHeader(0, 2, 0, 0, 0, 2, 2, 24, 0x10) + Bytes({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}), 2, 2,
                        {3, 3, 3, 255, 2, 2, 2, 255, 1, 1, 1, 255, 0, 0, 0, 255}));
    // PNG: a 16-entry palette and an index of 200; a 3-entry palette with two alpha values; 4-bit
    // indices. Palette entry i is red 10i + 5, green 15i + 5, blue 250 - 10i.
    std::string palette;
    for (unsigned i = 0; i < 16; ++i)
        palette += Bytes({10 * i + 5, 15 * i + 5, 250 - 10 * i});
    all.push_back(Refused("index-200.png", IndexedPng(4, 8, {Bytes({0, 1, 200, 3})}, palette),
                          "pixel (2, 0) has colour index 200, outside the colour map's entries 0 to 15"));
    all.push_back(Loads("indexed.png", IndexedPng(2, 8, {Bytes({0, 1}), Bytes({2, 1})}, palette.substr(0, 9), Bytes({0x80, 0})),
                        2, 2, {250, 5, 5, 128, 240, 20, 15, 0, 230, 35, 25, 255, 240, 20, 15, 0}));
    all.push_back(Loads("indexed-4-bit.png", IndexedPng(3, 4, {Bytes({0xF0, 0x70})}, palette), 3, 1,
                        {100, 230, 155, 255, 250, 5, 5, 255, 180, 110, 75, 255}));
    // JPEG: a CMYK picture (DevIL hands out its four bytes as RGBA).
    all.push_back(Refused("cmyk.jpg", CmykJpeg(0, 255, 255, 0), "CMYK JPEG pictures are not read"));
    return all;
}

bool WriteImageFixtures(const std::string& folder)
{
    for (const ImageFixture& f : MakeImageFixtures()) {
        std::ofstream out(folder + "/" + f.Name, std::ios::binary);
        out.write(f.Bytes.data(), std::streamsize(f.Bytes.size()));
        if (!out)
            return false;
    }
    return true;
}

} // namespace Kestrivane::Tools
