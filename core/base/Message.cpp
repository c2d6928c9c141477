#include "core/base/Message.h"

#include "platform/window/MessageBox.h"

namespace Kestrivane::Core {

namespace {
void* gpMessageOwner = nullptr; // the render window, set and cleared by the render device
}

void SetMessageOwner(void* window)
{
    gpMessageOwner = window;
}

void Message(const char* text, MessageType type)
{
    const Platform::OsMessageStyle style = type == MessageType_Error     ? Platform::OsMessageStyle_Error
                                           : type == MessageType_Warning ? Platform::OsMessageStyle_Warning
                                                                         : Platform::OsMessageStyle_Plain;
    Platform::OsMessageBox(gpMessageOwner, text, "Kestrivane", style);
}

unsigned GetVersionMajor()
{
    return 1;
}

unsigned GetVersionMinor()
{
    return 30;
}

} // namespace Kestrivane::Core
