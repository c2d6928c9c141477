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

} // namespace

void OsMessageBox(void* owner, const char* text, const char* caption, OsMessageStyle style)
{
    text = text ? text : "";
    caption = caption ? caption : "";
    Uint32 flags = style == OsMessageStyle_Error     ? SDL_MESSAGEBOX_ERROR
                   : style == OsMessageStyle_Warning ? SDL_MESSAGEBOX_WARNING
                                                     : SDL_MESSAGEBOX_INFORMATION;
    if (CanShowBox() && SDL_ShowSimpleMessageBox(flags, caption, text, static_cast<SDL_Window*>(owner)) == 0)
        return;
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

} // namespace Kestrivane::Platform
