// The library's entry points: its plug-in table and the loading screen that a show naming
// "Zarvo.fx" as its main library ("mainfactory") shows while it loads.
//
// PluginAction(0, i) answers the id of row i, PluginAction(1, i) creates row i's class. The rows
// keep their places: the core counts plug-ins by them.
#include "core/application/PluginTable.h"
#include "plugins/zarvo/LoadingScreen.h"
#include "plugins/zarvo/SceneEffects.h"

namespace Kestrivane::ZarvoFx {
namespace {

using Core::CreatePlugin;
using Core::PluginRow;

constexpr PluginRow PluginTable[] = {
    {"zarvo.distobj", &CreatePlugin<DistObj>},  // 0
    {"zarvo.scene", &CreatePlugin<ZarvoScene>}, // 1
};
constexpr int PluginCount = int(sizeof(PluginTable) / sizeof(PluginTable[0]));

} // namespace
} // namespace Kestrivane::ZarvoFx

using namespace Kestrivane;

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    return Core::AnswerPluginAction(ZarvoFx::PluginTable, ZarvoFx::PluginCount, action, index);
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
