// Compressed blocks against raw zlib on the same buffers: 1 MB and 16 MB of text-like and of
// random data. The 16 MB rows also have cold rows ("Cold" in the name): the first compression or
// decompression of a fresh process (bench/ColdRun.h), its output landing on pages the process
// has not touched yet.
#include "core/base/Compression.h"
#include "core/base/Stream.h"

#include "bench/ColdRun.h"

#include "tests/core/base/TempFolder.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace Kestrivane::Core;

namespace {

// kind 0: text-like (words from a small vocabulary), 1: random bytes.
const std::vector<unsigned char>& Data(int kind, size_t size)
{
    static std::vector<unsigned char> cache[2][2];
    auto& data = cache[kind][size > (1u << 20)];
    if (data.size() == size)
        return data;
    data.resize(size);
    std::mt19937 random(1234);
    if (kind == 1) {
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
    } else {
        static const char* words[] = {"<Effect ", "pluginid=\"brel.renderimage\" ", "start=\"", "1.5\" ", "end=\"4\">",
                                      "<Property name=\"Alpha\" value=\"0.5\"/>\n", "<Key time=\"2\" value=\"1\"/>"};
        size_t at = 0;
        while (at < size) {
            const char* w = words[random() % 7];
            for (; *w && at < size; ++w)
                data[at++] = static_cast<unsigned char>(*w);
        }
    }
    return data;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int kind : {0, 1})
        for (int mb : {1, 16})
            b->Args({kind, mb});
}

