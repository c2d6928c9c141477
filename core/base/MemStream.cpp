#include "core/base/MemStream.h"

#include <cstring>

namespace Kestrivane::Core {

MemStream::~MemStream()
{
    Close();
}

bool MemStream::Create(void* data, unsigned size, MemStreamOptions options)
{
    mpData = data;
    mSize = data ? size : 0;
    mPosition = 0;
    mOptions = options;
    return true;
}

void MemStream::Close()
{
    if (mOptions & MemStreamOptions_OwnsBuffer)
        delete[] static_cast<char*>(mpData);
    mpData = nullptr;
    mSize = 0;
    mPosition = 0;
    mOptions = MemStreamOptions_None;
}

unsigned MemStream::Read(void* buffer, unsigned count)
{
    if (mpData == nullptr || buffer == nullptr || count == 0)
        return 0;
    const unsigned available = mSize - mPosition;
    const unsigned n = count < available ? count : available;
    std::memcpy(buffer, static_cast<char*>(mpData) + mPosition, n);
    mPosition += n;
    return n;
}

unsigned MemStream::Write(void* buffer, unsigned count)
{
    if (mpData == nullptr || buffer == nullptr || count == 0)
        return 0;
    const unsigned available = mSize - mPosition;
    const unsigned n = count < available ? count : available;
    std::memcpy(static_cast<char*>(mpData) + mPosition, buffer, n);
    mPosition += n;
    return n;
}

unsigned MemStream::SetPosition(unsigned offset, StreamOrigin origin)
{
    switch (origin) {
    case StreamOrigin_Begin:
        mPosition = offset < mSize ? offset : mSize;
        break;
    case StreamOrigin_Current: {
        const unsigned at = mPosition + offset; // wraps modulo 2^32: a negative offset moves back
        mPosition = at < mSize ? at : mSize;
        break;
    }
    case StreamOrigin_End: {
        const unsigned at = mSize + offset;
        mPosition = at <= mSize ? at : mSize;
        break;
    }
    }
    return mPosition;
}

} // namespace Kestrivane::Core
