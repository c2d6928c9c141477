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
// The first import in a fresh process is a figure of its own: the program runs itself once per
// iteration to import the file a single time (the device opened first, outside the timing) and
// reports that time. Every other case warms up for half a second and then times at least a
// second, so that a 200,000-triangle row is not one cold iteration.
//
// Vertex and index buffers of a few hundred kilobytes and up sit near glibc's mmap threshold,
// which moves with the blocks freed before: after the 200,000-triangle cases the small object
// converted three times faster than before them, its buffers no longer fresh zero pages from
// the kernel. The benchmark fixes the threshold (and the trim threshold above it) before the
// first case, so that every case, ours and assimp's alike, allocates from the same heap
// whatever ran before it. Left to glibc, the page faults of fresh blocks dominate on these
// machines: the generated object imported in about 1.1 s instead of 0.28 s, assimp's import
// of it in 0.27 s instead of 0.04 s, the Q3D scene in 0.3 s instead of 0.03 s.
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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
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
BENCHMARK(BM_LwoImport)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0);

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
BENCHMARK(BM_LwoConvert)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0);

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
BENCHMARK(BM_AssimpImport)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0);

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
BENCHMARK(BM_Q3dImport)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0);

// ---- The first import in a fresh process ----

// Run as "<program> --first-import lwo|assimp <file>": one import, its time in milliseconds on
// standard output. Our import needs the device, opened before the clock starts.
int FirstImport(const char* importer, const char* path)
{
    const bool ours = std::strcmp(importer, "lwo") == 0;
    Core::RenderDevice device;
    if (ours) {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        if (!device.Open(mode, "Scene import benchmark", nullptr))
            return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    unsigned triangles = 0;
    if (ours) {
        Lwo object;
        if (object.Open(path))
            triangles = ConvertAllLayers(object);
    } else {
        Assimp::Importer reader;
        if (const aiScene* scene = reader.ReadFile(path, aiProcess_Triangulate))
            for (unsigned m = 0; m < scene->mNumMeshes; ++m)
                triangles += scene->mMeshes[m]->mNumFaces;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Core::TextureManager::ReleaseAllTextures();
    if (ours)
        device.Close();
    if (triangles == 0)
        return 1;
    std::printf("%.6f %u\n", ms, triangles);
    return 0;
}

// Runs this program as a first import and reads the time it reports; false when it failed.
bool RunFirstImport(const char* importer, const char* path, double& ms, unsigned& triangles)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /* O_WRONLY */, 0);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char flag[] = "--first-import";
    std::string kind = importer, file = path;
    char* argv[] = {self.data(), flag, kind.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text.c_str(), "%lf %u", &ms, &triangles) == 2;
}

// Each iteration is the one import of a fresh process: the cost a show pays at start-up.
void FirstImportInFreshProcess(benchmark::State& state, const char* importer)
{
    const char* path = ObjectPath(int(state.range(0)));
    unsigned triangles = 0;
    for (auto _ : state) {
        double ms = 0;
        if (!RunFirstImport(importer, path, ms, triangles)) {
            state.SkipWithError("the import process failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * triangles);
    state.counters["triangles"] = triangles;
    NameRun(state);
}
void BM_LwoImportFirstInFreshProcess(benchmark::State& state) { FirstImportInFreshProcess(state, "lwo"); }
void BM_AssimpImportFirstInFreshProcess(benchmark::State& state) { FirstImportInFreshProcess(state, "assimp"); }
BENCHMARK(BM_LwoImportFirstInFreshProcess)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpImportFirstInFreshProcess)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--first-import") == 0)
        return FirstImport(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
