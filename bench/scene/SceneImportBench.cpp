// Importing objects and scenes into engine geometry on the OpenGL device, in triangles per
// second: the largest LWO2 object of the assimp test models and a generated 200,000-triangle
// LWO2 object, each read and converted by Lwo (every layer) next to assimp's import of the same
// file with triangulation as its only post-processing, and the conversion alone (file already
// read); beside them a generated 100,000-vertex Q3D scene, opened and converted.
//
// Files are read from a fresh temporary folder (the generated ones) or in place (the test
// model); both importers read them from the file system in every iteration.
//
// Concave polygons: a generated object of 20,000 twelve-corner crescents (200,000 triangles),
// which the conversion cuts by ear clipping, beside assimp's import with its triangulation.
//
// Two kinds of rows, both under the heap settings the player makes at its start (bench/BenchMain.cpp:
// large freed blocks stay in the process). The steady-state rows repeat the load in one process,
// after a warm-up. The cold rows ("Cold" in the name) run every
// iteration in a fresh process and time the n-th load there (n = 1: the first load a player
// meets), with the pages the load touched first and the process's peak memory as counters;
// assimp's import of the same file runs the same way beside them.
#include "bench/ColdRun.h"
#include "bench/scene/GeneratedQ3dScene.h"
#include "core/application/Application.h"
#include "core/base/XmlDocument.h"
#include "core/device/RenderDevice.h"
#include "core/device/TextureManager.h"
#include "scene/Geom.h"
#include "scene/Scene.h"
#include "scene/importers/Lwo.h"
#include "scene/importers/Q3dImport.h"
#include "tests/scene/importers/LwoFixture.h"
#include "tests/scene/importers/Q3dWriter.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>


using namespace Kestrivane;
using namespace Kestrivane::Vaskelorn;

