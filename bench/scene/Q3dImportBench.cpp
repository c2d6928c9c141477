// Q3D import of a generated 100,000-vertex scene (one geometry of 50 fragments, each with its
// generated shader) on the OpenGL device: reading the file's records, and converting them into a
// scene (geometry creation, vertex and index copy, checks, tangents, shaders), each in vertices
// per second; beside them the floor of the conversion: a Geom of the same format created and
// filled by one memcpy of ready vertices and indices. The read also has a cold row: the first read
// of a fresh process (bench/ColdRun.h).
#include "core/device/RenderDevice.h"
#include "scene/Geom.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/importers/Q3dImport.h"
#include "bench/scene/GeneratedQ3dScene.h"
#include "tests/scene/importers/Q3dWriter.h"

#include "bench/ColdRun.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Kestrivane;
using namespace Kestrivane::Vaskelorn;

namespace {

constexpr unsigned VertexCount = 100000;
constexpr unsigned FragmentCount = 50;

struct Fixture {
    Core::RenderDevice device;
    std::filesystem::path folder;
    std::string path;
    Q3D::SceneData data;

    bool Open()
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        if (!device.Open(mode, "Q3D import benchmark", nullptr))
            return false;
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-q3dbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        folder = pattern;
        data = Bench::GeneratedQ3dScene(VertexCount, FragmentCount);
        path = (folder / "large.q3d").string();
        const std::vector<unsigned char> file = Q3dFixture::Pack(Q3dFixture::Content(data));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
        return true;
    }
    ~Fixture()
    {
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

void BM_Q3dRead(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        Q3D::SceneData data;
        if (!data.Read(f.path.c_str()))
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(data.geoms.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
}
BENCHMARK(BM_Q3dRead)->Apply(Bench::SteadyRowSettings);

void BM_Q3dConvert(benchmark::State& state)
{
    Fixture& f = Shared();
    Q3DImport importer;
    if (!importer.Open(f.path.c_str())) {
        state.SkipWithError("the file did not open");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<Scene> scene(importer.Convert(unsigned(-1), 1, unsigned(-1), true, false, 9999.0f));
        if (!scene || scene->GetMeshCount() != 1 || !scene->GetMesh(0)->GetGeom())
            state.SkipWithError("no geometry converted");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
}
BENCHMARK(BM_Q3dConvert)->Apply(Bench::SteadyRowSettings);

// The floor: a Geom of the converted format filled from ready buffers, no checks, no shaders.
void BM_GeomFillFloor(benchmark::State& state)
{
    Fixture& f = Shared();
    const Q3D::Geom& record = f.data.geoms[0];
    const unsigned fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    std::vector<unsigned char> vertices(size_t(VertexCount) * 36);
    std::vector<uint32_t> indices(record.indices.begin(), record.indices.end());
    const unsigned faces = unsigned(indices.size() / 3);
    for (auto _ : state) {
        Geom* geom = new Geom;
        void* data = nullptr;
        if (!geom->Create(VertexCount, faces, FragmentCount, fvf, D3DXMESH_MANAGED | D3DXMESH_32BIT) ||
            !geom->LockVertexBuffer(0, &data)) {
            state.SkipWithError("no mesh");
            geom->Release();
            return;
        }
        std::memcpy(data, vertices.data(), vertices.size());
        geom->UnlockVertexBuffer();
        geom->LockIndexBuffer(0, &data);
        std::memcpy(data, indices.data(), indices.size() * 4);
        geom->UnlockIndexBuffer();
        geom->UpdateBoundingVolume();
        geom->Release();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
}
BENCHMARK(BM_GeomFillFloor)->Apply(Bench::SteadyRowSettings);

// The file's records read as the first read of a fresh process (path as the argument).
const Bench::ColdCase ReadCold("q3d-read", [](const Bench::ColdArgs& args, Bench::ColdTimer& timer) {
    if (args.empty())
        return false;
    Q3D::SceneData data;
    timer.Start();
    const bool ok = data.Read(args[0].c_str());
    timer.Stop();
    return ok;
});

void BM_Q3dReadCold(benchmark::State& state)
{
    Bench::RunColdRow(state, "q3d-read", {Shared().path});
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
}
BENCHMARK(BM_Q3dReadCold)->Apply(Bench::ColdRowSettings);

} // namespace
