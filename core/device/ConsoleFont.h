// The console font: the diagnostic overlay line of the frame loop (engine name, show time, frame
// delta, frames per second), drawn with a Direct3D extension-library font in the top-left corner.
#pragma once

#include "core/base/String.h"
#include "platform/gpu/D3dxMath.h"

#include <cstdint>

class ID3DXFont;

namespace Kestrivane::Core {

class ConsoleFont {
public:
    // Longest text Print draws, NUL included; longer results are cut.
    static constexpr unsigned TextLimit = 1024;
    // The description of every creation: 13 pixels high, bold.
    static constexpr long Height = 13;
    static constexpr long Weight = 700;

    // No font, empty face name.
    ConsoleFont() = default;
    // Releases the font.
    ~ConsoleFont();
    ConsoleFont(const ConsoleFont&) = delete;
    ConsoleFont& operator=(const ConsoleFont&) = delete;

    // Releases any font, stores faceName (null counts as empty) and creates the font on the
    // render device's Direct3D device. A face that is not installed is drawn with a free face of
    // the same size. False, with no font, when there is no device or the font cannot be made.
    bool Create(const char* faceName);
    // Releases the font before a device reset ...
    void OnLostDeviceBegin();
    // ... and creates it again from the stored face name; false as for Create.
    bool OnLostDeviceEnd();

    // Formats printf-style (cut to TextLimit - 1 characters) and draws the text at (x, y), given as
    // fractions of the back buffer's width and height, inside the rectangle from there to the
    // bottom-right corner, breaking lines between words at its right edge; "\n" starts a new line.
    // Nothing without a font or a format.
    void Print(float x, float y, const D3DXCOLOR& colour, const char* format, ...) __attribute__((format(printf, 5, 6)));

    const String& GetFaceName() const { return mFaceName; }
    bool HasFont() const { return mpFont != nullptr; }
    // The font object (no reference added), or null.
    ID3DXFont* GetFont() const { return mpFont; }

    // A colour component as a byte: 255 from 1 up, 0 from 0 down (and for NaN), otherwise
    // component * 255 + 0.5 truncated.
    static uint32_t ComponentToByte(float component);
    // The four components packed as ARGB, alpha in the top byte.
    static uint32_t ToArgb(const D3DXCOLOR& colour);

private:
    void Release();

    ID3DXFont* mpFont = nullptr;
    String mFaceName;
};

} // namespace Kestrivane::Core