namespace {

const char* const LargestObject = "/usr/share/assimp/models/LWO/LWO2/UglyVertexColors.lwo";

// 500 x 200 quads (200,000 triangles) on a grid of 501 x 201 points, rows alternating between
// two surfaces, with a TXUV map over the grid that the first surface's colour image projects
// (its clip names no file, so no texture is loaded) and an RGB map of a colour per point.
constexpr unsigned GridColumns = 500, GridRows = 200;
constexpr unsigned GeneratedTriangles = GridColumns * GridRows * 2;

std::string GeneratedObject()
{
    using namespace LwoFixture;
    std::string points, uvs, colours;
    for (unsigned y = 0; y <= GridRows; ++y)
        for (unsigned x = 0; x <= GridColumns; ++x) {
            const unsigned index = y * (GridColumns + 1) + x;
            points += F4s(float(x) * 0.1f, float((x * 7 + y * 3) % 11) * 0.01f, float(y) * 0.1f);
            uvs += VX(index) + F4(float(x) / GridColumns) + F4(float(y) / GridRows);
            colours += VX(index) + F4s(float(x % 2), float(y % 2), 0.5f);
        }
    std::string polygons = Id("FACE"), tags = Id("SURF");
    unsigned polygon = 0;
    for (unsigned y = 0; y < GridRows; ++y)
        for (unsigned x = 0; x < GridColumns; ++x, ++polygon) {
            const unsigned a = y * (GridColumns + 1) + x, b = a + 1, c = b + GridColumns + 1, d = c - 1;
            polygons += U2(4) + VX(a) + VX(d) + VX(c) + VX(b);
            tags += VX(polygon) + VX(y % 2);
        }
    const std::string header = S0("\x80") + Sub("CHAN", Id("COLR")) + Sub("OPAC", U2(0) + F4(1.0f) + VX(0)) +
                               Sub("ENAB", U2(1));
    const std::string tmap = Sub("TMAP", Sub("CNTR", F4s(0, 0, 0) + VX(0)) + Sub("SIZE", F4s(1, 1, 1) + VX(0)));
    const std::string block = Sub("BLOK", Id("IMAP") + U2(unsigned(header.size())) + header + tmap +
                                              Sub("PROJ", U2(5)) + Sub("IMAG", VX(7)) + Sub("VMAP", S0("Grid")));
    const std::string textured = Chunk("SURF", S0("Textured") + S0("") + Sub("COLR", F4s(1, 1, 1) + VX(0)) +
                                                   Sub("DIFF", F4(0.8f) + VX(0)) + block);
    const std::string plain = Chunk("SURF", S0("Plain") + S0("") + Sub("COLR", F4s(0.5f, 0.6f, 0.7f) + VX(0)) +
                                                Sub("DIFF", F4(0.8f) + VX(0)));
    return Form(Tags({"Textured", "Plain"}) + Chunk("LAYR", U2(0) + U2(0) + F4s(0, 0, 0) + S0("Grid")) +
                Chunk("PNTS", points) + Chunk("VMAP", Id("TXUV") + U2(2) + S0("Grid") + uvs) +
                Chunk("VMAP", Id("RGB ") + U2(3) + S0("Shade") + colours) + Chunk("POLS", polygons) +
                Chunk("PTAG", tags) + textured + plain);
}

// 200 x 100 crescents of twelve corners each, points of their own: an outer arc of seven
// points and an inner arc of five bulging the same way, so every polygon is concave and ear
// clipping gives its ten triangles.
constexpr unsigned CrescentColumns = 200, CrescentRows = 100, CrescentCorners = 12;

std::string ConcaveObject()
{
    using namespace LwoFixture;
    std::string points, polygons = Id("FACE"), tags = Id("SURF");
    unsigned index = 0, polygon = 0;
    for (unsigned y = 0; y < CrescentRows; ++y)
        for (unsigned x = 0; x < CrescentColumns; ++x, ++polygon) {
            polygons += U2(CrescentCorners);
            for (unsigned c = 0; c < CrescentCorners; ++c) {
                const bool outer = c < 7;
                const float a = 3.14159265f * (outer ? float(c) / 6.0f : float(11 - c) / 6.0f);
                const float rx = outer ? 0.4f : 0.3f, ry = outer ? 0.4f : 0.2f;
                points += F4s(float(x) + rx * std::cos(a), float((x + y) % 5) * 0.01f, float(y) + ry * std::sin(a));
                polygons += VX(index++);
            }
            tags += VX(polygon) + VX(0);
        }
    const std::string surface = Chunk("SURF", S0("Crescent") + S0("") + Sub("COLR", F4s(0.9f, 0.8f, 0.3f) + VX(0)) +
                                                  Sub("DIFF", F4(0.8f) + VX(0)));
    return Form(Tags({"Crescent"}) + Chunk("LAYR", U2(0) + U2(0) + F4s(0, 0, 0) + S0("Crescents")) +
                Chunk("PNTS", points) + Chunk("POLS", polygons) + Chunk("PTAG", tags) + surface);
}

constexpr unsigned Q3dVertices = 100000;
constexpr unsigned Q3dFragments = 50;

struct Fixture {
    Core::RenderDevice device;
    std::filesystem::path folder;
    std::string generatedObject;
    std::string concaveObject;
    std::string q3dScene;
    unsigned q3dTriangles = 0;

    bool Open()
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        if (!device.Open(mode, "Scene import benchmark", nullptr))
            return false;
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-importbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        folder = pattern;

        generatedObject = (folder / "grid.lwo").string();
        const std::string object = GeneratedObject();
        std::ofstream(generatedObject, std::ios::binary).write(object.data(), std::streamsize(object.size()));
        concaveObject = (folder / "crescents.lwo").string();
        const std::string concave = ConcaveObject();
        std::ofstream(concaveObject, std::ios::binary).write(concave.data(), std::streamsize(concave.size()));

