#include "core/application/ScriptReader.h"

#include "core/application/Effect.h"
#include "core/application/Layer.h"
#include "core/application/PluginFactory.h"
#include "core/application/Property.h"
#include "core/application/Resource.h"
#include "core/base/Keyframe.h"
#include "core/base/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Kestrivane::Core {

namespace {

// Only the leading 64 characters of a damaged text go into the log.
constexpr int LoggedTextLimit = 64;

bool Named(const XmlElement* element, const char* name)
{
    return EqualsIgnoreCase(element->Value(), name);
}

const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool OnlyBlanks(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '\0';
}

// An attribute read as the C library's atof would read it (a missing one reads 0). The text must
// be one finite decimal number, blanks around it allowed; otherwise a log line names the element
// and attribute, damaged is set, and a non-finite value becomes 0.
float ParseFloat(const XmlElement* element, const char* name, const char* text, bool* damaged)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    const float result = static_cast<float>(value);
    // What atof gives: the leading number, or 0; a value beyond the float range becomes 0 too.
    const bool usable = end != text && std::isfinite(result);
    if (usable && OnlyBlanks(end))
        return result;
    Log::Output("Bad number '%.*s' in attribute '%s' of element '%s', read as %g\n", LoggedTextLimit, text, name,
                element->Value(), usable ? result : 0.0);
    *damaged = true;
    return usable ? result : 0.0f;
}

// An attribute read as atoi reads it, checked as ReadFloat checks (also against the int range).
// The value is atoi's, as a property's value text is read, so that a text beyond the range names
// the same id in a Resource element as in a resource property ("4294967293" is -3 in both).
int ParseInt(const XmlElement* element, const char* name, const char* text, bool* damaged)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    const bool number = end != text && OnlyBlanks(end);
    const bool inRange = errno != ERANGE && value >= -2147483647L - 1 && value <= 2147483647L;
    const int result = std::atoi(text);
    if (number && inRange)
        return result;
    Log::Output("Bad integer '%.*s' in attribute '%s' of element '%s', read as %d\n", LoggedTextLimit, text, name,
                element->Value(), result);
    *damaged = true;
    return result;
}

float ReadFloat(const XmlElement* element, const char* name, bool* damaged)
{
    const char* text = element->Attribute(name);
    return text != nullptr ? ParseFloat(element, name, text, damaged) : 0.0f;
}

int ReadInt(const XmlElement* element, const char* name, bool* damaged)
{
    const char* text = element->Attribute(name);
    return text != nullptr ? ParseInt(element, name, text, damaged) : 0;
}

// A channel attribute: null (skip) unless it names a channel of property.
bool ReadChannel(const XmlElement* element, const Property* property, unsigned int* channel, bool* damaged)
{
    const int value = ReadInt(element, "channel", damaged);
    if (value < 0 || static_cast<unsigned int>(value) >= property->GetChannelCount()) {
        Log::Output("Channel %d of property '%s' does not exist (%u channels), %s element skipped\n", value,
                    property->GetName().c_str(), property->GetChannelCount(), element->Value());
        *damaged = true;
        return false;
    }
    *channel = static_cast<unsigned int>(value);
    return true;
}

// An int attribute that must lie in lo ... hi (an enumeration of the format); one outside is kept,
// as the curve evaluation has a defined result for every value, but counts as damage.
int ReadEnum(const XmlElement* element, const char* name, int lo, int hi, bool* damaged)
{
    const int value = ReadInt(element, name, damaged);
    if (value < lo || value > hi) {
        Log::Output("Value %d of attribute '%s' of element '%s' is outside %d ... %d\n", value, name, element->Value(), lo, hi);
        *damaged = true;
    }
    return value;
}

// What owns a Property element, for log lines: the plug-in id of its Resource or Effect element,
// or "the settings".
const char* const SettingsOwner = "the settings";
const char* OwnerOf(const XmlElement* property)
{
    const XmlNode* parent = property->Parent();
    const XmlElement* owner = parent != nullptr ? parent->ToElement() : nullptr;
    if (owner == nullptr || Named(owner, "settings"))
        return SettingsOwner;
    const char* id = owner->Attribute("pluginid");
    return id != nullptr ? id : owner->Value();
}

