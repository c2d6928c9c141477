#include "core/base/Bitset.h"

#include <cstring>

namespace Kestrivane::Core {

Bitset::~Bitset()
{
    delete[] mpWords;
}

void Bitset::Resize(int bits)
{
    delete[] mpWords;
    mpWords = nullptr;
    mWordCount = 0;
    if (bits < 0)
        return;
    mWordCount = bits / 32 + 1;
    mpWords = new uint32_t[mWordCount]();
}

void Bitset::ClearAll()
{
    if (mpWords)
        std::memset(mpWords, 0, sizeof(uint32_t) * mWordCount);
}

void Bitset::Set(int bit)
{
    if (Holds(bit))
        mpWords[bit / 32] |= 1u << (bit % 32);
}

void Bitset::Clear(int bit)
{
    if (Holds(bit))
        mpWords[bit / 32] &= ~(1u << (bit % 32));
}

uint32_t Bitset::On(int bit) const
{
    return Holds(bit) ? mpWords[bit / 32] & (1u << (bit % 32)) : 0;
}

} // namespace Kestrivane::Core
