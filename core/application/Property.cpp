#include "core/application/Property.h"

#include "core/application/Resource.h"
#include "core/base/Expression.h"
#include "core/base/Keyframe.h"
#include "core/base/Randomizer.h"
#include "core/base/Tokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Kestrivane::Core {

const Property* Property::mpEvaluating = nullptr;

namespace {

// Truncation toward zero, held to the int range (a float beyond it, or NaN, has no int value).
int32_t TruncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

// The names that channel expressions see; the order is that of the values Eval fills in.
enum ExpressionVariable {
    ExpressionVariable_Time = 0,
    ExpressionVariable_Delta = 1,
    ExpressionVariable_ChannelValue = 2,
    ExpressionVariable_Pi = 3,
    ExpressionVariable_TwoPi = 4,
    ExpressionVariable_HalfPi = 5,
};
const char* const VariableNames[Property::ExpressionVariableCount] = {"TIME", "DELTA", "CHANNELVALUE", "PI", "TWOPI", "HALFPI"};
const char* const FunctionNames[Property::ExpressionFunctionCount] = {"rnd", "channel"};

// Calls visit(token) for each token of text between commas, runs of commas counting as one
// separator (as a Tokenizer with the delimiter "," splits). The token is the text from its first
// character on: atof and atoi stop at the comma that ends it, as no number holds a comma.
template <typename Visit>
void ForEachToken(const char* text, Visit visit)
{
    if (text == nullptr)
        return;
    while (*text != '\0') {
        while (*text == ',')
            ++text;
        if (*text == '\0')
            break;
        if (!visit(text))
            return;
        while (*text != '\0' && *text != ',')
            ++text;
    }
}

bool IsNumeric(PropertyType type)
{
    return type == PropertyType_Float || type == PropertyType_Int || type == PropertyType_Resource;
}

} // namespace

// Construction -------------------------------------------------------------------------------------

Property::Property(const char* name, const char* defaultValue, PropertyType type, void* target, const char* hint)
    : mType(type), mpTarget(target), mName(name)
{
    Construct(defaultValue, hint);
}

Property::Property(const char* name, const char* defaultValue, PropertyType type, void** target, const char* hint)
    : mType(type), mpTarget(target), mName(name)
{
    Construct(defaultValue, hint);
}

void Property::Construct(const char* defaultValue, const char* hint)
{
    if (IsNumeric(mType)) {
        ForEachToken(defaultValue, [this](const char*) {
            ++mChannelCount;
            return true;
        });
    } else if (mType == PropertyType_String) {
        mChannelCount = 1;
    }
    // The channel count is fixed from here on: the channels stay in the property itself unless
    // there are more than it holds.
    if (mChannelCount > InlineChannelCount) {
        mHeapChannels.reset(new Channel[mChannelCount]);
        mChannels = mHeapChannels.get();
    }
    // The hints first: the kind that a resource property reads applies to its first write too.
    SetHintString(hint);
    SetValues(defaultValue);
}

Property::~Property()
{
    for (unsigned int channel = 0; channel < mChannelCount; ++channel) {
        delete mChannels[channel].keyframe;
        delete mChannels[channel].expression;
    }
    if (mpEvaluating == this)
        mpEvaluating = nullptr;
}

// Values -------------------------------------------------------------------------------------------