// Whether token (from its start up to the next "," or the end) is one number of the property's
// type: a finite decimal float, or a decimal integer in the int range, blanks around it allowed.
// No number holds a comma, so the C library's readers stop at the one that ends the token.
bool TokenIsNumber(const char* token, PropertyType type)
{
    char* stop = nullptr;
    errno = 0;
    if (type == PropertyType_Float) {
        const float value = std::strtof(token, &stop);
        if (stop == token || !std::isfinite(value))
            return false;
    } else {
        const long value = std::strtol(token, &stop, 10);
        if (stop == token || errno == ERANGE || value < -2147483647L - 1 || value > 2147483647L)
            return false;
    }
    while (std::isspace(static_cast<unsigned char>(*stop)))
        ++stop;
    return *stop == ',' || *stop == '\0';
}

// The value text of a numeric property is read as atof or atoi reads each token (so "add" is 0
// and "1.7" is 1 for an int); a token that is not one number of the property's type, and tokens
// past the property's channels, get a line that says what was read.
void CheckPropertyValues(const XmlElement* element, const Property* property, const char* text)
{
    const PropertyType type = property->GetType();
    if (type != PropertyType_Float && type != PropertyType_Int && type != PropertyType_Resource)
        return;
    unsigned int channel = 0;
    for (const char* token = text; *token != '\0';) {
        while (*token == ',')
            ++token;
        if (*token == '\0')
            break;
        const char* end = std::strchr(token, ',');
        const int length = end != nullptr ? static_cast<int>(end - token) : static_cast<int>(std::strlen(token));
        if (channel >= property->GetChannelCount()) {
            Log::Output("Property '%s' of %s takes %u values: '%.*s' and what follows are ignored\n", property->GetName().c_str(),
                        OwnerOf(element), property->GetChannelCount(), std::min(length, LoggedTextLimit), token);
            return;
        }
        if (!TokenIsNumber(token, type)) {
            char read[32];
            if (type == PropertyType_Float)
                std::snprintf(read, sizeof read, "%g", double(property->AsFloat(channel)));
            else
                std::snprintf(read, sizeof read, "%d", property->AsInt(channel));
            Log::Output("Bad number '%.*s' in property '%s' of %s, read as %s\n", std::min(length, LoggedTextLimit), token,
                        property->GetName().c_str(), OwnerOf(element), read);
        }
        ++channel;
        token += length;
    }
}

// The literal arguments of "channel"(x) in an expression's text that name no channel of a
// property with count channels get a line each; the call reads 0.
void CheckChannelCalls(const char* text, const Property* property, unsigned int channel)
{
    const unsigned int count = property->GetChannelCount();
    for (const char* at = std::strstr(text, "channel"); at != nullptr; at = std::strstr(at + 1, "channel")) {
        if (at > text && (std::isalnum(static_cast<unsigned char>(at[-1])) || at[-1] == '_'))
            continue;
        const char* c = at + 7;
        while (std::isspace(static_cast<unsigned char>(*c)))
            ++c;
        if (*c != '(')
            continue;
        char* end = nullptr;
        const double x = std::strtod(c + 1, &end);
        if (end == c + 1)
            continue; // not a literal: its value is known only while the show plays
        while (std::isspace(static_cast<unsigned char>(*end)))
            ++end;
        if (*end != ')' || (x >= 0 && x < double(count)))
            continue;
        Log::Output("Expression '%.*s' of property '%s' (channel %u) reads channel(%.*s), but the property has channels 0 to %u; "
                    "the call reads 0\n",
                    LoggedTextLimit, text, property->GetName().c_str(), channel, static_cast<int>(end - c - 1), c + 1,
                    count - 1);
    }
}

// Keyframes and expressions animate numeric properties of effects and resources only: the
// settings are read once, and a text is never evaluated.
bool AnimationIsRead(const XmlElement* animation, const XmlElement* element, const Property* property)
{
    const char* owner = OwnerOf(element);
    const bool setting = owner == SettingsOwner;
    if (!setting && property->GetType() != PropertyType_String)
        return true;
    Log::Output("%s element on property '%s' of %s does nothing: %s\n", animation->Value(), property->GetName().c_str(), owner,
                setting ? "settings are not animated" : "a text property is not animated");
    return false;
}

// The elements that belong in one place only, and where that is.
const struct {
    const char* element;
    const char* name; // in the log
    const char* place;
} Places[] = {
    {"resource", "Resource", "resources go inside Resources"},
    {"layer", "Layer", "layers go inside Layers"},
    {"effect", "Effect", "effects go inside a Layer"},
};