void EngineCompress(benchmark::State& state)
{
    const auto& data = Data(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) << 20);
    for (auto _ : state) {
        Stream* out = nullptr;
        Compression::Compress(data.data(), static_cast<unsigned>(data.size()), &out);
        delete out;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void ZlibCompress(benchmark::State& state)
{
    const auto& data = Data(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) << 20);
    std::vector<unsigned char> out(compressBound(data.size()));
    for (auto _ : state) {
        uLongf length = out.size();
        compress2(out.data(), &length, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

std::vector<unsigned char> PackedBlock(const std::vector<unsigned char>& data)
{
    Stream* out = nullptr;
    Compression::Compress(data.data(), static_cast<unsigned>(data.size()), &out);
    std::unique_ptr<Stream> owner(out);
    std::vector<unsigned char> block(out->GetSize());
    out->Read(block.data(), static_cast<unsigned>(block.size()));
    return block;
}

void EngineDecompress(benchmark::State& state)
{
    const auto& data = Data(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) << 20);
    const auto block = PackedBlock(data);
    for (auto _ : state) {
        Stream* out = nullptr;
        Compression::Decompress(block.data(), static_cast<unsigned>(block.size()), &out);
        delete out;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void ZlibDecompress(benchmark::State& state)
{
    const auto& data = Data(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) << 20);
    const auto block = PackedBlock(data);
    for (auto _ : state) {
        // Allocate per call as the engine does, so both sides pay for the output buffer.
        std::unique_ptr<unsigned char[]> out(new unsigned char[data.size()]);
        uLongf length = data.size();
        uncompress(out.get(), &length, block.data() + Compression::HeaderSize, block.size() - Compression::HeaderSize);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// [cold rows] -----------------------------------------------------------------------------------

// The child side. Arguments: kind, size in MB and, for a decompression, the file holding the
// packed block (written by the parent, so that packing it leaves no freed pages in the child).
bool ColdCompress(const Kestrivane::Bench::ColdArgs& args, Kestrivane::Bench::ColdTimer& timer, bool engine)
{
    if (args.size() < 2)
        return false;
    const auto& data = Data(std::atoi(args[0].c_str()), size_t(std::atoi(args[1].c_str())) << 20);
    bool ok = false;
    if (engine) {
        Stream* out = nullptr;
        timer.Start();
        ok = Compression::Compress(data.data(), static_cast<unsigned>(data.size()), &out) && out != nullptr;
        timer.Stop();
        delete out;
    } else {
        timer.Start();
        std::unique_ptr<unsigned char[]> out(new unsigned char[compressBound(data.size())]);
        uLongf length = compressBound(data.size());
        ok = compress2(out.get(), &length, data.data(), data.size(), Z_DEFAULT_COMPRESSION) == Z_OK;
        timer.Stop();
    }
    return ok;
}

bool ColdDecompress(const Kestrivane::Bench::ColdArgs& args, Kestrivane::Bench::ColdTimer& timer, bool engine)
{
    std::vector<unsigned char> block;
    if (args.size() < 3 || !Kestrivane::Bench::ReadColdInput(args[2], &block) || block.size() <= Compression::HeaderSize)
        return false;
    const size_t size = size_t(std::atoi(args[1].c_str())) << 20;
    bool ok = false;
    if (engine) {
        Stream* out = nullptr;
        timer.Start();
        ok = Compression::Decompress(block.data(), static_cast<unsigned>(block.size()), &out) && out != nullptr;
        timer.Stop();
        ok = ok && out->GetSize() == size;
        delete out;
    } else {
        timer.Start();
        std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
        uLongf length = size;
        ok = uncompress(out.get(), &length, block.data() + Compression::HeaderSize, block.size() - Compression::HeaderSize) == Z_OK;
        timer.Stop();
        ok = ok && length == size;
    }
    return ok;
}

const Kestrivane::Bench::ColdCase EngineCompressCase("engine-compress", [](const auto& args, auto& timer) { return ColdCompress(args, timer, true); });
const Kestrivane::Bench::ColdCase ZlibCompressCase("zlib-compress", [](const auto& args, auto& timer) { return ColdCompress(args, timer, false); });
const Kestrivane::Bench::ColdCase EngineDecompressCase("engine-decompress", [](const auto& args, auto& timer) { return ColdDecompress(args, timer, true); });
const Kestrivane::Bench::ColdCase ZlibDecompressCase("zlib-decompress", [](const auto& args, auto& timer) { return ColdDecompress(args, timer, false); });

// The parent side: Args(kind, MB) as the steady rows. The packed blocks are written once into a
// fresh temporary folder of the run.
std::string PackedBlockFile(int kind, int mb)
{
    static TempFolder folder;
    const std::string name = "packed-" + std::to_string(kind) + "-" + std::to_string(mb);
    std::ifstream existing(folder.Path(name), std::ios::binary);
    if (!existing) {
        const auto block = PackedBlock(Data(kind, size_t(mb) << 20));
        folder.Write(name, std::string(block.begin(), block.end()));
    }
    return folder.Path(name);
}

void RunCold(benchmark::State& state, const char* name, bool packed)
{
    const int kind = static_cast<int>(state.range(0)), mb = static_cast<int>(state.range(1));
    Kestrivane::Bench::ColdArgs args{std::to_string(kind), std::to_string(mb)};
    if (packed)
        args.push_back(PackedBlockFile(kind, mb));
    Kestrivane::Bench::RunColdRow(state, name, args);
    state.SetBytesProcessed(state.iterations() * (int64_t(mb) << 20));
}

void EngineCompressCold(benchmark::State& state) { RunCold(state, "engine-compress", false); }
void ZlibCompressCold(benchmark::State& state) { RunCold(state, "zlib-compress", false); }
void EngineDecompressCold(benchmark::State& state) { RunCold(state, "engine-decompress", true); }
void ZlibDecompressCold(benchmark::State& state) { RunCold(state, "zlib-decompress", true); }

void LargeSizes(benchmark::internal::Benchmark* b)
{
    for (int kind : {0, 1})
        b->Args({kind, 16});
}

} // namespace

BENCHMARK(EngineCompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(ZlibCompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(EngineDecompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(ZlibDecompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(EngineCompressCold)->Apply(LargeSizes)->Apply(Kestrivane::Bench::ColdRowSettings);
BENCHMARK(ZlibCompressCold)->Apply(LargeSizes)->Apply(Kestrivane::Bench::ColdRowSettings);
BENCHMARK(EngineDecompressCold)->Apply(LargeSizes)->Apply(Kestrivane::Bench::ColdRowSettings);
BENCHMARK(ZlibDecompressCold)->Apply(LargeSizes)->Apply(Kestrivane::Bench::ColdRowSettings);
