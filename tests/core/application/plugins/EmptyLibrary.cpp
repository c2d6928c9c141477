// Test library "Empty": a PluginAction that offers nothing.
#include "core/application/PluginFactory.h"

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int, int)
{
    return nullptr;
}
