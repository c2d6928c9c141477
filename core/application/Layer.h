// Layers on the show's one timeline and the ordered list that holds them.
#pragma once

#include "core/application/Effect.h"
#include "core/base/String.h"

#include <vector>

namespace Kestrivane::Core {

// A named layer: a window in show time holding an ordered tree of effects. Its Eval, Render and
// OnEvent take layer-local times (show time minus the layer's start).
class Layer : public EffectContainer {
public:
    Layer() = default;
    ~Layer() override = default;

    EffectContainerType GetEffectContainerType() override;

    String GetName() const { return mName; }
    void SetName(const char* name) { mName = name; }
    TimeSegment* GetTimeSegment() { return &mTimeSegment; }

    // Each active effect is evaluated at its local time; every inactive one hears
    // Event(EventType_Inactive, time, time).
    void Eval(float time, float delta);
    // Each active effect's BeginFrame and at once its EndFrame, before the next effect begins.
    void Render(float time, float delta);
    // event.b is the layer-local time; the children hear it as Effect::OnEvent describes.
    void OnEvent(Event event);
    void OnLostDeviceBegin();
    bool OnLostDeviceEnd();

private:
    String mName = "Untitled Layer";
    TimeSegment mTimeSegment;
};

// The owning, ordered list of layers; list order is evaluation and drawing order.
class LayerManager {
public:
    LayerManager() = default;
    ~LayerManager() { RemoveAllLayers(); }
    LayerManager(const LayerManager&) = delete;
    LayerManager& operator=(const LayerManager&) = delete;

    // Appends (null is ignored); the manager owns the layer.
    void AddLayer(Layer* layer);
    // Removes the first occurrence and deletes it; nothing when absent.
    void RemoveLayer(Layer* layer);
    void RemoveAllLayers();
    unsigned int GetLayerCount() const { return static_cast<unsigned int>(mLayers.size()); }
    // Null for an index out of range.
    Layer* GetLayer(unsigned int i) const { return i < mLayers.size() ? mLayers[i] : nullptr; }
    // Effects in all layers, nested ones included.
    unsigned int GetNumEffects() const;
    // Swaps the positions of a and b (a layer standing twice counts at its last position);
    // nothing when either is not in the list.
    void ShiftLayers(Layer* a, Layer* b);

    // One frame at show time showTime. Evaluation: a layer whose end > showTime is evaluated at
    // showTime - start; every other layer hears Event(EventType_Inactive, showTime, 0), which
    // reaches all its effects. Render: every such active layer draws at its local time. A frame
    // calls EvalFrame for all layers before RenderFrame.
    void EvalFrame(float showTime, float delta);
    void RenderFrame(float showTime, float delta);
    // Sends a seek, pause or resume at show time showTime to every layer, with b = showTime minus
    // the layer's start (the layer-local time).
    void SendEvent(EventType type, float showTime);
    void OnLostDeviceBegin();
    // Every layer rebuilds, also after one that fails (inside a layer, its effects stop at the
    // first that fails); false when any failed.
    bool OnLostDeviceEnd();

private:
    static bool IsLayerActive(Layer* layer, float showTime) { return layer->GetTimeSegment()->GetEnd() > showTime; }

    std::vector<Layer*> mLayers;
};

} // namespace Kestrivane::Core