// One line for every child of element that is a Resource, Layer or Effect element which does not
// belong there (where: the name of the place in the line), other than the kind that the place
// holds (kept, may be null); the element is skipped with everything inside it.
void ReportMisplaced(const XmlElement* element, const char* where, const char* kept)
{
    for (const XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        for (const auto& place : Places) {
            if (!Named(child, place.element) || (kept != nullptr && Named(child, kept)))
                continue;
            const char* name = child->Attribute(Named(child, "layer") ? "name" : "pluginid");
            Log::Output("%s element '%s' directly under %s skipped: %s\n", place.name, TextOrEmpty(name), where, place.place);
        }
    }
}

// Calls read(child) for every child element of element named name (ignoring case), in document
// order; true when every call was.
template <typename Read>
bool ReadChildren(XmlElement* element, const char* name, Read read)
{
    bool sound = true;
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        if (Named(child, name))
            sound &= read(child);
    }
    return sound;
}

} // namespace

ScriptReader::ScriptReader(PluginFactoryManager& plugins, ResourceManager& resources, LayerManager& layers)
    : mPlugins(plugins), mResources(resources), mLayers(layers)
{
}

XmlElement* ScriptReader::GetRoot(XmlDocument& document)
{
    return document.FirstChildElement();
}

// Sections ---------------------------------------------------------------------------------------

bool ScriptReader::ReadSettings(XmlDocument& document, PropertyContainer& settings)
{
    XmlElement* root = GetRoot(document);
    if (root == nullptr)
        return false;
    return ReadChildren(root, "settings", [&](XmlElement* child) {
        Log::Output("Loading settings\n");
        return ParseSettings(child, settings);
    });
}

bool ScriptReader::ReadContent(XmlDocument& document)
{
    XmlElement* root = GetRoot(document);
    if (root == nullptr)
        return false;
    // Resources and layers in one pass, so that a document may hold several of each in any order.
    ReportMisplaced(root, "the root", nullptr);
    bool sound = true;
    for (XmlElement* child = root->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        if (Named(child, "resources"))
            sound &= ParseResources(child);
        else if (Named(child, "layers"))
            sound &= ParseLayers(child);
    }
    return sound;
}

bool ScriptReader::ParseSettings(XmlElement* element, PropertyContainer& settings)
{
    return ReadChildren(element, "property", [&](XmlElement* child) { return ParseProperty(child, &settings); });
}

bool ScriptReader::ParseResources(XmlElement* element)
{
    ReportMisplaced(element, "Resources", "resource");
    return ReadChildren(element, "resource", [&](XmlElement* child) { return ParseResource(child); });
}

bool ScriptReader::ParseLayers(XmlElement* element)
{
    ReportMisplaced(element, "Layers", "layer");
    return ReadChildren(element, "layer", [&](XmlElement* child) { return ParseLayer(child); });
}

// Plug-in objects --------------------------------------------------------------------------------

Plugin* ScriptReader::CreatePlugin(XmlElement* element, const char* kind, bool* damaged)
{
    const char* id = element->Attribute("pluginid");
    if (id == nullptr) {
        Log::Output("%s element without pluginid skipped\n", kind);
        *damaged = true;
        return nullptr;
    }
    Plugin* plugin = mPlugins.CreatePlugin(id);
    if (plugin == nullptr)
        Log::Output("No plug-in library offers '%s', %s element skipped\n", id, kind);
    return plugin;
}

void ScriptReader::DisposePlugin(Plugin* plugin)
{
    // A resource holds a reference count and goes with its last Release; every other plug-in
    // object is deleted through its virtual destructor.
    if (Resource* resource = dynamic_cast<Resource*>(plugin))
        resource->Release();
    else
        delete plugin;
}

