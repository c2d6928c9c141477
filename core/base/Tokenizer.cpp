#include "core/base/Tokenizer.h"

#include <cstring>

namespace Kestrivane::Core {

Tokenizer::Tokenizer() : mDelimiters{}, mPosition(0)
{
}

Tokenizer::Tokenizer(const String& text, const String& delimiters) : Tokenizer()
{
    Create(text, delimiters);
}

void Tokenizer::Create(const String& text, const String& delimiters)
{
    mText = text;
    SetDelimiters(delimiters);
}

void Tokenizer::SetDelimiters(const String& delimiters)
{
    for (unsigned i = 0; i < delimiters.Size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(delimiters(i));
        mDelimiters[c >> 5] |= 1u << (c & 31);
    }
}

unsigned Tokenizer::SkipDelimiters(unsigned at) const
{
    while (at < mText.Size() && IsDelimiter(mText(at)))
        ++at;
    return at;
}

bool Tokenizer::Next(String& token)
{
    token.Clear();
    mPosition = SkipDelimiters(mPosition);
    if (mPosition >= mText.Size())
        return false;
    const unsigned start = mPosition;
    while (mPosition < mText.Size() && !IsDelimiter(mText(mPosition)))
        ++mPosition;
    token = mText.Mid(start, mPosition - start);
    return true;
}

String Tokenizer::Tail() const
{
    const unsigned at = SkipDelimiters(mPosition);
    if (at >= mText.Size())
        return String();
    return mText.Mid(at, mText.Size() - at);
}

} // namespace Kestrivane::Core
