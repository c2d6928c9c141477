// The library's entry points and its plug-in table.
//
// PluginAction(0, i) answers the id of row i, PluginAction(1, i) creates row i's class. The row
// number is the plug-in's index that scripts never see but the core counts with, so rows keep
// their places; a plug-in whose class is not part of the library yet has its id with a null
// factory (its id is listed, creating it gives null and the script reader drops its elements).
//
// Adding a plug-in: replace the null factory of its row in PluginTable below with
// &CreatePlugin<ClassName> and include the class's header here.
#include "core/application/PluginTable.h"
#include "plugins/brel/BlurEffects.h"
#include "plugins/brel/FontResource.h"
#include "plugins/brel/ImageEffects.h"
#include "plugins/brel/ImageResource.h"
#include "plugins/brel/MaskEffects.h"
#include "plugins/brel/RenderScene.h"
#include "plugins/brel/RenderText.h"
#include "plugins/brel/SceneResource.h"
#include "plugins/brel/ScreenEffects.h"
#include "plugins/brel/Scroller.h"
#include "plugins/brel/SoundResource.h"

namespace Kestrivane::BrelFx {
namespace {

using Core::CreatePlugin;
using Core::PluginRow;

// clang-format off
constexpr PluginRow PluginTable[] = {
    {"brel.clearscreen", &CreatePlugin<ClearScreen>},                     // 0
    {"brel.loadimage", &CreatePlugin<LoadImage>},                         // 1
    {"brel.renderimage", &CreatePlugin<RenderImage>},                     // 2
    {"brel.loadsound", &CreatePlugin<LoadSound>},                         // 3
    {"brel.loadfont", &CreatePlugin<LoadFont>},                           // 4
    {"brel.playsound", &CreatePlugin<PlaySound>},                         // 5
    {"brel.setscreen", &CreatePlugin<SetScreen>},                         // 6
    {"brel.createscreen", &CreatePlugin<CreateScreen>},                   // 7
    {"brel.renderradialblurimage", &CreatePlugin<RenderRadialBlurImage>}, // 8
    {"brel.renderscene", &CreatePlugin<RenderScene>},                     // 9
    {"brel.loadscene", &CreatePlugin<LoadScene>},                         // 10
    {"brel.loadskybox", &CreatePlugin<LoadSkyBox>},                       // 11
    {"brel.fadescreen", &CreatePlugin<FadeScreen>},                       // 12
    {"brel.loadskydome", &CreatePlugin<LoadSkyDome>},                     // 13
    {"brel.renderlines", &CreatePlugin<RenderLines>},                     // 14
    {"brel.rendertext", &CreatePlugin<RenderText>},                       // 15
    {"brel.renderblurimage", &CreatePlugin<RenderBlurImage>},             // 16
    {"brel.alphacrossfade", &CreatePlugin<AlphaCrossfade>},               // 17
    {"brel.scroller", &CreatePlugin<Scroller>},                           // 18
    {"brel.renderwaveimage", &CreatePlugin<RenderWaveImage>},             // 19
    {"brel.rendergrid", &CreatePlugin<RenderGrid>},                       // 20
    {"brel.renderoverburnimage", &CreatePlugin<RenderOverburnImage>},     // 21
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
    return Core::AnswerPluginAction(BrelFx::PluginTable, BrelFx::PluginCount, action, index);
}

KESTRIVANE_PLUGIN_EXPORT const char* GetDesc()
{
    return "Brel general effects";
}
