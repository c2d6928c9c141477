// Splits a text at a set of delimiter characters; runs of delimiters count as one separator and
// no token is ever empty ("1,,2," at "," gives "1" and "2").
#pragma once

#include "core/base/String.h"

#include <cstdint>

namespace Kestrivane::Core {

class Tokenizer {
public:
    Tokenizer();
    Tokenizer(const String& text, const String& delimiters);

    // Takes a copy of text and adds delimiters to the set; the position does not change.
    void Create(const String& text, const String& delimiters);
    // Adds every character of delimiters to the set; characters already in it stay.
    void SetDelimiters(const String& delimiters);
    // The next token, or false (token empty) when none is left.
    bool Next(String& token);
    // The rest of the text after the delimiters at the position; the position does not move.
    String Tail() const;

private:
    bool IsDelimiter(char c) const { return (mDelimiters[static_cast<uint8_t>(c) >> 5] >> (static_cast<uint8_t>(c) & 31)) & 1u; }
    unsigned SkipDelimiters(unsigned at) const;

    String mText;
    uint32_t mDelimiters[8]; // one bit per byte value
    unsigned mPosition;
};

} // namespace Kestrivane::Core
