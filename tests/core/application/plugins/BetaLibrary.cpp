// Test library "Beta": the shared id, a resource, and no optional export but GetDesc.
#include "core/application/PluginFactory.h"
#include "tests/core/application/plugins/TestPlugins.h"

using namespace TestPlugins;

namespace {

TestPluginState State;

const PluginRow Rows[] = {
    {"test.shared", [] { return static_cast<Plugin*>(new TestEffect(&State, "beta")); }},
    {"test.beta", [] { return static_cast<Plugin*>(new TestResource(&State, "beta")); }},
};

} // namespace

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    return RunAction(Rows, sizeof Rows / sizeof Rows[0], action, index);
}

KESTRIVANE_PLUGIN_EXPORT const char* GetDesc()
{
    return "Beta test library";
}

KESTRIVANE_PLUGIN_EXPORT TestPluginState* TestState()
{
    return &State;
}