void Property::WriteTarget()
{
    if (mpTarget == nullptr)
        return;
    switch (mType) {
    case PropertyType_Float:
        for (unsigned int channel = 0; channel < mChannelCount; ++channel)
            static_cast<float*>(mpTarget)[channel] = mChannels[channel].f;
        break;
    case PropertyType_Int:
        for (unsigned int channel = 0; channel < mChannelCount; ++channel)
            static_cast<int32_t*>(mpTarget)[channel] = mChannels[channel].i;
        break;
    case PropertyType_String:
        *static_cast<String*>(mpTarget) = mText;
        break;
    case PropertyType_Resource: {
        // Looked up at every write: a resource loaded after the property was set shows up at the
        // next evaluation.
        void* data = nullptr;
        const ResourceManager* manager = ResourceManager::GetActive();
        // Resource ids are unsigned: a negative channel names the id of the same bits, as a
        // negative "id" of a Resource element does.
        mMissesResource = manager != nullptr && mChannelCount > 0;
        if (mMissesResource) {
            Resource* resource = manager->FindResourceA(static_cast<unsigned int>(mChannels[0].i));
            // Only data of the kind the owner reads: it casts what it receives.
            if (resource != nullptr && resource->IsOfKind(mResourceKind.c_str())) {
                data = resource->GetResourceData();
                mMissesResource = false;
            }
        }
        *static_cast<void**>(mpTarget) = data;
        break;
    }
    default:
        break;
    }
}

void Property::SetChannelFromText(unsigned int channel, const char* text)
{
    if (text == nullptr)
        text = "";
    ValuesChanged();
    if (mType == PropertyType_Float)
        mChannels[channel].f = static_cast<float>(std::atof(text));
    else
        mChannels[channel].i = std::atoi(text);
}

void Property::SetValues(const char* text)
{
    if (mType == PropertyType_String) {
        mText = text;
        ValuesChanged();
    } else if (IsNumeric(mType)) {
        unsigned int channel = 0;
        ForEachToken(text, [this, &channel](const char* token) {
            if (channel >= mChannelCount)
                return false;
            SetChannelFromText(channel++, token);
            return true;
        });
    } else {
        return;
    }
    WriteTarget();
}

void Property::Set(const char* text, unsigned int channel)
{
    if (mType == PropertyType_String)
        mText = text;
    else if (IsNumeric(mType) && channel < mChannelCount)
        SetChannelFromText(channel, text);
    else
        return;
    ValuesChanged();
    WriteTarget();
}

void Property::Set(float value, unsigned int channel)
{
    if (mType == PropertyType_String)
        mText.Format("%f", value);
    else if (mType == PropertyType_Float && channel < mChannelCount)
        mChannels[channel].f = value;
    else if (IsNumeric(mType) && channel < mChannelCount)
        mChannels[channel].i = TruncateToInt(value);
    else
        return;
    ValuesChanged();
    WriteTarget();
}

void Property::Set(int value, unsigned int channel)
{
    if (mType == PropertyType_String)
        mText.Format("%d", value);
    else if (mType == PropertyType_Float && channel < mChannelCount)
        mChannels[channel].f = static_cast<float>(value);
    else if (IsNumeric(mType) && channel < mChannelCount)
        mChannels[channel].i = value;
    else
        return;
    ValuesChanged();
    WriteTarget();
}

float Property::AsFloat(unsigned int channel) const
{
    if (mType == PropertyType_String)
        return mText.AsFloat();
    if (channel >= mChannelCount)
        return 0;
    if (mType == PropertyType_Float)
        return mChannels[channel].f;
    if (IsNumeric(mType))
        return static_cast<float>(mChannels[channel].i);
    return 0;
}

int Property::AsInt(unsigned int channel) const
{
    if (mType == PropertyType_String)
        return mText.AsInt();
    if (channel >= mChannelCount)
        return 0;
    if (mType == PropertyType_Float)
        return TruncateToInt(mChannels[channel].f);
    if (IsNumeric(mType))
        return mChannels[channel].i;
    return 0;
}

String Property::AsString(unsigned int channel) const
{
    String text;
    if (mType == PropertyType_String)
        return mText;
    if (channel >= mChannelCount)
        return text;
    if (mType == PropertyType_Float)
        text.Format("%f", mChannels[channel].f);
    else if (IsNumeric(mType))
        text.Format("%d", mChannels[channel].i);
    return text;
}

String Property::GetSaveableValue() const
{
    if (mType == PropertyType_String)
        return mText;
    String text;
    for (unsigned int channel = 0; channel < mChannelCount; ++channel) {
        if (channel > 0)
            text += ',';
        text += AsString(channel);
    }
    return text;
}

