// Test library "Alpha": an effect, a resource, an id that Beta offers too, and every optional
// export of the protocol.
#include "core/application/PluginFactory.h"
#include "tests/core/application/plugins/TestPlugins.h"

using namespace TestPlugins;

namespace {

TestPluginState State;

const PluginRow Rows[] = {
    {"test.effect", [] { return static_cast<Plugin*>(new TestEffect(&State, "alpha")); }},
    {"test.image", [] { return static_cast<Plugin*>(new TestResource(&State, "alpha")); }},
    {"test.shared", [] { return static_cast<Plugin*>(new TestEffect(&State, "alpha")); }},
};

} // namespace

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    return RunAction(Rows, sizeof Rows / sizeof Rows[0], action, index);
}

KESTRIVANE_PLUGIN_EXPORT const char* GetDesc()
{
    return "Alpha test library";
}

KESTRIVANE_PLUGIN_EXPORT bool OnStartup(Kestrivane::Core::Application* application)
{
    ++State.startupCalls;
    State.startupApplication = application;
    return State.startupResult;
}

KESTRIVANE_PLUGIN_EXPORT void OnProgress(float fraction)
{
    ++State.progressCalls;
    State.lastProgress = fraction;
}

KESTRIVANE_PLUGIN_EXPORT void OnProgressDone()
{
    ++State.doneCalls;
}

KESTRIVANE_PLUGIN_EXPORT bool OnSetupDialog()
{
    ++State.setupCalls;
    return State.setupResult;
}

KESTRIVANE_PLUGIN_EXPORT TestPluginState* TestState()
{
    return &State;
}
