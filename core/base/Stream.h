// Byte streams: the abstract Stream and its little-endian readers and writers.
#pragma once

#include "core/base/String.h"

namespace Kestrivane::Core {

enum StreamOrigin : int {
    StreamOrigin_Begin = 0,
    StreamOrigin_Current = 1,
    StreamOrigin_End = 2,
};

// Sizes and positions are unsigned 32-bit byte counts. Streams that the core hands out are
// deleted by their receiver through this base.
class Stream {
public:
    virtual ~Stream() = default;

    virtual unsigned Read(void* buffer, unsigned count) = 0;
    virtual unsigned Write(void* buffer, unsigned count) = 0;
    virtual unsigned GetSize() = 0;
    virtual unsigned GetPosition() = 0;
    // Returns the position afterwards.
    virtual unsigned SetPosition(unsigned offset, StreamOrigin origin) = 0;

    bool Eof() { return GetPosition() >= GetSize(); }

    // Little-endian readers. A read past the end gives 0 for the bytes that are missing.
    unsigned ReadDword();
    void ReadDword(unsigned* out) { *out = ReadDword(); }
    unsigned short ReadWord();
    void ReadWord(unsigned short* out) { *out = ReadWord(); }
    unsigned char ReadByte();
    void ReadByte(unsigned char* out) { *out = ReadByte(); }

    void WriteDword(unsigned value);
    void WriteWord(unsigned short value);
    void WriteByte(unsigned char value);

    // One line: CR LF, LF, a lone CR or a NUL ends it; the line end is not part of the text.
    // An empty line and the end of the stream both give an empty text (tell them apart by Eof).
    void ReadString(String& line);
    // The characters of text up to its first NUL, then one NUL when withNul is true.
    void WriteString(const String& text, bool withNul);
};

} // namespace Kestrivane::Core