        const Q3D::SceneData data = Bench::GeneratedQ3dScene(Q3dVertices, Q3dFragments);
        for (const Q3D::Fragment& fragment : data.geoms[0].fragments)
            q3dTriangles += fragment.primitiveCount;
        q3dScene = (folder / "large.q3d").string();
        const std::vector<unsigned char> file = Q3dFixture::Pack(Q3dFixture::Content(data));
        std::ofstream(q3dScene, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return true;
    }
    ~Fixture()
    {
        Core::TextureManager::ReleaseAllTextures();
        device.Close();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    static bool ok = fixture.Open();
    if (!ok)
        std::abort();
    return fixture;
}

// The device is open and the generated files are written before any case runs.
const char* ObjectPath(int which)
{
    Fixture& f = Shared();
    return which == 0 ? LargestObject : which == 1 ? f.generatedObject.c_str() : f.concaveObject.c_str();
}

// Every layer of the object into a geometry of a new scene; the triangles made, or 0 when a
// layer did not convert.
unsigned ConvertAllLayers(Lwo& object)
{
    Scene scene;
    unsigned triangles = 0;
    for (const Lightwave::st_lwLayerData* layer = object.GetObject()->layers; layer != nullptr; layer = layer->next) {
        Geom* geom = object.Convert(unsigned(layer->number), &scene, unsigned(-1), 1, unsigned(-1), false, false);
        if (geom == nullptr)
            return 0;
        triangles += geom->GetFaceCount();
        geom->Release();
    }
    return triangles;
}

void NameRun(benchmark::State& state)
{
    const int64_t which = state.range(0);
    state.SetLabel(which == 0   ? "UglyVertexColors.lwo"
                   : which == 1 ? "generated 200,000 triangles"
                                : "generated 200,000 triangles, concave");
}

// Reading and converting the file, as a scene load does.
void BM_LwoImport(benchmark::State& state)
{
    const char* path = ObjectPath(int(state.range(0)));
    unsigned triangles = 0;
    for (auto _ : state) {
        Lwo object;
        if (!object.Open(path)) {
            state.SkipWithError("the object did not open");
            return;
        }
        triangles = ConvertAllLayers(object);
        if (triangles == 0) {
            state.SkipWithError("a layer did not convert");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["triangles"] = triangles;
    NameRun(state);
}
BENCHMARK(BM_LwoImport)->Arg(0)->Arg(1)->Arg(2)->Apply(Bench::SteadyRowSettings);

// The conversion alone: the object read once before the loop.
void BM_LwoConvert(benchmark::State& state)
{
    Lwo object;
    if (!object.Open(ObjectPath(int(state.range(0))))) {
        state.SkipWithError("the object did not open");
        return;
    }
    unsigned triangles = 0;
    for (auto _ : state) {
        triangles = ConvertAllLayers(object);
        if (triangles == 0) {
            state.SkipWithError("a layer did not convert");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["triangles"] = triangles;
    NameRun(state);
}
BENCHMARK(BM_LwoConvert)->Arg(0)->Arg(1)->Arg(2)->Apply(Bench::SteadyRowSettings);

// assimp's import of the same file, triangulation only.
void BM_AssimpImport(benchmark::State& state)
{
    const char* path = ObjectPath(int(state.range(0)));
    unsigned triangles = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
        if (scene == nullptr) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        triangles = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            triangles += scene->mMeshes[m]->mNumFaces;
        benchmark::DoNotOptimize(scene);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["triangles"] = triangles;
    NameRun(state);
}
BENCHMARK(BM_AssimpImport)->Arg(0)->Arg(1)->Arg(2)->Apply(Bench::SteadyRowSettings);

// The generated Q3D scene opened and converted.
void BM_Q3dImport(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        Q3DImport importer;
        if (!importer.Open(f.q3dScene.c_str())) {
            state.SkipWithError("the scene did not open");
            return;
        }
        std::unique_ptr<Scene> scene(importer.Convert(unsigned(-1), 1, unsigned(-1), false, false, 9999.0f));
        if (!scene || scene->GetMeshCount() != 1) {
            state.SkipWithError("the scene did not convert");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * f.q3dTriangles);
    state.counters["triangles"] = f.q3dTriangles;
    state.counters["vertices"] = Q3dVertices;
    state.SetLabel("generated 100,000 vertices");
}
BENCHMARK(BM_Q3dImport)->Apply(Bench::SteadyRowSettings);

// [cold rows] -----------------------------------------------------------------------------------

// The child side: a fresh process opens the device (untimed) where the load needs one, loads
// the file n - 1 times untimed and times the n-th load. Arguments: path, n.
bool OpenChildDevice(Core::RenderDevice& device)
{
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    Core::RenderMode mode;
    mode.Width = 64;
    mode.Height = 64;
    return device.Open(mode, "Scene import benchmark", nullptr);
}

// Loads args[0] args[1] - 1 times untimed, then times the next load; with a device open for the
// loads that need one.
bool TimeNthLoad(const Bench::ColdArgs& args, Bench::ColdTimer& timer, bool (*load)(const char* path), bool needsDevice)
{
    Core::RenderDevice device;
    if (args.empty() || (needsDevice && !OpenChildDevice(device)))
        return false;
    const int n = args.size() >= 2 ? std::max(1, std::atoi(args[1].c_str())) : 1;
    bool ok = true;
    for (int i = 1; i < n && ok; ++i)
        ok = load(args[0].c_str());
    timer.Start();
    ok = ok && load(args[0].c_str());
    timer.Stop();
    if (needsDevice) {
        Core::TextureManager::ReleaseAllTextures();
        device.Close();
    }
    return ok;
}

bool LwoLoadOnce(const char* path)
{
    Lwo object;
    return object.Open(path) && ConvertAllLayers(object) > 0;
}

const Bench::ColdCase LwoCold("lwo-import", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    return TimeNthLoad(args, timer, LwoLoadOnce, true);
});

bool AssimpLoadOnce(const char* path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    return scene != nullptr && scene->mNumMeshes > 0;
}

const Bench::ColdCase AssimpCold("assimp-import", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    return TimeNthLoad(args, timer, AssimpLoadOnce, false);
});

bool Q3dLoadOnce(const char* path)
{
    Q3DImport importer;
    if (!importer.Open(path))
        return false;
    std::unique_ptr<Scene> scene(importer.Convert(unsigned(-1), 1, unsigned(-1), false, false, 9999.0f));
    return scene && scene->GetMeshCount() == 1;
}

const Bench::ColdCase Q3dCold("q3d-import", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    return TimeNthLoad(args, timer, Q3dLoadOnce, true);
});

// The parent side: Arg(0) the object (as the rows above), Arg(1) which load of the process is
// timed.
void BM_LwoImportCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "lwo-import", {ObjectPath(int(state.range(0))), std::to_string(state.range(1))});
    NameRun(state);
}
BENCHMARK(BM_LwoImportCold)->Apply(Bench::ColdRowSettings)->ArgsProduct({{0, 1}, {1, 2, 3}})->Args({2, 1});

void BM_AssimpImportCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "assimp-import", {ObjectPath(int(state.range(0))), std::to_string(state.range(1))});
    NameRun(state);
}
BENCHMARK(BM_AssimpImportCold)->Apply(Bench::ColdRowSettings)->ArgsProduct({{0, 1}, {1, 2, 3}})->Args({2, 1});

