// Reading speed in MB/s of file bytes: the LWO2 reader on the largest LightWave test object next
// to assimp's import of the same bytes (post-processing off), and the Q3D reader on a generated
// scene of 100,000 vertices, packed (unpacking included) and unpacked. The packed read also has a
// cold row ("Cold" in the name): the first read of a fresh process (bench/ColdRun.h), from the
// file's bytes already in memory as in the steady row.
#include "scene/importers/Lwo2Reader.h"
#include "scene/importers/Q3dFormat.h"
#include "tests/core/base/TempFolder.h"
#include "tests/scene/importers/Q3dWriter.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include "bench/ColdRun.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace Kestrivane;

namespace {

const char* const LargestObject = "/usr/share/assimp/models/LWO/LWO2/UglyVertexColors.lwo";

std::string ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void BM_Lwo2Reader(benchmark::State& state)
{
    const std::string bytes = ReadAll(LargestObject);
    if (bytes.empty()) {
        state.SkipWithError("assimp-testmodels is not installed");
        return;
    }
    for (auto _ : state) {
        Lightwave::st_lwModel* model = Lightwave::LoadLwObjectFromMemory(bytes.data(), bytes.size(), nullptr, nullptr);
        benchmark::DoNotOptimize(model);
        Lightwave::FreeLwObject(model);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Lwo2Reader);

void BM_Lwo2Assimp(benchmark::State& state)
{
    const std::string bytes = ReadAll(LargestObject);
    if (bytes.empty()) {
        state.SkipWithError("assimp-testmodels is not installed");
        return;
    }
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "lwo");
        benchmark::DoNotOptimize(scene);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Lwo2Assimp);

// One geometry of 100,000 vertices (a strip of triangles) with one fragment.
std::vector<unsigned char> LargeQ3dContent()
{
    Q3D::SceneData s;
    Q3D::Geom geom;
    geom.id = 1;
    geom.vertices.resize(100000);
    for (size_t i = 0; i < geom.vertices.size(); ++i) {
        geom.vertices[i].position[0] = float(i % 1000);
        geom.vertices[i].position[1] = float(i / 1000);
        geom.vertices[i].normal[2] = 1.0f;
        geom.vertices[i].texCoord[0][0] = float(i % 1000) / 1000.0f;
    }
    for (unsigned i = 0; i + 2 < 100000; ++i)
        geom.indices.insert(geom.indices.end(), {i, i + 1, i + 2});
    geom.fragments.push_back({1, 0, 0, 100000, 0, unsigned(geom.indices.size() / 3)});
    s.geoms.push_back(std::move(geom));
    Q3D::Mesh mesh;
    mesh.geomId = 1;
    s.meshes.push_back(mesh);
    return Q3dFixture::Content(s);
}

void BM_Q3dPacked(benchmark::State& state)
{
    const std::vector<unsigned char> file = Q3dFixture::Pack(LargeQ3dContent());
    for (auto _ : state) {
        Q3D::SceneData scene;
        benchmark::DoNotOptimize(scene.ReadBlock(file.data(), file.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_Q3dPacked)->Apply(Kestrivane::Bench::SteadyRowSettings);

// The child side: the packed file's bytes read untimed (argument: its path), the records read
// from them timed.
const Kestrivane::Bench::ColdCase Q3dPackedCold("q3d-packed", [](const Kestrivane::Bench::ColdArgs& args, Kestrivane::Bench::ColdTimer& timer) {
    std::vector<unsigned char> file;
    if (args.empty() || !Kestrivane::Bench::ReadColdInput(args[0], &file))
        return false;
    Q3D::SceneData scene;
    timer.Start();
    const bool ok = scene.ReadBlock(file.data(), file.size());
    timer.Stop();
    return ok && scene.geoms.size() == 1;
});

void BM_Q3dPackedCold(benchmark::State& state)
{
    static TempFolder folder;
    static const size_t fileBytes = [] {
        const std::vector<unsigned char> file = Q3dFixture::Pack(LargeQ3dContent());
        folder.Write("large.q3d", std::string(file.begin(), file.end()));
        return file.size();
    }();
    Kestrivane::Bench::RunColdRow(state, "q3d-packed", {folder.Path("large.q3d")});
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fileBytes));
    state.counters["file_bytes"] = double(fileBytes);
}
BENCHMARK(BM_Q3dPackedCold)->Apply(Kestrivane::Bench::ColdRowSettings);

void BM_Q3dContent(benchmark::State& state)
{
    const std::vector<unsigned char> content = LargeQ3dContent();
    for (auto _ : state) {
        Q3D::SceneData scene;
        benchmark::DoNotOptimize(scene.ReadContent(content.data(), content.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
    state.counters["content_bytes"] = double(content.size());
}
BENCHMARK(BM_Q3dContent)->Apply(Kestrivane::Bench::SteadyRowSettings);

} // namespace
