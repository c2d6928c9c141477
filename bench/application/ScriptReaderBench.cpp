// The script reader on a generated script of 10,000 effects (each with 4 properties, a keyframe
// of three keys and an expression), next to TinyXML's own parse of the same text in the same run.
// ReadOnly times the reader's work beyond parsing (the parse and the teardown are not counted).
// Each row also has a cold row ("Cold" in the name): the same work as the first of a fresh
// process (bench/ColdRun.h), the script's text read from its file untimed.
#include "core/application/Layer.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"
#include "core/application/Resource.h"
#include "core/application/ScriptReader.h"
#include "core/base/Log.h"

#include "tests/core/application/FakeFactory.h"
#include "tests/core/base/TempFolder.h"

#include "bench/ColdRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Kestrivane::Core;

namespace {

constexpr int EffectCount = 10000;
constexpr int LayerCount = 10;

const std::string& Script()
{
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\"?>\n<KestrivaneDoc>\n <Resources>\n";
        char line[512];
        for (int r = 0; r < 16; ++r) {
            std::snprintf(line, sizeof line, "  <Resource pluginid=\"test.image\" id=\"%d\"><Property name=\"file\" value=\"data\\image%d.png\"/></Resource>\n", r, r);
            s += line;
        }
        s += " </Resources>\n <Layers>\n";
        for (int l = 0; l < LayerCount; ++l) {
            std::snprintf(line, sizeof line, "  <Layer name=\"Layer %d\" start=\"%d\" end=\"%d\">\n", l, l * 10, l * 10 + 30);
            s += line;
            for (int e = 0; e < EffectCount / LayerCount; ++e) {
                std::snprintf(line, sizeof line,
                              "   <Effect pluginid=\"test.effect\" start=\"%.3f\" end=\"%.3f\">\n"
                              "    <Property name=\"color\" value=\"1.000000,0.500000,0.250000,1.000000\">\n"
                              "     <Keyframe channel=\"0\" pre=\"1\" post=\"2\">\n",
                              e * 0.01, 5.0 + e * 0.01);
                s += line;
                for (int k = 0; k < 3; ++k) {
                    std::snprintf(line, sizeof line,
                                  "      <Key time=\"%.6f\" value=\"%.6f\" interpolation=\"0\" tension=\"0.000000\" Continuity=\"0.000000\" bias=\"0.000000\" tcb=\"0,0,0\"/>\n",
                                  k * 1.5, (k * 37 + e) % 11 * 0.1);
                    s += line;
                }
                std::snprintf(line, sizeof line,
                              "     </Keyframe>\n"
                              "     <Expression channel=\"1\" value=\"CHANNELVALUE+sin(TIME*%d)*0.01\"/>\n"
                              "    </Property>\n"
                              "    <Property name=\"count\" value=\"%d\"/>\n"
                              "    <Property name=\"text\" value=\"Effect number %d\"/>\n"
                              "    <Property name=\"image\" value=\"%d\"/>\n"
                              "   </Effect>\n",
                              e % 90 + 1, e % 7, e, e % 16);
                s += line;
            }
            s += "  </Layer>\n";
        }
        s += " </Layers>\n</KestrivaneDoc>\n";
        return s;
    }();
    return text;
}

void TinyXmlParse(benchmark::State& state)
{
    const std::string& text = Script();
    for (auto _ : state) {
        XmlDocument document;
        benchmark::DoNotOptimize(document.ParseText(text.data(), static_cast<unsigned>(text.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["effects"] = EffectCount;
}
BENCHMARK(TinyXmlParse)->Apply(Kestrivane::Bench::SteadyRowSettings);

// What a show holds while its script is read: the plug-ins, the resources and the layers.
struct Show {
    explicit Show(TestPluginState* plugins)
    {
        factories.AddFactory(MakeStandardFactory(plugins));
        ResourceManager::SetActive(&resources);
    }
    ~Show() { ResourceManager::SetActive(nullptr); }
    bool Read(XmlDocument& document)
    {
        ScriptReader reader(factories, resources, layers);
        return reader.ReadContent(document);
    }

    PluginFactoryManager factories;
    ResourceManager resources;
    LayerManager layers;
};

void ScriptReaderReadOnly(benchmark::State& state)
{
    const std::string& text = Script();
    TestPluginState plugins;
    for (auto _ : state) {
        state.PauseTiming();
        XmlDocument document;
        document.ParseText(text.data(), static_cast<unsigned>(text.size()));
        Show* show = new Show(&plugins);
        state.ResumeTiming();

        benchmark::DoNotOptimize(show->Read(document));

        state.PauseTiming();
        if (show->layers.GetNumEffects() != EffectCount)
            state.SkipWithError("the generated script did not read completely");
        delete show;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["effects"] = EffectCount;
}
BENCHMARK(ScriptReaderReadOnly)->Apply(Kestrivane::Bench::SteadyRowSettings);

void ScriptReaderParseAndRead(benchmark::State& state)
{
    const std::string& text = Script();
    TestPluginState plugins;
    for (auto _ : state) {
        XmlDocument document;
        document.ParseText(text.data(), static_cast<unsigned>(text.size()));
        Show show(&plugins);
        benchmark::DoNotOptimize(show.Read(document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["effects"] = EffectCount;
}
BENCHMARK(ScriptReaderParseAndRead)->Apply(Kestrivane::Bench::SteadyRowSettings);

// [cold rows] -----------------------------------------------------------------------------------

// The child side. Arguments: the script's file and what is timed: "parse" (TinyXML alone),
// "read" (the reader after an untimed parse) or "parse-read" (both, as a show is read).
const Kestrivane::Bench::ColdCase ScriptCold("script", [](const Kestrivane::Bench::ColdArgs& args, Kestrivane::Bench::ColdTimer& timer) {
    std::vector<unsigned char> text;
    if (args.size() < 2 || !Kestrivane::Bench::ReadColdInput(args[0], &text))
        return false;
    const std::string& what = args[1];
    TestPluginState plugins;
    const auto parse = [&](XmlDocument& document) {
        return document.ParseText(reinterpret_cast<const char*>(text.data()), static_cast<unsigned>(text.size()));
    };
    XmlDocument document;
    if (what == "read" && !parse(document))
        return false;
    Show show(&plugins);
    timer.Start();
    bool ok = what == "read" || parse(document);
    if (what != "parse")
        ok = ok && show.Read(document);
    timer.Stop();
    return ok && (what == "parse" || show.layers.GetNumEffects() == EffectCount);
});

// The parent side: the script is written once into a fresh temporary folder of the run.
void RunScriptCold(benchmark::State& state, const char* what)
{
    static TempFolder folder;
    static const bool written = [] {
        folder.Write("show.script", Script());
        return true;
    }();
    (void)written;
    Kestrivane::Bench::RunColdRow(state, "script", {folder.Path("show.script"), what});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Script().size()));
    state.counters["effects"] = EffectCount;
}

void TinyXmlParseCold(benchmark::State& state)
{
    RunScriptCold(state, "parse");
}
BENCHMARK(TinyXmlParseCold)->Apply(Kestrivane::Bench::ColdRowSettings);

void ScriptReaderReadOnlyCold(benchmark::State& state)
{
    RunScriptCold(state, "read");
}
BENCHMARK(ScriptReaderReadOnlyCold)->Apply(Kestrivane::Bench::ColdRowSettings);

void ScriptReaderParseAndReadCold(benchmark::State& state)
{
    RunScriptCold(state, "parse-read");
}
BENCHMARK(ScriptReaderParseAndReadCold)->Apply(Kestrivane::Bench::ColdRowSettings);

} // namespace
