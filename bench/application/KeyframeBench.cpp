// Keyframe::Eval on curves of 10, 1,000 and 100,000 keys at random times within the keys: the
// cost per evaluation must grow with the logarithm of the key count, not with the count.
#include "core/base/Keyframe.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Kestrivane::Core;

namespace {

void KeyframeEval(benchmark::State& state)
{
    const int keyCount = static_cast<int>(state.range(0));
    const Interpolation shape = static_cast<Interpolation>(state.range(1));
    Keyframe curve;
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> values(-10, 10);
    for (int i = 0; i < keyCount; ++i) {
        KeyframeKey* key = curve.CreateKey();
        key->SetTime(i * 0.5f);
        key->SetChannel(values(random));
        key->SetInterpolation(shape);
        curve.AddKey(key);
    }
    std::uniform_real_distribution<float> times(0, (keyCount - 1) * 0.5f);
    std::vector<float> samples(4096);
    for (float& t : samples)
        t = times(random);
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve.Eval(samples[at]));
        at = (at + 1) & 4095;
    }
}
BENCHMARK(KeyframeEval)
    ->ArgNames({"keys", "shape"})
    ->ArgsProduct({{10, 1000, 100000}, {Interpolation_Tcb, Interpolation_Linear, Interpolation_Bezier2}});

} // namespace

namespace {

// The engine's own use: frame after frame at ascending times through a curve of many keys.
void KeyframeEvalAscending(benchmark::State& state)
{
    const int keyCount = static_cast<int>(state.range(0));
    Keyframe curve;
    for (int i = 0; i < keyCount; ++i) {
        KeyframeKey* key = curve.CreateKey();
        key->SetTime(i * 0.5f);
        key->SetChannel(static_cast<float>(i % 7));
        curve.AddKey(key);
    }
    const float end = (keyCount - 1) * 0.5f;
    float t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve.Eval(t));
        t += 0.016f;
        if (t > end)
            t = 0;
    }
}
BENCHMARK(KeyframeEvalAscending)->ArgName("keys")->Arg(10)->Arg(1000)->Arg(100000);

} // namespace