void Property::PrefetchChannels(int stage) const
{
    for (unsigned int channel = 0; channel < mChannelCount; ++channel) {
        const Keyframe* keyframe = mChannels[channel].keyframe;
        const Expression* expression = mChannels[channel].expression;
        if (stage == 0) {
            __builtin_prefetch(keyframe);
            __builtin_prefetch(expression);
        } else {
            if (keyframe != nullptr)
                keyframe->Prefetch();
            if (expression != nullptr)
                expression->Prefetch();
        }
    }
}

// Plain copies within the property.
void Property::SaveValues()
{
    for (unsigned int channel = 0; channel < mChannelCount; ++channel) {
        mChannels[channel].savedF = mChannels[channel].f;
        mChannels[channel].savedI = mChannels[channel].i;
    }
    if (mType == PropertyType_String)
        mSavedText = mText;
    mSavedIsCurrent = true;
}

void Property::RestoreValues()
{
    for (unsigned int channel = 0; channel < mChannelCount; ++channel) {
        mChannels[channel].f = mChannels[channel].savedF;
        mChannels[channel].i = mChannels[channel].savedI;
    }
    if (mType == PropertyType_String)
        mText = mSavedText;
    mSavedIsCurrent = true;
}

// Hints --------------------------------------------------------------------------------------------

void Property::SetHintString(const char* text)
{
    Tokenizer pieces(text, ";");
    String piece;
    while (pieces.Next(piece)) {
        Tokenizer parts(piece, "=");
        String key;
        String value;
        parts.Next(key);
        parts.Next(value);
        mHints[key] = value;
        if (key == "resource")
            mResourceKind = value;
    }
}

String Property::GetHintString() const
{
    String text;
    for (const auto& [key, value] : mHints) {
        text += key;
        text += '=';
        text += value;
        text += "; ";
    }
    return text;
}

String Property::GetHint(const char* key)
{
    return mHints[String(key)];
}

std::vector<String> Property::GetChannelsHint(const char*) const
{
    return {};
}

// Animation ----------------------------------------------------------------------------------------

Keyframe* Property::GetKeyframe(unsigned int channel) const
{
    return channel < mChannelCount ? mChannels[channel].keyframe : nullptr;
}

bool Property::SetKeyframe(unsigned int channel, Keyframe* keyframe)
{
    if (channel >= mChannelCount) {
        delete keyframe;
        return false;
    }
    if (mChannels[channel].keyframe != keyframe)
        delete mChannels[channel].keyframe;
    mChannels[channel].keyframe = keyframe;
    UpdateAnimated();
    return true;
}

bool Property::SetExpression(unsigned int channel, const char* text)
{
    if (channel >= mChannelCount)
        return false;
    delete mChannels[channel].expression;
    mChannels[channel].expression = nullptr;
    UpdateAnimated();
    if (text == nullptr)
        return true;
    static const ExpressionFunction functions[ExpressionFunctionCount] = {&Property::RndFunction, &Property::ChannelFunction};
    Expression* expression = new Expression;
    const bool compiled = expression->Initialize(text, VariableNames, ExpressionVariableCount, functions, FunctionNames, ExpressionFunctionCount);
    mChannels[channel].expression = expression;
    mAnimated = true;
    return compiled;
}

void Property::UpdateAnimated()
{
    mAnimated = false;
    for (unsigned int channel = 0; channel < mChannelCount; ++channel)
        mAnimated |= IsChannelAnimated(channel);
}

const Expression* Property::GetExpression(unsigned int channel) const
{
    return channel < mChannelCount ? mChannels[channel].expression : nullptr;
}

float Property::RndFunction(float x)
{
    return Randomizer::Rnd(0.0f, x);
}

float Property::ChannelFunction(float x)
{
    const Property* property = mpEvaluating;
    if (property == nullptr || !(x >= 0) || x >= static_cast<float>(property->mChannelCount))
        return 0; // no such channel
    return property->AsFloat(static_cast<unsigned int>(x));
}

