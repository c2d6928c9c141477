// Test library without PluginAction: it loads, but is no plug-in library.
#include "core/application/PluginFactory.h"

KESTRIVANE_PLUGIN_EXPORT const char* GetDesc()
{
    return "no PluginAction here";
}
