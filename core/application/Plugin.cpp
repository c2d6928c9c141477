#include "core/application/Plugin.h"

namespace Kestrivane::Core {

// Defined here so that the class's type information lives in the core once: the engine tells
// effects from resources by dynamic_cast across plug-in libraries.
Plugin::~Plugin() = default;

const char* Plugin::GetDesc()
{
    return "No description";
}

} // namespace Kestrivane::Core