// Arg(0): which load of the process is timed.
void BM_Q3dImportCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "q3d-import", {Shared().q3dScene, std::to_string(state.range(0))});
    state.counters["vertices"] = Q3dVertices;
    state.SetLabel("generated 100,000 vertices");
}
BENCHMARK(BM_Q3dImportCold)->Apply(Bench::ColdRowSettings)->DenseRange(1, 3);

// The player's time to its first frame, with and without the generated object: a show of one
// layer that clears the screen and, with the object, draws a LightWave scene holding it
// (brel.renderscene over brel.loadscene); timed from the start of Application::Init (plug-in
// libraries, resources, the object's load) to the end of the first frame, in a fresh process.
// Arguments: the folder of the show's files (the script and the scene beside the object).
std::string FirstFrameScript(bool withObject)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<KestrivaneDoc>\n <Settings/>\n <Resources>\n";
    if (withObject)
        s += "  <Resource pluginid=\"brel.loadscene\" id=\"1\">\n"
             "   <Property name=\"filename\" value=\"grid.lws\"/>\n  </Resource>\n";
    s += " </Resources>\n <Layers>\n  <Layer name=\"Show\" start=\"0\" end=\"10\">\n"
         "   <Effect pluginid=\"brel.clearscreen\" start=\"0\" end=\"10\">\n"
         "    <Property name=\"color\" value=\"0,0,0,1\"/>\n   </Effect>\n";
    if (withObject)
        s += "   <Effect pluginid=\"brel.renderscene\" start=\"0\" end=\"10\">\n"
             "    <Property name=\"scene\" value=\"1\"/>\n   </Effect>\n";
    s += "  </Layer>\n </Layers>\n</KestrivaneDoc>\n";
    return s;
}

