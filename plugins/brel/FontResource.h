// Bitmap fonts: where each character's glyph lies in a font image (FontMap of Char records),
// the data a font resource hands to effects (FontResource) and the resource that reads a font
// description file into it ("brel.loadfont").
//
// A font description is an XML document whose root element (any name) holds one "char" element
// per glyph (name compared ignoring case):
//   <Font><char ascii="65" x="0" y="0" width="20" height="32"/> ...</Font>
// "ascii" is the character code (low 8 bits; 0 when absent), "x", "y", "width" and "height" the
// glyph's rectangle in texels of the font image. An attribute that is absent leaves the entry's
// value as it was, so a later element with the same code overwrites an earlier one attribute by
// attribute.
#pragma once

#include "core/application/Resource.h"
#include "core/base/String.h"

namespace Kestrivane::Core {
class Stream;
class XmlDocument;
}

namespace Kestrivane::BrelFx {

// One glyph: its rectangle in texels of the font image; its width is also the letter's advance.
class Char {
public:
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool defined = false; // some "char" element named this code
};

// The glyphs of character codes 0 to 254. Code 255 has no entry: a description's "char" of code
// 255 is skipped and a text's byte 255 draws nothing.
class FontMap {
public:
    static constexpr unsigned CharCount = 255;

    FontMap() = default;

    // The entry of code, or null for a code without one (255 and above).
    Char* GetChar(unsigned code) { return code < CharCount ? &mChars[code] : nullptr; }
    const Char* GetChar(unsigned code) const { return code < CharCount ? &mChars[code] : nullptr; }

    unsigned GetWidth() const { return mWidth; }
    unsigned GetHeight() const { return mHeight; }
    // Advance of a space character.
    unsigned GetSpaceWidth() const { return mSpaceWidth; }
    void SetSize(unsigned width, unsigned height, unsigned spaceWidth)
    {
        mWidth = width;
        mHeight = height;
        mSpaceWidth = spaceWidth;
    }

private:
    Char mChars[CharCount];
    unsigned mWidth = 640;
    unsigned mHeight = 480;
    unsigned mSpaceWidth = 10;
};

// The data of a font resource: owns its map.
class FontResource {
public:
    explicit FontResource(FontMap* map) : mpFontMap(map) {}
    ~FontResource() { delete mpFontMap; }
    FontResource(const FontResource&) = delete;
    FontResource& operator=(const FontResource&) = delete;

    FontMap* GetFontMap() const { return mpFontMap; }

private:
    FontMap* mpFontMap;
};

// Reads the "char" elements of a parsed font description into a new map (width 512, height 32,
// space width 10 whatever the root says). name only labels the log lines. Null, with a log line,
// when the document has no root element; a "char" of code 255 is skipped with a log line.
FontMap* ReadFontDescription(const Core::XmlDocument& document, const char* name);

// Parses the whole stream as a font description. Null, with a log line, when it does not parse
// as XML or has no root element.
FontMap* ParseFontDescription(Core::Stream* stream, const char* name);

// "brel.loadfont": the font description "filename" as a FontResource.
class LoadFont : public Core::Resource {
public:
    LoadFont();
    ~LoadFont() override;

    const char* GetDesc() override;
    const char* GetResourceType() override;
    // The FontResource, or null before a successful Import.
    void* GetResourceData() override;
    // False, with a log line naming the file, when the file does not open, does not parse as XML
    // or has no root element.
    bool Import() override;

private:
    Core::String mFileName;
    FontResource* mpData = nullptr;
};

} // namespace Kestrivane::BrelFx
