// The engine's text type, shared by every deliverable: a growable array of 8-bit characters that
// always ends with a NUL.
#pragma once

#include <concepts>
#include <vector>

namespace Kestrivane::Core {

class String {
public:
    // Longest text that Format produces; longer output is cut there.
    static constexpr unsigned FormatLimit = 2047;

    String();
    String(const char* text); // a null pointer gives an empty text
    String(const char& c);
    String(const String& other) = default;
    String& operator=(const String& other) = default;
    String(String&& other) noexcept;
    String& operator=(String&& other) noexcept;
    ~String() = default;

    operator char*() { return mCharacters.data(); }
    operator const char*() const { return mCharacters.data(); }
    const char* c_str() const { return mCharacters.data(); }

    // Characters before the final NUL (NULs appended inside the text count too).
    unsigned Size() const { return static_cast<unsigned>(mCharacters.size() - 1); }
    unsigned CharacterCount() const { return Size(); }
    bool IsNull() const { return mCharacters[0] == '\0'; }
    // True for a NON-empty text: the opposite of IsNull, as callers of the engine expect.
    bool operator!() const { return !IsNull(); }
    void Clear();

    String& operator+=(const char& c);
    String& operator+=(const String& s);
    String operator+(const String& s) const;
    String operator+(const char& c) const;

    // Exact comparisons: same length and same bytes.
    bool operator==(const String& s) const;
    bool operator==(const char* s) const; // false for a null pointer
    bool operator!=(const String& s) const { return !(*this == s); }
    bool operator!=(const char* s) const { return !(*this == s); }
    // Map order: signed bytes compared up to and including the shorter text's NUL, so a prefix
    // sorts first and 0x80 ... 0xFF sort before 0x01 ... 0x7F.
    bool operator<(const String& s) const;

    // Character i; i == Size() gives the NUL. Callers keep i within 0 ... Size().
    char& operator()(const unsigned int& i) { return mCharacters[i]; }
    const char& operator()(const unsigned int& i) const { return mCharacters[i]; }

    void MakeUpper();
    void MakeLower();
    bool EndsWith(const String& s) const;
    // At most count characters from start, ending early at a NUL; start is clamped to Size().
    String Mid(unsigned int start, unsigned int count) const;

    float AsFloat() const;
    int AsInt() const;
    long AsLong() const;

    // Replaces the text with the printf-style formatting of the arguments, cut at FormatLimit.
    String& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The same with a String as the format. A template rather than a C variadic, whose arguments
    // cannot follow a reference parameter.
    template <typename Text, typename... Args>
        requires std::same_as<Text, String>
    String& Format(const Text& format, Args... args)
    {
        return FormatChecked(format.c_str(), args...);
    }

private:
    String& FormatChecked(const char* format, ...);

    std::vector<char> mCharacters;
};

// Comparisons ignoring case (C locale), used for names of elements, properties and libraries.
bool EqualsIgnoreCase(const char* a, const char* b);

} // namespace Kestrivane::Core
