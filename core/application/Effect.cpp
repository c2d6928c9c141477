/*
 * Effects form a tree: an EffectContainer owns its child effects, deletes them in its destructor
 * or in RemoveEffect, and passes events and lost-device notices down to them. On the way down,
 * each child's time is converted to its own local time through its TimeSegment. Effect::Eval
 * pushes the property state, evaluates it, then evaluates the children that are active. EndFrame
 * pops that state after the children, so every Eval needs a matching EndFrame. ReportResourceId
 * writes one log line for a resource property whose id names no resource, or a resource of the
 * wrong kind.
 */
#include "core/application/Effect.h"

#include "core/application/Resource.h"
#include "core/base/Log.h"

#include <algorithm>

namespace Kestrivane::Core {

// Returns true only when it wrote a line. It does nothing for a non-resource property, a property
// with no channels, no active manager, a property already reported, or a resource of the expected
// kind. The mark set at the end keeps each property to a single line however often it is called.
bool ReportResourceId(const char* effectId, Property& property, bool animated)
{
    const ResourceManager* manager = ResourceManager::GetActive();
    if (property.GetType() != PropertyType_Resource || property.GetChannelCount() == 0 || manager == nullptr ||
        property.IsResourceIdReported())
        return false;
    // Resource ids are unsigned: a negative channel names the id of the same bits.
    const unsigned int id = static_cast<unsigned int>(property.AsInt(0));
    Resource* resource = manager->FindResourceA(id);
    const char* kind = property.GetResourceKind().c_str();
    if (resource != nullptr && resource->IsOfKind(kind))
        return false;
    // The phrase goes right after the id, so an animated miss reads "resource 7, reached by its
    // animation, does not exist".
    const char* reached = animated ? ", reached by its animation," : "";
    if (resource == nullptr)
        Log::Output("Effect %s, property '%s': resource %u%s does not exist; the effect does not use it\n", effectId,
                    property.GetName().c_str(), id, reached);
    else
        Log::Output("Effect %s, property '%s': resource %u%s is of kind %s, expected %s; the effect does not use it\n",
                    effectId, property.GetName().c_str(), id, reached, resource->GetKindName(), kind);
    property.MarkResourceIdReported();
    return true;
}

// EffectContainer ----------------------------------------------------------------------------------

EffectContainer::~EffectContainer()
{
    // Detach the list first: a child's destructor must not find itself among live siblings.
    std::vector<Effect*> effects;
    effects.swap(mEffects);
    for (Effect* effect : effects)
        delete effect;
}

// A null effect is ignored. From here on the container owns the effect, and its destructor or
// RemoveEffect deletes it.
void EffectContainer::AddEffect(Effect* effect)
{
    if (effect == nullptr)
        return;
    mEffects.push_back(effect);
    effect->SetParent(this);
}

// An effect that is not in this list is neither removed nor deleted.
void EffectContainer::RemoveEffect(Effect* effect)
{
    auto at = std::find(mEffects.begin(), mEffects.end(), effect);
    if (at == mEffects.end())
        return;
    mEffects.erase(at);
    delete effect;
}

// Pre-order: this container comes first when it is itself an effect, then each child's subtree.
// The list is appended to, never cleared.
void EffectContainer::GetEffectList(std::vector<Effect*>& list)
{
    if (GetEffectContainerType() == EffectContainerType_Effect)
        list.push_back(static_cast<Effect*>(this));
    for (Effect* effect : mEffects)
        effect->GetEffectList(list);
}

void EffectContainer::SendEventToChildren(const Event& event)
{
    for (Effect* effect : mEffects) {
        // Inactive events pass on unchanged, with no time conversion and whatever the child's
        // window.
        if (event.type == EventType_Inactive) {
            effect->OnEvent(event);
            continue;
        }
        // b is this container's local time, so the child's own local time follows from its start.
        const TimeSegment* segment = effect->GetTimeSegment();
        const float local = segment->Local(event.b);
        switch (event.type) {
        case EventType_Seek:
        case EventType_Resume:
            if (segment->IsInsideForEvents(local))
                effect->OnEvent(Event(event.type, event.a, local));
            break;
        // Pause reaches every child, inside its window or not, while seek and resume reach only
        // children inside it.
        case EventType_Pause:
            effect->OnEvent(Event(EventType_Pause, event.a, local));
            break;
        default:
            effect->OnEvent(event);
            break;
        }
    }
}

void EffectContainer::SendLostDeviceBegin()
{
    for (Effect* effect : mEffects)
        effect->OnLostDeviceBegin();
}

bool EffectContainer::SendLostDeviceEnd()
{
    for (Effect* effect : mEffects) {
        // Stops at the first child that fails, so the children after it never get OnLostDeviceEnd.
        if (!effect->OnLostDeviceEnd())
            return false;
    }
    return true;
}

// Effect -------------------------------------------------------------------------------------------

Effect::~Effect() = default;

PluginType Effect::GetPluginType()
{
    return PluginType_Effect;
}

const char* Effect::GetDesc()
{
    return GetId();
}

EffectContainerType Effect::GetEffectContainerType()
{
    return EffectContainerType_Effect;
}

bool Effect::Initialise()
{
    return true;
}

void Effect::Eval(float time, float delta)
{
    mProperties.Push();
    // A true result leads to a scan of the properties. Only the ones whose channel 0 is animated
    // are reported here; the rest were reported when the script was read.
    if (mProperties.Eval(time, delta)) {
        // Rare: an animated resource id first reached one that delivers nothing.
        for (unsigned p = 0; p < mProperties.GetPropertyCount(); ++p) {
            Property* property = mProperties.GetProperty(p);
            if (property->MissesResource() && property->IsChannelAnimated(0))
                ReportResourceId(GetId(), *property, true);
        }
    }
    for (Effect* effect : mEffects) {
        const float local = effect->GetTimeSegment()->Local(time);
        if (effect->GetTimeSegment()->IsActive(local)) {
            effect->mWasActive = true;
            effect->Eval(local, delta);
        } else if (effect->mWasActive) {
            // A nested effect hears once that it left its window (however long the frames are,
            // or after a seek past its end), so that what it started it can stop.
            effect->mWasActive = false;
            // The event carries this effect's time, not the child's local time, as both a and b.
            effect->OnEvent(Event(EventType_Inactive, time, time));
        }
    }
}

void Effect::BeginFrame(float time, float delta)
{
    for (Effect* effect : mEffects) {
        const float local = effect->GetTimeSegment()->Local(time);
        // Only children active at this time begin or end a frame, judged by the same test as in
        // Eval.
        if (effect->GetTimeSegment()->IsActive(local))
            effect->BeginFrame(local, delta);
    }
}

void Effect::EndFrame(float time, float delta)
{
    for (Effect* effect : mEffects) {
        const float local = effect->GetTimeSegment()->Local(time);
        if (effect->GetTimeSegment()->IsActive(local))
            effect->EndFrame(local, delta);
    }
    // Undoes the Push in Eval after the children have finished, so the property state from before
    // the frame is back.
    mProperties.Pop();
}

void Effect::OnEvent(Event event)
{
    // The children hear this inactive event too: none needs another when this effect is active
    // again.
    if (event.type == EventType_Inactive)
        for (Effect* effect : mEffects)
            effect->mWasActive = false;
    SendEventToChildren(event);
}

void Effect::OnLostDeviceBegin()
{
    SendLostDeviceBegin();
}

bool Effect::OnLostDeviceEnd()
{
    return SendLostDeviceEnd();
}

} // namespace Kestrivane::Core
