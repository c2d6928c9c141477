// Effects and the timeline's building blocks: time segments, events and the containers of
// nested effects.
//
// Times: a layer's window is in show time; an effect's window is relative to its parent. A child
// with segment (start, end) at parent time p has the local time l = p - start and is active
// while l >= 0 and l < end (the end is measured from the child's own start).
#pragma once

#include "core/application/Plugin.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::Core {

class Effect;

enum EffectContainerType : int32_t {
    EffectContainerType_Layer = 0,
    EffectContainerType_Effect = 1,
};

enum EventType : int32_t {
    EventType_Seek = 0,     // the show time was set
    EventType_Inactive = 1, // the receiver lies outside its time window in this frame
    EventType_Pause = 2,
    EventType_Resume = 3,
};

// Passed by value down the tree. a: the show time as the application sent it, unchanged at
// every level. b: for seek, pause and resume, the receiver's own local time (the time its Eval
// would get: show time minus the starts of its layer, of every effect above it and its own); an
// inactive event is passed on unchanged.
struct Event {
    Event(EventType type, float a, float b) : type(type), a(a), b(b) {}

    EventType type;
    float a;
    float b;
};

// A start and an end time in seconds; no order of the two is enforced.
class TimeSegment {
public:
    TimeSegment() = default;
    TimeSegment(float start, float end) : mStart(start), mEnd(end) {}

    float GetStart() const { return mStart; }
    void SetStart(float start) { mStart = start; }
    float GetEnd() const { return mEnd; }
    void SetEnd(float end) { mEnd = end; }
    float GetLength() const { return mEnd - mStart; }

    // For a child with this segment at parent time parentTime: its local time.
    float Local(float parentTime) const { return parentTime - mStart; }
    // Evaluation and drawing: local >= 0 and local < end.
    bool IsActive(float local) const { return local >= 0 && mEnd > local; }
    // Seek and resume events: the end counts as inside.
    bool IsInsideForEvents(float local) const { return local >= 0 && mEnd >= local; }

private:
    float mStart = 0;
    float mEnd = 2.0f;
};

// The base of layers and effects: an ordered list of owned child effects.
class EffectContainer {
public:
    EffectContainer() = default;
    // Deletes every child, in list order.
    virtual ~EffectContainer();
    EffectContainer(const EffectContainer&) = delete;
    EffectContainer& operator=(const EffectContainer&) = delete;

    virtual EffectContainerType GetEffectContainerType() = 0;

    unsigned int GetEffectCount() const { return static_cast<unsigned int>(mEffects.size()); }
    // Null for an index out of range.
    Effect* GetEffect(unsigned int i) const { return i < mEffects.size() ? mEffects[i] : nullptr; }
    // Appends effect (null is ignored) and makes this container its parent; the container owns it.
    void AddEffect(Effect* effect);
    // Removes the first occurrence and deletes it; nothing when effect is not a child.
    void RemoveEffect(Effect* effect);
    // Appends the subtree in pre-order: this container first when it is an effect, then each
    // child's subtree in list order.
    void GetEffectList(std::vector<Effect*>& list);

protected:
    // Passes an event to the children (the rules of OnEvent).
    void SendEventToChildren(const Event& event);
    void SendLostDeviceBegin();
    bool SendLostDeviceEnd();

    std::vector<Effect*> mEffects;
};

// One log line when the resource property of the effect effectId names an id that delivers
// nothing: no resource has it, or the resource is of another kind than the property reads. At
// most one line per property (later calls say nothing); animated says that the property's
// animation reached the id while the show played. True when it wrote the line.
bool ReportResourceId(const char* effectId, Property& property, bool animated);

// The base of every effect plug-in. Overrides of Eval, BeginFrame, EndFrame and OnEvent call the
// base operation, which keeps the nested effects and the property save and restore running.
class Effect : public Plugin, public EffectContainer {
public:
    Effect() = default;
    ~Effect() override;

    PluginType GetPluginType() override;
    // The plug-in id.
    const char* GetDesc() override;
    // One-time set-up after every resource is loaded; false fails start-up.
    virtual bool Initialise();
    // Saves the property values (Push), evaluates them at time (local to this effect), then
    // evaluates every active child at its own local time. A child that was active in the last
    // evaluation and is not now gets one inactive event (a, b: this effect's time).
    virtual void Eval(float time, float delta);
    // Drawing. The base draws nothing and runs every active child's BeginFrame.
    virtual void BeginFrame(float time, float delta);
    // Runs every active child's EndFrame, then restores the property values saved by Eval (Pop).
    virtual void EndFrame(float time, float delta);
    // Seek and resume go to each child whose window holds its local time (end inside), pause to
    // every child, both with b = the child's local time; inactive goes to every child unchanged.
    virtual void OnEvent(Event event);
    // Device loss: release device resources (every child hears it, no window test)...
    virtual void OnLostDeviceBegin();
    // ... and rebuild them; the children in order, stopping at the first failure (false).
    virtual bool OnLostDeviceEnd();

    EffectContainerType GetEffectContainerType() override;

    // The script reader and plug-ins change the segment in place.
    TimeSegment* GetTimeSegment() { return &mTimeSegment; }
    EffectContainer* GetParent() const { return mpParent; }
    void SetParent(EffectContainer* parent) { mpParent = parent; }

protected:
    TimeSegment mTimeSegment;
    EffectContainer* mpParent = nullptr;

private:
    // Active in its parent effect's last Eval.
    bool mWasActive = false;
};

} // namespace Kestrivane::Core
