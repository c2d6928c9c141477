// Message boxes for failures that stop the player, and the core library's version.
#pragma once

namespace Kestrivane::Core {

enum MessageType : int {
    MessageType_Info = 0,    // no icon
    MessageType_Warning = 1, // exclamation icon
    MessageType_Error = 2,   // error icon
};

// Shows text in a box captioned "Kestrivane", owned by the render window when there is one, and
// returns when the user closes it. With no display the text goes to standard error.
void Message(const char* text, MessageType type);

// The render device registers its window here while it exists, so boxes are owned by it.
void SetMessageOwner(void* window);

unsigned GetVersionMajor(); // 1
unsigned GetVersionMinor(); // 30

} // namespace Kestrivane::Core
