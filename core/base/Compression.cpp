#include "core/base/Compression.h"

#include "core/base/MemStream.h"

#include <cstring>
#include <new>
#include <zlib.h>

namespace Kestrivane::Core {

namespace {

unsigned ReadLe32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

void WriteLe32(unsigned char* p, unsigned value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace

unsigned Compression::PackCapacity(unsigned size)
{
    const unsigned extra = static_cast<unsigned>(static_cast<double>(size) * static_cast<double>(0.1f));
    return size + extra + 32;
}

bool Compression::Compress(const void* source, unsigned size, Stream** out)
{
    if (source == nullptr || size == 0 || out == nullptr)
        return false;
    // Pack straight behind the header: one buffer of header + capacity, no second copy.
    uLongf packed = compressBound(size);
    const uLongf capacity = PackCapacity(size) > packed ? PackCapacity(size) : packed;
    packed = capacity;
    unsigned char* block = new (std::nothrow) unsigned char[HeaderSize + capacity];
    if (block == nullptr)
        return false;
    if (compress(block + HeaderSize, &packed, static_cast<const Bytef*>(source), size) != Z_OK) {
        delete[] block;
        return false;
    }
    std::memcpy(block, "QXRC", 4);
    WriteLe32(block + 4, static_cast<unsigned>(packed));
    WriteLe32(block + 8, size);
    auto* stream = new MemStream;
    stream->Create(block, HeaderSize + static_cast<unsigned>(packed), MemStreamOptions_OwnsBuffer);
    *out = stream;
    return true;
}

bool Compression::ReadHeader(const void* block, unsigned blockSize, unsigned* packed, unsigned* unpacked)
{
    if (block == nullptr || blockSize < HeaderSize)
        return false;
    // The magic is not looked at: zlib's own header and Adler-32 checks are what refuse data
    // that is not a block.
    const auto* bytes = static_cast<const unsigned char*>(block);
    const unsigned p = ReadLe32(bytes + 4), u = ReadLe32(bytes + 8);
    if (p > blockSize - HeaderSize || u > MaxUnpackedSize)
        return false;
    *packed = p;
    *unpacked = u;
    return true;
}

bool Compression::Decompress(const void* block, unsigned blockSize, Stream** out)
{
    unsigned packed = 0, unpacked = 0;
    if (out == nullptr || !ReadHeader(block, blockSize, &packed, &unpacked))
        return false;
    const auto* bytes = static_cast<const unsigned char*>(block);

    // One spare byte, so that a stream with more data than the header claims is caught rather
    // than handed out cut short. A header that claims more than the stream holds gives a stream
    // of the real length.
    char* buffer = new (std::nothrow) char[static_cast<size_t>(unpacked) + 1];
    if (buffer == nullptr)
        return false;
    uLongf length = static_cast<uLongf>(unpacked) + 1;
    const int result = uncompress(reinterpret_cast<Bytef*>(buffer), &length, bytes + HeaderSize, packed);
    if (result != Z_OK || length > unpacked) {
        delete[] buffer;
        return false;
    }
    auto* stream = new MemStream;
    stream->Create(buffer, static_cast<unsigned>(length), MemStreamOptions_OwnsBuffer);
    *out = stream;
    return true;
}

} // namespace Kestrivane::Core
