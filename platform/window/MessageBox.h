// Message boxes: the stand-in for MessageBoxA.
#pragma once

namespace Kestrivane::Platform {

// Icon styles, with the values of MB_OK, MB_ICONERROR and MB_ICONEXCLAMATION.
enum OsMessageStyle {
    OsMessageStyle_Plain = 0x00,
    OsMessageStyle_Error = 0x10,
    OsMessageStyle_Warning = 0x30,
};

// Shows text in a modal box with caption and returns when the user closes it. owner is the
// platform window that owns the box, or null. With no display (or no video driver that can show
// a box) the caption and text go to standard error and the call returns at once.
void OsMessageBox(void* owner, const char* text, const char* caption, OsMessageStyle style);

// The SDL message box flags a style is shown with: SDL_MESSAGEBOX_ERROR (0x10) for the error
// icon, SDL_MESSAGEBOX_WARNING (0x20) for the exclamation icon, 0 (no icon) for any other value.
unsigned OsMessageBoxFlags(OsMessageStyle style);

// Tests: while a sink is set, OsMessageBox hands its arguments to it instead of showing a box or
// writing to standard error; null shows boxes again.
using OsMessageBoxSink = void (*)(void* owner, const char* text, const char* caption, OsMessageStyle style);
void OsSetMessageBoxSink(OsMessageBoxSink sink);

} // namespace Kestrivane::Platform
