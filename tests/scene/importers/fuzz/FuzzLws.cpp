// libFuzzer target: LWS scene files, parsed and converted into a scene whose nodes are then
// animated (no render device: objects give no geometry, everything else is built).
#include "scene/Scene.h"
#include "scene/importers/Lws.h"
#include "scene/importers/LwsScene.h"

#include <cstddef>
#include <cstdint>

using namespace Kestrivane::Lightwave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LwsScene scene;
    if (!scene.ParseText(reinterpret_cast<const char*>(data), size))
        return 0;
    float sum = 0.0f;
    for (const auto& item : scene.items) {
        if (item->parent != nullptr)
            sum += static_cast<float>(item->parent->children.size());
        if (item->target != nullptr)
            sum += static_cast<float>(item->target->id);
        for (const LwsChannel& channel : item->motion)
            for (const LwsKey& key : channel.keys)
                sum += key.value;
        sum += scene.FindItem(item->name.c_str()) != nullptr;
    }

    Kestrivane::Vaskelorn::Lws lws;
    if (lws.OpenText("fuzz/scene.lws", reinterpret_cast<const char*>(data), size)) {
        Kestrivane::Vaskelorn::Scene* converted = lws.Convert(0, 0, 0, false, false);
        if (converted != nullptr) {
            converted->Render(0.5f, 0.1f);
            converted->Render(-3.0f, 0.1f);
            delete converted;
        }
    }
    return sum == 0.5f ? 0 : 0;
}
