// A growable array of bits.
#pragma once

#include <cstdint>

namespace Kestrivane::Core {

class Bitset {
public:
    Bitset() = default;
    ~Bitset();
    Bitset(const Bitset&) = delete;
    Bitset& operator=(const Bitset&) = delete;

    // Frees the words and allocates bits / 32 + 1 zeroed words.
    void Resize(int bits);
    void ClearAll();
    // Bits must lie below the size given to Resize; others are ignored.
    void Set(int bit);
    void Clear(int bit);
    // The bit in place: nonzero when set (the bit's own value, not 1).
    uint32_t On(int bit) const;

private:
    bool Holds(int bit) const { return bit >= 0 && bit / 32 < mWordCount; }

    uint32_t* mpWords = nullptr;
    int mWordCount = 0;
};

} // namespace Kestrivane::Core