bool ScriptReader::ParseResource(XmlElement* element)
{
    bool damaged = false;
    Plugin* plugin = CreatePlugin(element, "Resource", &damaged);
    if (plugin == nullptr)
        return !damaged;
    Resource* resource = dynamic_cast<Resource*>(plugin);
    if (resource == nullptr || plugin->GetPluginType() != PluginType_Resource) {
        Log::Output("Plug-in '%s' is not a resource, Resource element skipped\n", element->Attribute("pluginid"));
        DisposePlugin(plugin);
        return false;
    }
    // The id is read as atoi reads it ("2x" is 2, "1.5" is 1), with the line saying so, and a
    // negative int becomes the unsigned id of the same bits.
    const int value = ReadInt(element, "id", &damaged);
    const unsigned int id = static_cast<unsigned int>(value);
    if (value < 0) {
        Log::Output("Resource id %d of '%s' is negative, read as %u\n", value, element->Attribute("pluginid"), id);
        damaged = true;
    }
    // The first resource keeps its id; a second one would make lookups depend on list order.
    if (mResources.FindResourceA(id) != nullptr) {
        Log::Output("Resource id %u is already in use, Resource element '%s' skipped\n", id, element->Attribute("pluginid"));
        DisposePlugin(plugin);
        return false;
    }
    resource->SetResourceId(id);
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        if (Named(child, "property"))
            damaged |= !ParseProperty(child, resource->GetProperties());
    }
    mResources.AddResource(resource);
    return !damaged;
}

bool ScriptReader::ParseLayer(XmlElement* element)
{
    bool damaged = false;
    Layer* layer = new Layer;
    layer->SetName(TextOrEmpty(element->Attribute("name")));
    layer->GetTimeSegment()->SetStart(ReadFloat(element, "start", &damaged));
    layer->GetTimeSegment()->SetEnd(ReadFloat(element, "end", &damaged));
    const float start = layer->GetTimeSegment()->GetStart(), end = layer->GetTimeSegment()->GetEnd();
    // The end is show time, as the start is; a missing end (0) is the format's way of turning a
    // layer off, so only an end that is given is checked.
    if (element->Attribute("end") != nullptr && end < start)
        Log::Output("Layer '%s' ends at %g s, before it starts at %g s: its effects do not play\n", layer->GetName().c_str(),
                    double(end), double(start));
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        if (Named(child, "effect"))
            layer->AddEffect(ParseEffectAt(child, &damaged));
        else if (Named(child, "resource") || Named(child, "property"))
            Log::Output("%s element inside Layer '%s' skipped: %s\n", child->Value(), layer->GetName().c_str(),
                        Named(child, "resource") ? "resources go inside Resources" : "a layer has no properties");
    }
    mLayers.AddLayer(layer);
    return !damaged;
}

Effect* ScriptReader::ParseEffect(XmlElement* element, bool* damaged)
{
    bool local = false;
    Effect* effect = ParseEffectAt(element, &local);
    if (damaged != nullptr)
        *damaged |= local;
    return effect;
}

// Recurses once per nesting level; the XML reader has already refused documents nested deeper
// than XmlDocument::MaxDepth, so the depth is bounded here too.
Effect* ScriptReader::ParseEffectAt(XmlElement* element, bool* damaged)
{
    Plugin* plugin = CreatePlugin(element, "Effect", damaged);
    if (plugin == nullptr)
        return nullptr;
    Effect* effect = dynamic_cast<Effect*>(plugin);
    if (effect == nullptr || plugin->GetPluginType() != PluginType_Effect) {
        Log::Output("Plug-in '%s' is not an effect, Effect element skipped\n", element->Attribute("pluginid"));
        DisposePlugin(plugin);
        *damaged = true;
        return nullptr;
    }
    effect->GetTimeSegment()->SetStart(ReadFloat(element, "start", damaged));
    effect->GetTimeSegment()->SetEnd(ReadFloat(element, "end", damaged));
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        if (Named(child, "effect"))
            effect->AddEffect(ParseEffectAt(child, damaged));
        else if (Named(child, "property"))
            *damaged |= !ParseProperty(child, effect->GetProperties());
    }
    return effect;
}

// Properties -------------------------------------------------------------------------------------

bool ScriptReader::ParseProperty(XmlElement* element, PropertyContainer* container)
{
    const char* name = element->Attribute("name");
    Property* property = name != nullptr && container != nullptr ? container->FindProperty(name) : nullptr;
    if (property == nullptr) {
        Log::Output("No property named '%s', Property element skipped\n", TextOrEmpty(name));
        return true;
    }
    const char* value = element->Attribute("value");
    property->SetValues(TextOrEmpty(value));
    if (value != nullptr) {
        property->MarkSetByScript();
        CheckPropertyValues(element, property, value);
    }
    bool sound = true;
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        // The animation is read even where it is named as doing nothing, so both run.
        if (Named(child, "expression")) {
            const bool animated = AnimationIsRead(child, element, property);
            sound = ParseExpression(child, property) && animated && sound;
        } else if (Named(child, "keyframe")) {
            const bool animated = AnimationIsRead(child, element, property);
            sound = ParseKeyframe(child, property) && animated && sound;
        } else if (Named(child, "controller")) {
            sound &= ParseController(child, property);
        }
    }
    return sound;
}

