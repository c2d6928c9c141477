// Properties: named, typed, multi-channel parameters of plug-in objects and of the settings,
// bound to a field of their owner and animated per channel by a keyframe curve and an expression.
#pragma once

#include "core/base/String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Kestrivane::Core {

class Expression;
class Keyframe;

// The values are fixed: plug-in libraries pass them.
enum PropertyType : int32_t {
    PropertyType_Float = 1,    // channels: floats; the owner field: channel-count floats
    PropertyType_Int = 2,      // channels: ints; the owner field: channel-count ints
    PropertyType_String = 3,   // one String channel; the owner field: a String
    PropertyType_Resource = 4, // channels: resource ids; the owner field: a pointer to the data
                               // of the resource whose id is channel 0 (null when there is none)
};

// An editor's presentation code; stored, never read by the engine.
enum EditType : int32_t {
    EditType_Default = 0,
};

class Property {
public:
    // Variables that channel expressions see, in this order.
    static constexpr int ExpressionVariableCount = 6; // TIME, DELTA, CHANNELVALUE, PI, TWOPI, HALFPI
    // Host functions that channel expressions see, in this order: rnd, channel.
    static constexpr int ExpressionFunctionCount = 2;

    // name: found ignoring case. defaultValue: channel values separated by "," (empty tokens are
    // skipped; their number is the channel count of numeric types; a string property has one
    // channel holding the whole text). target: the owner's field (see PropertyType), or null; it
    // receives the default at once. hint: key=value pairs separated by ";".
    Property(const char* name, const char* defaultValue, PropertyType type, void* target, const char* hint);
    // The same for a pointer field (resource properties).
    Property(const char* name, const char* defaultValue, PropertyType type, void** target, const char* hint);
    // Without an owner field.
    Property(const char* name, const char* defaultValue, PropertyType type, std::nullptr_t, const char* hint)
        : Property(name, defaultValue, type, static_cast<void*>(nullptr), hint)
    {
    }
    ~Property();
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    const String& GetName() const { return mName; }
    void SetName(const char* name) { mName = name; }
    PropertyType GetType() const { return mType; }

    // Every setter ends by writing the owner field. Channels at or past the channel count are
    // ignored.
    // Numeric types: token i (split at ",", empty tokens skipped) sets channel i with atof/atoi;
    // channels without a token keep their value. String: the whole text.
    void SetValues(const char* text);
    void Set(const char* text, unsigned int channel);
    void Set(float value, unsigned int channel);
    void Set(int value, unsigned int channel);

    // Channel readers; a channel out of range reads 0 or "".
    float AsFloat(unsigned int channel) const;
    int AsInt(unsigned int channel) const;
    String AsString(unsigned int channel) const;
    // All channels joined with ","; SetValues of it restores them.
    String GetSaveableValue() const;
    unsigned int GetChannelCount() const { return mChannelCount; }

    // Push saves the channel values, Pop restores them; neither writes the owner field. Both
    // run for every property of every active effect in every frame, and most properties are
    // neither animated nor set between the two: they copy only when a value changed since the
    // last copy either way.
    void Push()
    {
        if (!mSavedIsCurrent)
            SaveValues();
    }
    void Pop()
    {
        if (!mSavedIsCurrent)
            RestoreValues();
    }
    // Asks the processor for what Eval will read, ahead of the call: stage 0 the channels'
    // curve and formula objects, stage 1 (once those have arrived) their keys and programs.
    // A property without animation has nothing to ask for.
    void PrefetchAnimation(int stage) const
    {
        if (mAnimated)
            PrefetchChannels(stage);
    }

    void SetHintString(const char* text);
    // Every hint as key=value followed by "; ", in key order.
    String GetHintString() const;
    // The value of key; a missing key is created with an empty value.
    String GetHint(const char* key);
    std::vector<String> GetChannelsHint(const char* key) const;
    // The kind of resource that a resource property delivers (its "resource" hint, empty when it
    // has none): a resource of another kind delivers null (Resource::IsOfKind).
    const String& GetResourceKind() const { return mResourceKind; }

    EditType GetEditType() const { return mEditType; }
    void SetEditType(EditType editType) { mEditType = editType; }

    // Per channel: the keyframe (if any) sets the value, then the expression (if any) computes it
    // from TIME = time, DELTA = delta and CHANNELVALUE; an expression that did not compile gives 0,
    // over the keyframe's or the static value. Then the owner field is written. Allocates nothing. True the first time that the animation of a resource
    // property's channel 0 leads it to an id that delivers nothing (no resource, or one of
    // another kind) and no line has been written about it yet (MarkResourceIdReported).
    bool Eval(float time, float delta)
    {
        if (mAnimated)
            return EvalAnimated(time, delta);
        // The channels keep their values (only the owner field is written: the owner may have
        // changed it), and an id that no animation chose is not reported here.
        WriteTarget();
        return false;
    }

