// Small LWO2 objects made of boxes, for the scroller's letters: one surface, one layer (number
// 0), six four-cornered faces per box, wound so that LightWave's normal rule (first edge cross
// last edge) points out of the box. Shared by the letter tool and the scroller's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ScrollerLetters {

// An axis-aligned box from (x0, y0, z0) to (x1, y1, z1).
struct Box {
    float x0, y0, z0, x1, y1, z1;
};

// A glyph bitmap: rows top first, 1 for a lit pixel.
struct Bitmap {
    int width = 0, height = 0;
    // Rows below the baseline (the bitmap's bottom row is -descent).
    int descent = 0;
    std::vector<uint8_t> pixels;
    bool Lit(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

namespace Detail {
inline void U2(std::string& out, unsigned v)
{
    out += char(v >> 8);
    out += char(v & 0xFF);
}
inline void U4(std::string& out, unsigned v)
{
    U2(out, v >> 16);
    U2(out, v & 0xFFFF);
}
inline void F4(std::string& out, float f)
{
    unsigned bits;
    std::memcpy(&bits, &f, 4);
    U4(out, bits);
}
// Point index: two bytes below 0xFF00, else 0xFF and 24 bits.
inline void VX(std::string& out, unsigned v)
{
    if (v < 0xFF00) {
        U2(out, v);
    } else {
        out += char(0xFF);
        out += char((v >> 16) & 0xFF);
        U2(out, v & 0xFFFF);
    }
}
// NUL-terminated, padded to even length.
inline void S0(std::string& out, const std::string& s)
{
    out += s;
    out += '\0';
    if ((s.size() + 1) & 1)
        out += '\0';
}
inline void Chunk(std::string& out, const char* id, const std::string& body)
{
    out.append(id, 4);
    U4(out, unsigned(body.size()));
    out += body;
    if (body.size() & 1)
        out += '\0';
}
inline void Sub(std::string& out, const char* id, const std::string& body)
{
    out.append(id, 4);
    U2(out, unsigned(body.size()));
    out += body;
}
} // namespace Detail

// The LWO2 file of the boxes, all on the surface "Letter" of the given colour (0 ... 1).
inline std::string BoxObject(const std::vector<Box>& boxes, float red = 1, float green = 1, float blue = 1)
{
    using namespace Detail;
    std::string tags, layer, points, polygons, polygonTags, surface;
    S0(tags, "Letter");
    U2(layer, 0); // layer number
    U2(layer, 0); // flags
    F4(layer, 0);
    F4(layer, 0);
    F4(layer, 0); // pivot
    S0(layer, "");

    polygons.append("FACE", 4);
    polygonTags.append("SURF", 4);
    // Corner k of a box: bit 0 picks x1, bit 1 y1, bit 2 z1. Each face lists its corners
    // clockwise as seen from outside (LightWave is left-handed: +z points away from the viewer).
    static const int Faces[6][4] = {
        {2, 3, 1, 0}, // front, z0 (faces -z)
        {3, 2, 6, 7}, // top, y1
        {7, 6, 4, 5}, // back, z1
        {1, 5, 4, 0}, // bottom, y0
        {6, 2, 0, 4}, // left, x0
        {3, 7, 5, 1}, // right, x1
    };
    unsigned polygon = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
        const Box& box = boxes[b];
        for (int k = 0; k < 8; ++k) {
            F4(points, (k & 1) ? box.x1 : box.x0);
            F4(points, (k & 2) ? box.y1 : box.y0);
            F4(points, (k & 4) ? box.z1 : box.z0);
        }
        const unsigned base = unsigned(b) * 8;
        for (const auto& face : Faces) {
            U2(polygons, 4);
            for (int corner : face)
                VX(polygons, base + unsigned(corner));
            VX(polygonTags, polygon++);
            U2(polygonTags, 0);
        }
    }

    S0(surface, "Letter");
    S0(surface, ""); // no source surface
    std::string color;
    F4(color, red);
    F4(color, green);
    F4(color, blue);
    VX(color, 0); // no envelope
    Sub(surface, "COLR", color);
    std::string diffuse;
    F4(diffuse, 1.0f);
    VX(diffuse, 0);
    Sub(surface, "DIFF", diffuse);

    std::string chunks;
    Chunk(chunks, "TAGS", tags);
    Chunk(chunks, "LAYR", layer);
    Chunk(chunks, "PNTS", points);
    Chunk(chunks, "POLS", polygons);
    Chunk(chunks, "PTAG", polygonTags);
    Chunk(chunks, "SURF", surface);
    std::string out = "FORM";
    U4(out, unsigned(chunks.size() + 4));
    out += "LWO2";
    return out + chunks;
}

// The boxes of a bitmap's lit pixels: pixel (x, y) becomes a cube of edge pixelSize whose left
// edge lies at x * pixelSize and whose bottom lies at (height - 1 - y - descent) * pixelSize,
// from z = -depth / 2 to +depth / 2.
inline std::vector<Box> BitmapBoxes(const Bitmap& bitmap, float pixelSize, float depth)
{
    std::vector<Box> boxes;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            if (!bitmap.Lit(x, y))
                continue;
            const float left = float(x) * pixelSize;
            const float bottom = float(bitmap.height - 1 - y - bitmap.descent) * pixelSize;
            boxes.push_back({left, bottom, -depth / 2, left + pixelSize, bottom + pixelSize, depth / 2});
        }
    return boxes;
}

} // namespace ScrollerLetters
