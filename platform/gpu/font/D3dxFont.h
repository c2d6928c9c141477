// Fonts of the Direct3D extension library: text drawn through a Direct3D 9 device from glyphs
// that FreeType renders. The face is found through fontconfig; a face that is not installed is
// replaced by DejaVu Sans of the same size.
#pragma once

#include "platform/gpu/D3d9.h"

// The Win32 font description, as far as these fonts read it.
struct LOGFONTA {
    long lfHeight = 0; // cell height in pixels (the sign is ignored); 0 gives 16; at most 254
    long lfWidth = 0;
    long lfEscapement = 0;
    long lfOrientation = 0;
    long lfWeight = 400; // 700 and above draw the bold face
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};

// DrawTextA formats.
constexpr DWORD DT_TOP = 0x0000;
constexpr DWORD DT_LEFT = 0x0000;
constexpr DWORD DT_CENTER = 0x0001;
constexpr DWORD DT_RIGHT = 0x0002;
constexpr DWORD DT_WORDBREAK = 0x0010; // lines break between words at the rectangle's right edge
constexpr DWORD DT_SINGLELINE = 0x0020;
constexpr DWORD DT_NOCLIP = 0x0100;
constexpr DWORD DT_CALCRECT = 0x0400; // measure only: rect receives the extent, nothing is drawn

class ID3DXFont {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetLogFont(LOGFONTA* description) = 0;
    // Between Begin and End the font keeps the device states it needs for drawing and puts back
    // the ones it changed at End. DrawTextA outside Begin/End does the same per call.
    virtual HRESULT Begin() = 0;
    virtual HRESULT End() = 0;
    // Draws count characters (-1: up to the NUL) inside rect; "\n" starts a new line. Returns the
    // height of the drawn text in pixels, 0 on failure.
    virtual INT DrawTextA(const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) = 0;
    // The glyph texture lives in the managed pool; these exist for symmetry with device objects.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

protected:
    virtual ~ID3DXFont() = default;
};

namespace Kestrivane::Platform {

// D3D_OK with *font set, or D3DERR_INVALIDCALL (bad arguments) / D3DERR_NOTAVAILABLE (no face
// could be loaded) / E_OUTOFMEMORY.
HRESULT D3DXCreateFontIndirect(IDirect3DDevice9* device, const LOGFONTA* description, ID3DXFont** font);
// True when a face of that family name (compared ignoring case) is installed. A font asked for a
// face that is not installed is made from a stand-in face, as the system's font mapper does.
bool FontFaceInstalled(const char* face);

} // namespace Kestrivane::Platform
