// Importing objects and scenes into engine geometry on the OpenGL device, in triangles per
// second: the largest LWO2 object of the assimp test models and a generated 200,000-triangle
// LWO2 object, each read and converted by Lwo (every layer) next to assimp's import of the same
// file with triangulation as its only post-processing, and the conversion alone (file already
// read); beside them a generated 100,000-vertex Q3D scene, opened and converted.
//
// Files are read from a fresh temporary folder (the generated ones) or in place (the test
// model); both importers read them from the file system in every iteration.
//
// Two kinds of rows, both under the heap settings the player makes at its start (bench/BenchMain.cpp:
// large freed blocks stay in the process). The steady-state rows repeat the load in one process,
// after a warm-up. The cold rows ("Cold" in the name) run every
// iteration in a fresh process and time the n-th load there (n = 1: the first load a player
// meets), with the pages the load touched first and the process's peak memory as counters;
// assimp's import of the same file runs the same way beside them.
#include "bench/ColdRun.h"
#include "bench/scene/GeneratedQ3dScene.h"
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr unsigned Q3dVertices = 100000;
constexpr unsigned Q3dFragments = 50;

struct Fixture {
    Core::RenderDevice device;
    std::filesystem::path folder;
    std::string generatedObject;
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
    return which == 0 ? LargestObject : f.generatedObject.c_str();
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
    state.SetLabel(state.range(0) == 0 ? "UglyVertexColors.lwo" : "generated 200,000 triangles");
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
BENCHMARK(BM_LwoImport)->Arg(0)->Arg(1)->Apply(Bench::SteadyRowSettings);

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
BENCHMARK(BM_LwoConvert)->Arg(0)->Arg(1)->Apply(Bench::SteadyRowSettings);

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
BENCHMARK(BM_AssimpImport)->Arg(0)->Arg(1)->Apply(Bench::SteadyRowSettings);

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

// The child side: a fresh process opens the device (untimed), loads the file n - 1 times
// untimed and times the n-th load. Arguments: path, n.
bool OpenChildDevice(Core::RenderDevice& device)
{
    Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
    Core::RenderMode mode;
    mode.Width = 64;
    mode.Height = 64;
    return device.Open(mode, "Scene import benchmark", nullptr);
}

int LoadNumber(const Bench::ColdArgs& args) { return args.size() >= 2 ? std::max(1, std::atoi(args[1].c_str())) : 1; }

bool LwoLoadOnce(const char* path)
{
    Lwo object;
    return object.Open(path) && ConvertAllLayers(object) > 0;
}

const Bench::ColdCase LwoCold("lwo-import", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    Core::RenderDevice device;
    if (args.empty() || !OpenChildDevice(device))
        return false;
    bool ok = true;
    for (int i = 1; i < LoadNumber(args) && ok; ++i)
        ok = LwoLoadOnce(args[0].c_str());
    timer.Start();
    ok = ok && LwoLoadOnce(args[0].c_str());
    timer.Stop();
    Core::TextureManager::ReleaseAllTextures();
    device.Close();
    return ok;
});

bool AssimpLoadOnce(const char* path)
{
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    return scene != nullptr && scene->mNumMeshes > 0;
}

const Bench::ColdCase AssimpCold("assimp-import", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    if (args.empty())
        return false;
    bool ok = true;
    for (int i = 1; i < LoadNumber(args) && ok; ++i)
        ok = AssimpLoadOnce(args[0].c_str());
    timer.Start();
    ok = ok && AssimpLoadOnce(args[0].c_str());
    timer.Stop();
    return ok;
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
    Core::RenderDevice device;
    if (args.empty() || !OpenChildDevice(device))
        return false;
    bool ok = true;
    for (int i = 1; i < LoadNumber(args) && ok; ++i)
        ok = Q3dLoadOnce(args[0].c_str());
    timer.Start();
    ok = ok && Q3dLoadOnce(args[0].c_str());
    timer.Stop();
    Core::TextureManager::ReleaseAllTextures();
    device.Close();
    return ok;
});

// The parent side: Arg(0) the object (as the rows above), Arg(1) which load of the process is
// timed.
void BM_LwoImportCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "lwo-import", {ObjectPath(int(state.range(0))), std::to_string(state.range(1))});
    NameRun(state);
}
BENCHMARK(BM_LwoImportCold)->Apply(Bench::ColdRowSettings)->ArgsProduct({{0, 1}, {1, 2, 3}});

void BM_AssimpImportCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "assimp-import", {ObjectPath(int(state.range(0))), std::to_string(state.range(1))});
    NameRun(state);
}
BENCHMARK(BM_AssimpImportCold)->Apply(Bench::ColdRowSettings)->ArgsProduct({{0, 1}, {1, 2, 3}});

void BM_Q3dImportCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "q3d-import", {Shared().q3dScene, "1"});
    state.counters["vertices"] = Q3dVertices;
    state.SetLabel("generated 100,000 vertices");
}
BENCHMARK(BM_Q3dImportCold)->Apply(Bench::ColdRowSettings);

} // namespace
