#include "core/base/Stream.h"

#include <cstring>

namespace Kestrivane::Core {

unsigned Stream::ReadDword()
{
    unsigned char bytes[4] = {};
    Read(bytes, 4);
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<unsigned>(bytes[3]) << 24);
}

unsigned short Stream::ReadWord()
{
    unsigned char bytes[2] = {};
    Read(bytes, 2);
    return static_cast<unsigned short>(bytes[0] | (bytes[1] << 8));
}

unsigned char Stream::ReadByte()
{
    unsigned char byte = 0;
    Read(&byte, 1);
    return byte;
}

void Stream::WriteDword(unsigned value)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    Write(bytes, 4);
}

void Stream::WriteWord(unsigned short value)
{
    unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    Write(bytes, 2);
}

void Stream::WriteByte(unsigned char value)
{
    Write(&value, 1);
}

void Stream::ReadString(String& line)
{
    line.Clear();
    while (!Eof()) {
        unsigned char c = 0;
        if (Read(&c, 1) != 1)
            return;
        if (c == '\0' || c == '\n')
            return;
        if (c == '\r') {
            unsigned char next = 0;
            if (Read(&next, 1) == 1 && next != '\n')
                SetPosition(GetPosition() - 1, StreamOrigin_Begin);
            return;
        }
        line += static_cast<char>(c);
    }
}

void Stream::WriteString(const String& text, bool withNul)
{
    const unsigned length = static_cast<unsigned>(std::strlen(text.c_str()));
    if (length > 0)
        Write(const_cast<char*>(text.c_str()), length);
    if (withNul)
        WriteByte(0);
}

} // namespace Kestrivane::Core
