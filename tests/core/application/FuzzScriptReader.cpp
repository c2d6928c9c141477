// Fuzz target: the script reader fed with whole documents. Whatever the document holds, reading
// it and evaluating and drawing a few frames of the result must neither crash nor trap, and every
// plug-in object must be gone at the end.
#include "core/application/Layer.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"
#include "core/application/Resource.h"
#include "core/application/ScriptReader.h"
#include "core/base/Log.h"

#include "tests/core/application/FakeFactory.h"

#include <cstdint>
#include <cstdlib>

using namespace Kestrivane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    // The reader logs what it skips; a log file in the working directory keeps that off the
    // terminal, started afresh now and then so that it stays small.
    static unsigned runs = 0;
    if (runs++ % 4096 == 0)
        Log::Create("FuzzScriptReader.log");
    TestPluginState state;
    {
        PluginFactoryManager plugins;
        plugins.AddFactory(MakeStandardFactory(&state));
        ResourceManager resources;
        LayerManager layers;
        ResourceManager::SetActive(&resources);
        String title;
        float resolution[2] = {};
        int requirements[4] = {};
        PropertyContainer settings;
        settings.AddProperty("title", "Kestrivane Application", PropertyType_String, &title, "");
        settings.AddProperty("Resolution", "640,480", PropertyType_Float, resolution, "");
        settings.AddProperty("Requirements", "0,0,0,0", PropertyType_Int, requirements, "");

        XmlDocument document;
        if (document.ParseText(reinterpret_cast<const char*>(data), static_cast<unsigned>(size))) {
            ScriptReader reader(plugins, resources, layers);
            reader.ReadSettings(document, settings);
            reader.ReadContent(document);
            for (float t : {0.001f, 0.5f, 3.0f, 50.0f}) {
                layers.EvalFrame(t, 0.02f);
                layers.RenderFrame(t, 0.02f);
            }
            layers.SendEvent(EventType_Seek, 2.0f);
            layers.SendEvent(EventType_Pause, 2.0f);
        }
        layers.RemoveAllLayers();
        resources.RemoveAllResources();
        ResourceManager::SetActive(nullptr);
    }
    if (state.liveObjects != 0)
        std::abort(); // a plug-in object was leaked or deleted twice
    return 0;
}