    // Set by the script reader when a Property element gives the value: an untouched default is
    // not the script's, and nothing is said about a default that names no resource.
    void MarkSetByScript() { mSetByScript = true; }
    bool IsSetByScript() const { return mSetByScript; }
    // For resource properties: whether the last write found no resource of channel 0's id, or
    // one of another kind (the owner received null although an id was named).
    bool MissesResource() const { return mMissesResource; }
    // Whether the channel's value comes from its animation rather than its static value: it has a
    // keyframe or an expression (one that did not compile holds the channel at 0).
    bool IsChannelAnimated(unsigned int channel) const;
    // A line about a resource id that delivers nothing is written once per property.
    void MarkResourceIdReported() { mResourceIdReported = true; }
    bool IsResourceIdReported() const { return mResourceIdReported; }

    // The channel's keyframe or null.
    Keyframe* GetKeyframe(unsigned int channel) const;
    // Replaces (deletes) the channel's keyframe; the property owns keyframe from then on (null
    // makes the channel static). Out of range: keyframe is deleted, false.
    bool SetKeyframe(unsigned int channel, Keyframe* keyframe);
    // Replaces the channel's expression with text compiled over the channel variables and
    // functions (null text: no expression). The expression is kept even when it does not compile,
    // and the channel then reads 0 in every evaluation. False when text did not compile or channel
    // is out of range.
    bool SetExpression(unsigned int channel, const char* text);
    // The channel's expression or null.
    const Expression* GetExpression(unsigned int channel) const;

private:
    void Construct(const char* defaultValue, const char* hint);
    void PrefetchChannels(int stage) const;
    bool EvalAnimated(float time, float delta);
    void SaveValues();
    void RestoreValues();
    // After every write of a channel value or of the text.
    void ValuesChanged() { mSavedIsCurrent = false; }
    void UpdateAnimated();
    void WriteTarget();
    void SetChannelFromText(unsigned int channel, const char* text);

    static float ChannelFunction(float x);
    static float RndFunction(float x);

    // One channel's value, its saved copy (Push, Pop) and its animation. Every active effect's
    // channels are read and written several times a frame: they sit in the property itself, next
    // to its type and target, rather than in arrays of their own elsewhere on the heap.
    struct Channel {
        float f = 0;       // PropertyType_Float
        int32_t i = 0;     // PropertyType_Int, PropertyType_Resource
        float savedF = 0;
        int32_t savedI = 0;
        Keyframe* keyframe = nullptr;     // owned
        Expression* expression = nullptr; // owned
    };
    static constexpr unsigned int InlineChannelCount = 4;

    // What a frame reads first, together.
    PropertyType mType;
    unsigned int mChannelCount = 0;
    // The saved values (and text) are those of the channels (and the text), bit for bit.
    bool mSavedIsCurrent = false;
    // Some channel has a keyframe or an expression.
    bool mAnimated = false;
    void* mpTarget;
    Channel* mChannels = mInlineChannels; // mChannelCount of them
    Channel mInlineChannels[InlineChannelCount];
    std::unique_ptr<Channel[]> mHeapChannels; // more channels than the property holds

    String mText; // PropertyType_String
    String mSavedText;
    String mName;
    std::map<String, String> mHints;
    String mResourceKind;
    EditType mEditType = EditType_Default;
    bool mSetByScript = false;
    bool mMissesResource = false;
    bool mResourceIdReported = false;

    // The property whose Eval is running: what "channel"(x) reads. Main thread only.
    static const Property* mpEvaluating;
};

// The ordered, owning list of one owner's properties.
class PropertyContainer {
public:
    PropertyContainer() = default;
    ~PropertyContainer();
    PropertyContainer(const PropertyContainer&) = delete;
    PropertyContainer& operator=(const PropertyContainer&) = delete;

    // Creates and appends a property (no check for an existing name); returns it.
    Property* AddProperty(const char* name, const char* defaultValue, PropertyType type, void* target, const char* hint);
    // The first property whose name equals name ignoring case, else null.
    Property* FindProperty(const char* name) const;
    unsigned int GetPropertyCount() const { return static_cast<unsigned int>(mProperties.size()); }
    // Null for an index out of range.
    Property* GetProperty(unsigned int i) const { return i < mProperties.size() ? mProperties[i] : nullptr; }

    // Evaluates every property; true when one of them is a resource property whose animation
    // first led it to an id that delivers nothing (Property::Eval).
    bool Eval(float time, float delta);
    void Push();
    void Pop();
    // Asks the processor for what the next Push, Eval or Pop reads first: stage 0 the list of
    // properties, stage 1 (once the list has arrived) the properties themselves.
    void Prefetch(int stage) const;

private:
    std::vector<Property*> mProperties;
};

} // namespace Kestrivane::Core
