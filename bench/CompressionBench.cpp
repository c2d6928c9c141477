// Compressed blocks against raw zlib on the same buffers: 1 MB and 16 MB of text-like and of
// random data.
#include "core/base/Compression.h"
#include "core/base/Stream.h"

#include "bench/ColdRun.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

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

} // namespace

BENCHMARK(EngineCompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(ZlibCompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(EngineDecompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
BENCHMARK(ZlibDecompress)->Apply(Sizes)->Apply(Kestrivane::Bench::SteadyRowSettings);
