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

} // namespace Kestrivane::Platform
