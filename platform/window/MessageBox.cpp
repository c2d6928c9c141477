#include "platform/window/MessageBox.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Kestrivane::Platform {

namespace {

// A box can only be shown on a real display; the offscreen and dummy drivers have none.
bool CanShowBox()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

OsMessageBoxSink gSink = nullptr;

} // namespace

unsigned OsMessageBoxFlags(OsMessageStyle style)
{
    // MB_OK has no icon; SDL's information flag would add one, so a plain box passes no flag.
    return style == OsMessageStyle_Error     ? unsigned(SDL_MESSAGEBOX_ERROR)
           : style == OsMessageStyle_Warning ? unsigned(SDL_MESSAGEBOX_WARNING)
                                             : 0u;
}

void OsSetMessageBoxSink(OsMessageBoxSink sink)
{
    gSink = sink;
}

void OsMessageBox(void* owner, const char* text, const char* caption, OsMessageStyle style)
{
    text = text ? text : "";
    caption = caption ? caption : "";
    if (gSink != nullptr) {
        gSink(owner, text, caption, style);
        return;
    }
    if (CanShowBox() && SDL_ShowSimpleMessageBox(OsMessageBoxFlags(style), caption, text, static_cast<SDL_Window*>(owner)) == 0)
        return;
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

} // namespace Kestrivane::Platform
