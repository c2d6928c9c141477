// Compressed blocks: the engine's container for packed data (stand-alone players' scripts, Q3D
// scene files). A block is a 12-byte header followed by a zlib stream:
//
//   offset  size  field
//   0       4     magic "QXRC"
//   4       4     packed size p (little-endian): length of the zlib stream
//   8       4     unpacked size u (little-endian)
//   12      p     zlib stream (RFC 1950)
#pragma once

namespace Kestrivane::Core {

class Stream;

class Compression {
public:
    static constexpr unsigned HeaderSize = 12;
    // Largest unpacked size a block may claim: far above any script or scene the engine uses,
    // and low enough that a hostile header cannot make it allocate without bound.
    static constexpr unsigned MaxUnpackedSize = 512u * 1024 * 1024;

    // Packs size bytes from source at zlib's default level. On success *out is a new MemStream
    // over the whole block, positioned at 0, owning its buffer. False for a null source or out,
    // 0 bytes, or a zlib failure.
    static bool Compress(const void* source, unsigned size, Stream** out);

    // Reads the sizes of the block's header: false (sizes untouched) for a null block, fewer than
    // HeaderSize bytes, a packed size beyond the bytes present or an unpacked size beyond
    // MaxUnpackedSize. The magic is not checked. Readers that unpack a block themselves (as a
    // stream, say) judge its header this way, as Decompress does.
    static bool ReadHeader(const void* block, unsigned blockSize, unsigned* packed, unsigned* unpacked);

    // Unpacks the block in the blockSize bytes at block. On success *out is a new MemStream over
    // the unpacked bytes, positioned at 0, owning its buffer. The magic is not checked. False
    // (out untouched) when the packed size exceeds the bytes present, the unpacked size exceeds
    // MaxUnpackedSize, or zlib reports damaged data or more data than the header's unpacked size.
    static bool Decompress(const void* block, unsigned blockSize, Stream** out);

    // Capacity Compress reserves for size bytes: size + size * 0.1f (truncated) + 32.
    static unsigned PackCapacity(unsigned size);
};

} // namespace Kestrivane::Core
