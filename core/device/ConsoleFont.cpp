#include "core/device/ConsoleFont.h"

#include "core/device/RenderDevice.h"
#include "platform/gpu/font/D3dxFont.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Kestrivane::Core {

ConsoleFont::~ConsoleFont()
{
    Release();
}

void ConsoleFont::Release()
{
    if (mpFont != nullptr) {
        mpFont->Release();
        mpFont = nullptr;
    }
}

bool ConsoleFont::Create(const char* faceName)
{
    Release();
    mFaceName = faceName != nullptr ? faceName : "";
    RenderDevice* renderDevice = RenderDevice::GetInstance();
    IDirect3DDevice9* device = renderDevice != nullptr ? renderDevice->GetDirect3DDevice() : nullptr;
    if (device == nullptr)
        return false;
    // Win32's description of the overlay's face: bold, ANSI character set, device output
    // precision, default clipping, draft quality, default pitch and family.
    LOGFONTA description;
    description.lfHeight = Height;
    description.lfWidth = 0;
    description.lfEscapement = 0;
    description.lfOrientation = 0;
    description.lfWeight = Weight;
    description.lfItalic = 0;
    description.lfUnderline = 0;
    description.lfStrikeOut = 0;
    description.lfCharSet = 0;
    description.lfOutPrecision = 5;
    description.lfClipPrecision = 0;
    description.lfQuality = 1;
    description.lfPitchAndFamily = 0;
    // The face name field holds 31 characters and a NUL.
    std::strncpy(description.lfFaceName, mFaceName.c_str(), sizeof description.lfFaceName - 1);
    description.lfFaceName[sizeof description.lfFaceName - 1] = '\0';
    ID3DXFont* font = nullptr;
    if (FAILED(Platform::D3DXCreateFontIndirect(device, &description, &font)) || font == nullptr)
        return false;
    mpFont = font;
    return true;
}

void ConsoleFont::OnLostDeviceBegin()
{
    Release();
}

bool ConsoleFont::OnLostDeviceEnd()
{
    return Create(String(mFaceName).c_str());
}

namespace {

// A pixel coordinate truncated toward zero; NaN counts as 0 and far-off values stop at a bound
// that every later sum still holds.
long ToPixel(double value)
{
    constexpr double Bound = 1 << 24;
    if (!(value > -Bound))
        return value != value ? 0 : -long(Bound);
    if (value > Bound)
        return long(Bound);
    return long(value);
}

} // namespace

uint32_t ConsoleFont::ComponentToByte(float component)
{
    if (component >= 1.0f)
        return 255;
    if (!(component > 0.0f))
        return 0;
    return uint32_t(component * 255.0f + 0.5f);
}

uint32_t ConsoleFont::ToArgb(const D3DXCOLOR& colour)
{
    return (ComponentToByte(colour.a) << 24) | (ComponentToByte(colour.r) << 16) | (ComponentToByte(colour.g) << 8) |
           ComponentToByte(colour.b);
}

void ConsoleFont::Print(float x, float y, const D3DXCOLOR& colour, const char* format, ...)
{
    if (mpFont == nullptr || format == nullptr)
        return;
    RenderDevice* renderDevice = RenderDevice::GetInstance();
    IDirect3DDevice9* device = renderDevice != nullptr ? renderDevice->GetDirect3DDevice() : nullptr;
    if (device == nullptr)
        return;
    char text[TextLimit];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    const double width = renderDevice->GetDeviceWidth(), height = renderDevice->GetDeviceHeight();
    RECT rect;
    rect.left = ToPixel(width * x);
    rect.top = ToPixel(height * y);
    rect.right = ToPixel(width);
    rect.bottom = ToPixel(height);

    mpFont->Begin();
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetRenderState(D3DRS_FOGENABLE, 0);
    mpFont->DrawTextA(text, -1, &rect, DT_WORDBREAK, ToArgb(colour));
    mpFont->End();
}

} // namespace Kestrivane::Core
