// The library's entry points: its plug-in table and the loading screen that a show naming
// "Zarvo.fx" as its main library ("mainfactory") shows while it loads.
//
// PluginAction(0, i) answers the id of row i, PluginAction(1, i) creates row i's class. The rows
// keep their places: the core counts plug-ins by them.
#include "core/application/PluginFactory.h"
#include "plugins/zarvo/LoadingScreen.h"
#include "plugins/zarvo/SceneEffects.h"

#include <new>

namespace Kestrivane::ZarvoFx {
namespace {

using Core::Plugin;

template <class T>
Plugin* Create()
{
    return new (std::nothrow) T;
}

struct PluginRow {
    const char* id;
    Plugin* (*create)();
};

constexpr PluginRow PluginTable[] = {
    {"zarvo.distobj", &Create<DistObj>}, // 0
    {"zarvo.scene", &Create<ZarvoScene>}, // 1
};
constexpr int PluginCount = int(sizeof(PluginTable) / sizeof(PluginTable[0]));

} // namespace
} // namespace Kestrivane::ZarvoFx

using namespace Kestrivane;

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    if (index < 0 || index >= ZarvoFx::PluginCount)
        return nullptr;
    const ZarvoFx::PluginRow& row = ZarvoFx::PluginTable[index];
    switch (action) {
    case Core::PluginActionType_GetId:
        return const_cast<char*>(row.id);
    case Core::PluginActionType_Create: {
        Core::Plugin* plugin = row.create();
        if (plugin != nullptr)
            plugin->SetId(row.id);
        return plugin;
    }
    default:
        return nullptr;
    }
}

KESTRIVANE_PLUGIN_EXPORT const char* GetDesc()
{
    return "Zarvo Plugins";
}

// The application is not needed: the image comes through the file layer, the device from the
// render device's instance. False (the image did not load) stops the show's start-up.
KESTRIVANE_PLUGIN_EXPORT bool OnStartup(Core::Application*)
{
    return ZarvoFx::LoadLoadingScreen();
}

// Every progress report shows the same frame; the fraction is not drawn.
KESTRIVANE_PLUGIN_EXPORT void OnProgress(float)
{
    ZarvoFx::ShowLoadingScreen();
}

KESTRIVANE_PLUGIN_EXPORT void OnProgressDone()
{
    ZarvoFx::ShowLoadingScreen();
}