// A LightWave scene of the object alone, seen from a camera 5 units back.
std::string FirstFrameScene()
{
    std::string s = "LWSC\n3\n\nFirstFrame 1\nLastFrame 60\nFrameStep 1\nFramesPerSecond 30\n\n"
                    "LoadObjectLayer 1 grid.lwo\nShowObject 7 -1\n\nAmbientColor 1 1 1\nAmbientIntensity 1\n\n"
                    "AddCamera\nCameraName Camera\nShowCamera 1 7\nCameraMotion\nNumChannels 6\n";
    for (int channel = 0; channel < 6; ++channel)
        s += "Channel " + std::to_string(channel) + "\n{ Envelope\n  1\n  Key " + (channel == 2 ? "-5" : "0") +
             ".000000 0.000000 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    return s + "\nFrameSize 64 64\n";
}

class FirstFrameApplication : public Core::Application {
public:
    bool ParseSettings() override
    {
        GetSettings()->FindProperty("Resolution")->SetValues("64,64");
        GetSettings()->FindProperty("UseSetupDialog")->SetValues("0");
        GetSettings()->FindProperty("usesound")->SetValues("0");
        return true;
    }
};

const Bench::ColdCase FirstFrameCold("first-frame", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    if (args.size() < 2)
        return false;
    // The plug-in libraries are found in the working folder, as the player finds them beside
    // itself; the show's files are named by absolute paths.
    std::error_code error;
    std::filesystem::current_path(KESTRIVANE_OUTPUT_DIR, error);
    std::ifstream in(args[0] + "/" + args[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string relative = "grid.lws";
    if (const size_t at = text.find(relative); at != std::string::npos)
        text.replace(at, relative.size(), args[0] + "/" + relative);
    Core::XmlDocument document;
    if (text.empty() || !document.ParseText(text.data(), unsigned(text.size())))
        return false;
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    auto* application = new FirstFrameApplication;
    timer.Start();
    bool ok = application->Init(document, nullptr);
    if (ok)
        application->Render(1.0f / 30.0f, 1.0f / 30.0f);
    timer.Stop();
    delete application;
    return ok;
});

// Arg: 0 without the object, 1 with it.
void BM_FirstFrameCold(benchmark::State& state)
{
    Fixture& f = Shared();
    const bool withObject = state.range(0) != 0;
    const std::string script = withObject ? "with.script" : "without.script";
    std::ofstream(f.folder / script, std::ios::binary) << FirstFrameScript(withObject);
    std::ofstream(f.folder / "grid.lws", std::ios::binary) << FirstFrameScene();
    Bench::RunColdRow(state, "first-frame", {f.folder.string(), script});
    state.SetLabel(withObject ? "a show with the generated 200,000 triangles" : "the same show without them");
}
BENCHMARK(BM_FirstFrameCold)->Apply(Bench::ColdRowSettings)->Arg(0)->Arg(1);

} // namespace
