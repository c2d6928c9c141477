// A stream over a block of memory; it never grows. The core hands out every unpacked block and
// archive member as a MemStream that owns its buffer.
#pragma once

#include "core/base/Stream.h"

namespace Kestrivane::Core {

enum MemStreamOptions : unsigned {
    MemStreamOptions_None = 0,
    MemStreamOptions_OwnsBuffer = 1 << 0, // delete[] the buffer (allocated as char[]) on Close
};

class MemStream : public Stream {
public:
    MemStream() = default;
    ~MemStream() override;
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;

    // Takes the caller's buffer itself (no copy); position 0. Always true.
    bool Create(void* data, unsigned size, MemStreamOptions options);
    void Close();

    unsigned Read(void* buffer, unsigned count) override;
    unsigned Write(void* buffer, unsigned count) override;
    unsigned GetSize() override { return mSize; }
    unsigned GetPosition() override { return mPosition; }
    unsigned SetPosition(unsigned offset, StreamOrigin origin) override;

    char* GetDataPtr() { return static_cast<char*>(mpData); }

private:
    void* mpData = nullptr;
    unsigned mSize = 0;
    unsigned mPosition = 0;
    MemStreamOptions mOptions = MemStreamOptions_None;
};

} // namespace Kestrivane::Core