bool ScriptReader::ParseExpression(XmlElement* element, Property* property)
{
    bool damaged = false;
    unsigned int channel = 0;
    if (!ReadChannel(element, property, &channel, &damaged))
        return false;
    const char* text = TextOrEmpty(element->Attribute("value"));
    if (!property->SetExpression(channel, text)) {
        Log::Output("Expression '%s' of property '%s' does not compile; channel %u reads 0\n", text,
                    property->GetName().c_str(), channel);
        damaged = true;
    } else {
        CheckChannelCalls(text, property, channel);
    }
    return !damaged;
}

bool ScriptReader::ParseKeyframe(XmlElement* element, Property* property)
{
    bool damaged = false;
    unsigned int channel = 0;
    if (!ReadChannel(element, property, &channel, &damaged))
        return false;
    Keyframe* keyframe = new Keyframe;
    property->SetKeyframe(channel, keyframe);
    if (element->Attribute("pre") != nullptr)
        keyframe->SetPreBehavior(static_cast<KeyframeBehavior>(ReadEnum(element, "pre", KeyframeBehavior_Reset, KeyframeBehavior_Linear, &damaged)));
    if (element->Attribute("post") != nullptr)
        keyframe->SetPostBehavior(static_cast<KeyframeBehavior>(ReadEnum(element, "post", KeyframeBehavior_Reset, KeyframeBehavior_Linear, &damaged)));
    unsigned int keys = 0;
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        keys += Named(child, "key") ? 1 : 0;
    keyframe->Reserve(keys);
    for (XmlElement* child = element->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        if (Named(child, "key"))
            damaged |= !ParseKey(child, keyframe);
    }
    return !damaged;
}

bool ScriptReader::ParseKey(XmlElement* element, Keyframe* keyframe)
{
    bool damaged = false;
    KeyframeKey key;
    // Only the attributes that are present are set; "tcb" and a
    // lower-case "continuity" are not read. One walk over the attributes: keys are the bulk of a
    // script.
    static const struct {
        const char* name;
        void (KeyframeKey::*set)(float);
    } floats[] = {
        {"time", &KeyframeKey::SetTime},
        {"value", &KeyframeKey::SetChannel},
        {"tension", &KeyframeKey::SetTension},
        {"Continuity", &KeyframeKey::SetContinuity},
        {"bias", &KeyframeKey::SetBias},
        {"itangent", &KeyframeKey::SetIncomingTangent},
        {"otangent", &KeyframeKey::SetOutgoingTangent},
        {"ivalue", &KeyframeKey::SetIncomingValue},
        {"ovalue", &KeyframeKey::SetOutgoingValue},
        {"itime", &KeyframeKey::SetIncomingTime},
        {"otime", &KeyframeKey::SetOutgoingTime},
    };
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr; attribute = attribute->Next()) {
        const char* name = attribute->Name();
        if (std::strcmp(name, "interpolation") == 0) {
            const int value = ParseInt(element, name, attribute->Value(), &damaged);
            if (value < Interpolation_Tcb || value > Interpolation_Bezier2) {
                Log::Output("Value %d of attribute '%s' of element '%s' is outside %d ... %d\n", value, name, element->Value(),
                            Interpolation_Tcb, Interpolation_Bezier2);
                damaged = true;
            }
            key.SetInterpolation(static_cast<Interpolation>(value));
            continue;
        }
        for (const auto& field : floats) {
            if (std::strcmp(name, field.name) == 0) {
                (key.*field.set)(ParseFloat(element, name, attribute->Value(), &damaged));
                break;
            }
        }
    }
    keyframe->AddKey(key); // a copy: the curve keeps its keys in one array
    return !damaged;
}

bool ScriptReader::ParseController(XmlElement*, Property*)
{
    return true;
}

} // namespace Kestrivane::Core
