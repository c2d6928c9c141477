// The library's entry points and its plug-in table.
//
// PluginAction(0, i) answers the id of row i, PluginAction(1, i) creates row i's class. The row
// number is the plug-in's index that scripts never see but the core counts with, so rows keep
// their places; a plug-in whose class is not part of the library yet has its id with a null
// factory (its id is listed, creating it gives null and the script reader drops its elements).
//
// Adding a plug-in: replace the null factory of its row in PluginTable below with
// &Create<ClassName> and include the class's header here.
#include "core/application/PluginFactory.h"
#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/MaskEffects.h"
#include "plugins/brel/RenderScene.h"
#include "plugins/brel/SceneResource.h"
#include "plugins/brel/ScreenEffects.h"
#include "plugins/brel/SoundResource.h"

#include <new>

namespace Kestrivane::BrelFx {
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

// clang-format off
constexpr PluginRow PluginTable[] = {
    {"brel.clearscreen", &Create<ClearScreen>},                     // 0
    {"brel.loadimage", &Create<LoadImage>},                         // 1
    {"brel.renderimage", &Create<RenderImage>},                     // 2
    {"brel.loadsound", &Create<LoadSound>},                         // 3
    {"brel.loadfont", nullptr},                                     // 4  LoadFont
    {"brel.playsound", &Create<PlaySound>},                         // 5
    {"brel.setscreen", &Create<SetScreen>},                         // 6
    {"brel.createscreen", &Create<CreateScreen>},                   // 7
    {"brel.renderradialblurimage", &Create<RenderRadialBlurImage>}, // 8
    {"brel.renderscene", &Create<RenderScene>},                     // 9
    {"brel.loadscene", &Create<LoadScene>},                         // 10
    {"brel.loadskybox", &Create<LoadSkyBox>},                       // 11
    {"brel.fadescreen", &Create<FadeScreen>},                       // 12
    {"brel.loadskydome", &Create<LoadSkyDome>},                     // 13
    {"brel.renderlines", &Create<RenderLines>},                     // 14
    {"brel.rendertext", nullptr},                                   // 15 RenderText
    {"brel.renderblurimage", &Create<RenderBlurImage>},             // 16
    {"brel.alphacrossfade", &Create<AlphaCrossfade>},               // 17
    {"brel.scroller", nullptr},                                     // 18 Scroller
    {"brel.renderwaveimage", &Create<RenderWaveImage>},             // 19
    {"brel.rendergrid", &Create<RenderGrid>},                       // 20
    {"brel.renderoverburnimage", &Create<RenderOverburnImage>},     // 21
};
// clang-format on

// The number of plug-ins the library offers; the table has exactly one row for each.
constexpr int PluginCount = 22;
static_assert(sizeof(PluginTable) / sizeof(PluginTable[0]) == PluginCount);

} // namespace
} // namespace Kestrivane::BrelFx

using namespace Kestrivane;

KESTRIVANE_PLUGIN_EXPORT void* PluginAction(int action, int index)
{
    if (index < 0 || index >= BrelFx::PluginCount)
        return nullptr;
    const BrelFx::PluginRow& row = BrelFx::PluginTable[index];
    switch (action) {
    case Core::PluginActionType_GetId:
        return const_cast<char*>(row.id);
    case Core::PluginActionType_Create: {
        if (row.create == nullptr)
            return nullptr;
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
    return "Brel general effects";
}