bool Property::EvalAnimated(float time, float delta)
{
    if (IsNumeric(mType)) {
        ValuesChanged();
        float variables[ExpressionVariableCount];
        variables[ExpressionVariable_Time] = time;
        variables[ExpressionVariable_Delta] = delta;
        variables[ExpressionVariable_ChannelValue] = 0;
        variables[ExpressionVariable_Pi] = static_cast<float>(M_PI);
        variables[ExpressionVariable_TwoPi] = static_cast<float>(2.0 * M_PI);
        variables[ExpressionVariable_HalfPi] = static_cast<float>(M_PI / 2.0);
        const Property* outer = mpEvaluating;
        mpEvaluating = this;
        const bool isFloat = mType == PropertyType_Float;
        for (unsigned int channel = 0; channel < mChannelCount; ++channel) {
            Keyframe* keyframe = mChannels[channel].keyframe;
            const Expression* expression = mChannels[channel].expression;
            if (keyframe != nullptr) {
                const float value = keyframe->Eval(time);
                if (isFloat)
                    mChannels[channel].f = value;
                else
                    mChannels[channel].i = TruncateToInt(value);
            }
            // An expression that did not compile has no program and evaluates to 0, so its
            // channel reads 0 whatever the keyframe or the static value gave.
            if (expression != nullptr) {
                variables[ExpressionVariable_ChannelValue] = isFloat ? mChannels[channel].f : static_cast<float>(mChannels[channel].i);
                const float value = expression->Eval(variables);
                if (isFloat)
                    mChannels[channel].f = value;
                else
                    mChannels[channel].i = TruncateToInt(value);
            }
        }
        mpEvaluating = outer;
    }
    WriteTarget();
    return mType == PropertyType_Resource && mMissesResource && !mResourceIdReported && mpTarget != nullptr &&
           IsChannelAnimated(0);
}

bool Property::IsChannelAnimated(unsigned int channel) const
{
    if (channel >= mChannelCount)
        return false;
    return mChannels[channel].keyframe != nullptr || mChannels[channel].expression != nullptr;
}

// PropertyContainer --------------------------------------------------------------------------------

PropertyContainer::~PropertyContainer()
{
    for (Property* property : mProperties)
        delete property;
}

Property* PropertyContainer::AddProperty(const char* name, const char* defaultValue, PropertyType type, void* target, const char* hint)
{
    Property* property = new Property(name, defaultValue, type, target, hint);
    mProperties.push_back(property);
    return property;
}

Property* PropertyContainer::FindProperty(const char* name) const
{
    for (Property* property : mProperties) {
        if (EqualsIgnoreCase(property->GetName(), name))
            return property;
    }
    return nullptr;
}

// The properties, curves and formulas of a large show are spread over far more memory than the
// caches hold. Push and Eval ask for what they will read a step ahead, for all properties at once,
// rather than wait for each object in turn: Push for the properties and then for their curves and
// formulas, Eval for the keys and programs these point to.
bool PropertyContainer::Eval(float time, float delta)
{
    for (const Property* property : mProperties)
        property->PrefetchAnimation(1);
    bool missed = false;
    for (Property* property : mProperties)
        missed |= property->Eval(time, delta);
    return missed;
}

void PropertyContainer::Prefetch(int stage) const
{
    if (stage == 0) {
        __builtin_prefetch(mProperties.data());
        return;
    }
    for (const Property* property : mProperties) {
        __builtin_prefetch(property);
        __builtin_prefetch(reinterpret_cast<const char*>(property) + 64);
        __builtin_prefetch(reinterpret_cast<const char*>(property) + 128);
    }
}

void PropertyContainer::Push()
{
    Prefetch(1);
    for (Property* property : mProperties) {
        property->Push();
        property->PrefetchAnimation(0);
    }
}

void PropertyContainer::Pop()
{
    for (Property* property : mProperties)
        property->Pop();
}

} // namespace Kestrivane::Core
