// One frame of a timeline: 1,000 effects in 10 layers, each with 8 animated channels (a
// keyframed colour of four channels and a position of four channels driven by expressions),
// evaluated and "drawn" (the effects draw nothing: the cost is the engine's own walk, property
// save, evaluation and restore). Reports the time per animated channel.
#include "core/application/Effect.h"
#include "core/application/Layer.h"
#include "core/base/Keyframe.h"

#include <benchmark/benchmark.h>

using namespace Kestrivane::Core;

namespace {

constexpr int LayerCount = 10;
constexpr int EffectsPerLayer = 100;
constexpr int ChannelsPerEffect = 8;

class BenchEffect : public Effect {
public:
    BenchEffect()
    {
        Property* color = AddProperty("color", "1,1,1,1", PropertyType_Float, mColor, "");
        Property* position = AddProperty("position", "0,0,0,1", PropertyType_Float, mPosition, "");
        for (unsigned int channel = 0; channel < 4; ++channel) {
            Keyframe* curve = new Keyframe;
            for (int k = 0; k < 12; ++k) {
                KeyframeKey* key = curve->CreateKey();
                key->SetTime(k * 1.5f);
                key->SetChannel(static_cast<float>((k * 7 + channel) % 5) * 0.25f);
                key->SetInterpolation(k % 2 ? Interpolation_Tcb : Interpolation_Linear);
                curve->AddKey(key);
            }
            curve->SetPostBehavior(KeyframeBehavior_Repeat);
            color->SetKeyframe(channel, curve);
        }
        position->SetExpression(0, "sin(TIME*2)*0.5");
        position->SetExpression(1, "cos(TIME*3)*0.25+CHANNELVALUE");
        position->SetExpression(2, "channel(0)*channel(1)");
        position->SetExpression(3, "abs(sin(TIME))+DELTA");
    }
    void BeginFrame(float time, float delta) override
    {
        benchmark::DoNotOptimize(mColor[0] + mPosition[2]);
        Effect::BeginFrame(time, delta);
    }

    float mColor[4] = {};
    float mPosition[4] = {};
};

void TimelineFrame(benchmark::State& state)
{
    LayerManager layers;
    for (int l = 0; l < LayerCount; ++l) {
        Layer* layer = new Layer;
        layer->GetTimeSegment()->SetStart(0);
        layer->GetTimeSegment()->SetEnd(1000);
        for (int e = 0; e < EffectsPerLayer; ++e) {
            BenchEffect* effect = new BenchEffect;
            effect->GetTimeSegment()->SetStart(0);
            effect->GetTimeSegment()->SetEnd(1000);
            layer->AddEffect(effect);
        }
        layers.AddLayer(layer);
    }
    float time = 0.001f;
    for (auto _ : state) {
        layers.EvalFrame(time, 0.016f);
        layers.RenderFrame(time, 0.016f);
        time += 0.016f;
    }
    // Seconds per animated channel, shown in ns.
    state.counters["per_channel"] = benchmark::Counter(LayerCount * EffectsPerLayer * ChannelsPerEffect,
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(TimelineFrame)->Unit(benchmark::kMicrosecond);

} // namespace
