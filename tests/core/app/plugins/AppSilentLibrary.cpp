// Test library "AppSilent.fx": a main library with no optional export, so that no progress is
// shown and the application's own setup dialog runs.
#include "core/application/PluginFactory.h"

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int, int)
{
    return nullptr;
}
