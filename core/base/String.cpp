#include "core/base/String.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Kestrivane::Core {

namespace {

// Formats into a buffer of FormatLimit + 1 bytes; vsnprintf never writes past it.
void FormatInto(std::vector<char>& characters, const char* format, va_list args)
{
    char buffer[String::FormatLimit + 1] = "";
    if (format != nullptr && std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
        buffer[0] = '\0';
    const size_t length = std::strlen(buffer);
    characters.assign(buffer, buffer + length);
    characters.push_back('\0');
}

} // namespace

String::String()
{
    mCharacters.reserve(4);
    mCharacters.push_back('\0');
}

String::String(const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    mCharacters.reserve(length + 1 > 4 ? length + 1 : 4);
    mCharacters.assign(text, text + length);
    mCharacters.push_back('\0');
}

String::String(const char& c)
{
    mCharacters.reserve(4);
    mCharacters.push_back(c);
    mCharacters.push_back('\0');
}

String::String(String&& other) noexcept : mCharacters(std::move(other.mCharacters))
{
    other.mCharacters.assign(1, '\0');
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        mCharacters.swap(other.mCharacters);
        other.mCharacters.assign(1, '\0');
    }
    return *this;
}

void String::Clear()
{
    mCharacters.assign(1, '\0');
}

String& String::operator+=(const char& c)
{
    // Insert before the final NUL, which every String holds.
    mCharacters.insert(mCharacters.end() - 1, c);
    return *this;
}

String& String::operator+=(const String& s)
{
    // Copy first: s may be this string.
    const std::vector<char> tail(s.mCharacters.begin(), s.mCharacters.end() - 1);
    mCharacters.pop_back();
    mCharacters.insert(mCharacters.end(), tail.begin(), tail.end());
    mCharacters.push_back('\0');
    return *this;
}

String String::operator+(const String& s) const
{
    String result(*this);
    result += s;
    return result;
}

String String::operator+(const char& c) const
{
    String result(*this);
    result += c;
    return result;
}

bool String::operator==(const String& s) const
{
    return mCharacters == s.mCharacters;
}

bool String::operator==(const char* s) const
{
    if (s == nullptr)
        return false;
    const size_t length = std::strlen(s);
    return length == Size() && std::memcmp(mCharacters.data(), s, length) == 0;
}

bool String::operator<(const String& s) const
{
    const size_t n = mCharacters.size() < s.mCharacters.size() ? mCharacters.size() : s.mCharacters.size();
    for (size_t i = 0; i < n; ++i) {
        const signed char left = static_cast<signed char>(mCharacters[i]);
        const signed char right = static_cast<signed char>(s.mCharacters[i]);
        if (left > right)
            return false;
        if (left < right)
            return true;
    }
    return false;
}

void String::MakeUpper()
{
    for (size_t i = 0; i + 1 < mCharacters.size(); ++i)
        mCharacters[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mCharacters[i])));
}

void String::MakeLower()
{
    for (size_t i = 0; i + 1 < mCharacters.size(); ++i)
        mCharacters[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mCharacters[i])));
}

bool String::EndsWith(const String& s) const
{
    if (s.Size() > Size())
        return false;
    return std::memcmp(mCharacters.data() + Size() - s.Size(), s.mCharacters.data(), s.Size()) == 0;
}

String String::Mid(unsigned int start, unsigned int count) const
{
    String result;
    if (start > Size())
        start = Size();
    for (unsigned i = start; i < Size() && count > 0 && mCharacters[i] != '\0'; ++i, --count)
        result += mCharacters[i];
    return result;
}

float String::AsFloat() const
{
    return static_cast<float>(std::atof(mCharacters.data()));
}

int String::AsInt() const
{
    return std::atoi(mCharacters.data());
}

long String::AsLong() const
{
    return std::atol(mCharacters.data());
}

String& String::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatInto(mCharacters, format, args);
    va_end(args);
    return *this;
}

String& String::FormatChecked(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatInto(mCharacters, format, args);
    va_end(args);
    return *this;
}

bool EqualsIgnoreCase(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcasecmp(a, b) == 0;
}

} // namespace Kestrivane::Core
