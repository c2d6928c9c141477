// Builders of small IFF files for LightWave object tests: big-endian fields, chunks with 4-byte
// sizes, sub-chunks with 2-byte sizes, both padded to even length.
#pragma once

#include <cstring>
#include <string>

namespace LwoFixture {

inline std::string U1(unsigned v) { return std::string(1, static_cast<char>(v)); }
inline std::string U2(unsigned v) { return U1(v >> 8) + U1(v & 0xFF); }
inline std::string U4(unsigned v) { return U2(v >> 16) + U2(v & 0xFFFF); }
inline std::string F4(float f)
{
    unsigned bits;
    std::memcpy(&bits, &f, 4);
    return U4(bits);
}
inline std::string F4s(float a, float b, float c) { return F4(a) + F4(b) + F4(c); }
// Variable-length index: 2 bytes below 0xFF00, else 0xFF and 24 bits.
inline std::string VX(unsigned v) { return v < 0xFF00 ? U2(v) : U1(0xFF) + U1(v >> 16) + U2(v & 0xFFFF); }
// NUL-terminated, padded to even.
inline std::string S0(const std::string& s)
{
    std::string out = s + '\0';
    if (out.size() & 1)
        out += '\0';
    return out;
}
inline std::string Id(const char* id) { return std::string(id, 4); }

inline std::string Chunk(const char* id, const std::string& body)
{
    std::string out = Id(id) + U4(static_cast<unsigned>(body.size())) + body;
    if (body.size() & 1)
        out += '\0';
    return out;
}
inline std::string Sub(const char* id, const std::string& body)
{
    std::string out = Id(id) + U2(static_cast<unsigned>(body.size())) + body;
    if (body.size() & 1)
        out += '\0';
    return out;
}
inline std::string Form(const std::string& chunks, const char* type = "LWO2")
{
    return Id("FORM") + U4(static_cast<unsigned>(chunks.size() + 4)) + Id(type) + chunks;
}

// A PNTS chunk of the given (x, y, z) triples.
inline std::string Points(std::initializer_list<float> coordinates)
{
    std::string body;
    for (float c : coordinates)
        body += F4(c);
    return Chunk("PNTS", body);
}

// A POLS chunk of type FACE; each polygon lists its point indices.
inline std::string Faces(std::initializer_list<std::initializer_list<unsigned>> polygons, const char* type = "FACE")
{
    std::string body = Id(type);
    for (const auto& polygon : polygons) {
        body += U2(static_cast<unsigned>(polygon.size()));
        for (unsigned index : polygon)
            body += VX(index);
    }
    return Chunk("POLS", body);
}

inline std::string Tags(std::initializer_list<const char*> tags)
{
    std::string body;
    for (const char* tag : tags)
        body += S0(tag);
    return Chunk("TAGS", body);
}

// PTAG pairs of polygon index and tag index.
inline std::string PolygonTags(const char* type, std::initializer_list<std::pair<unsigned, unsigned>> pairs)
{
    std::string body = Id(type);
    for (const auto& pair : pairs)
        body += VX(pair.first) + VX(pair.second);
    return Chunk("PTAG", body);
}

} // namespace LwoFixture
