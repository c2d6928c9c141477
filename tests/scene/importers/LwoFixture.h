// Builders of small IFF files for LightWave object tests: big-endian fields, chunks with 4-byte
// sizes, sub-chunks with 2-byte sizes, both padded to even length.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// A SURF chunk: name, empty source name, then the sub-chunks.
inline std::string Surface(const char* name, const std::string& subChunks = "")
{
    return Chunk("SURF", S0(name) + S0("") + subChunks);
}

// A still-image clip.
inline std::string StillClip(unsigned index, const char* file)
{
    return Chunk("CLIP", U4(index) + Sub("STIL", S0(file)));
}

// An image-map texture block of a surface.
struct ImageMap {
    const char* channel = "COLR";
    unsigned opacityType = 0;
    unsigned projection = 5; // UV
    unsigned axis = 2;
    unsigned clip = 1;
    const char* vmap = nullptr;
    float center[3] = {0, 0, 0};
    float size[3] = {1, 1, 1};
    float rotation[3] = {0, 0, 0};
    const char* type = "IMAP";

    std::string Block() const
    {
        const std::string header = S0("\x80") + Sub("CHAN", Id(channel)) + Sub("OPAC", U2(opacityType) + F4(1) + VX(0)) +
                                   Sub("ENAB", U2(1));
        const std::string tmap = Sub("TMAP", Sub("CNTR", F4s(center[0], center[1], center[2]) + VX(0)) +
                                                 Sub("SIZE", F4s(size[0], size[1], size[2]) + VX(0)) +
                                                 Sub("ROTA", F4s(rotation[0], rotation[1], rotation[2]) + VX(0)));
        std::string body = tmap + Sub("PROJ", U2(projection)) + Sub("AXIS", U2(axis)) + Sub("IMAG", VX(clip));
        if (vmap)
            body += Sub("VMAP", S0(vmap));
        return Sub("BLOK", Id(type) + U2(unsigned(header.size())) + header + body);
    }
};

// A VMAP (or, with perPolygon, VMAD) chunk; each entry is a point index (and for VMAD a
// polygon index) followed by the map's values.
struct VertexMapEntry {
    unsigned point;
    std::vector<float> values;
    unsigned polygon = 0;
};
inline std::string VertexMap(const char* type, unsigned dimension, const char* name,
                             std::initializer_list<VertexMapEntry> entries, bool perPolygon = false)
{
    std::string body = Id(type) + U2(dimension) + S0(name);
    for (const VertexMapEntry& entry : entries) {
        body += VX(entry.point);
        if (perPolygon)
            body += VX(entry.polygon);
        for (float value : entry.values)
            body += F4(value);
    }
    return Chunk(perPolygon ? "VMAD" : "VMAP", body);
}

// A LAYR chunk: number, flags, pivot and name.
inline std::string Layer(unsigned number, const char* name = "")
{
    return Chunk("LAYR", U2(number) + U2(0) + F4s(0, 0, 0) + S0(name));
}

} // namespace LwoFixture
