// The script reader: turns a show's XML document into settings values, resources, layers and
// nested effects with their property values, keyframes and expressions.
//
// Format (element names compared ignoring case, attribute names exactly):
//   root (any name)           children Settings, Resources, Layers
//   Settings                  children Property: the application's settings
//   Resources > Resource      "pluginid", "id" (int, taken as unsigned); children Property
//   Layers > Layer            "name", "start", "end" (seconds, show time); children Effect
//   Effect                    "pluginid", "start", "end" (seconds, parent time); children Effect, Property
//   Property                  "name", "value"; children Expression, Keyframe, Controller
//   Expression                "channel" (int), "value" (the formula)
//   Keyframe                  "channel" (int), "pre", "post" (KeyframeBehavior); children Key
//   Key                       "time", "interpolation" (int), "tension", "Continuity", "bias",
//                             "itangent", "otangent", "value", "ivalue", "ovalue", "itime", "otime"
//   Controller                accepted and ignored
// Anything else is ignored.
//
// Results. Every read goes on as far as it can: an element that cannot be used is skipped with a
// log line naming it, and the rest is read. Skipping an element whose plug-in id no library
// offers, or whose property name the owner lacks, is part of the format (scripts name plug-ins
// that a build may lack) and leaves the result true. Damage gives false: a number or attribute
// that does not read as the type it must have (the value that C's atof/atoi would give is used
// then), a channel outside the property, a duplicate resource id (the first resource keeps it), an
// expression that does not compile (the channel reads 0), an object of the wrong kind for its
// element (deleted through its proper base).
#pragma once

#include "core/base/XmlDocument.h"

namespace Kestrivane::Core {

class Effect;
class Keyframe;
class LayerManager;
class Plugin;
class PluginFactoryManager;
class Property;
class PropertyContainer;
class ResourceManager;

class ScriptReader {
public:
    // Plug-ins are created through plugins; resources go to resources, layers to layers. All
    // three must outlive the reader.
    ScriptReader(PluginFactoryManager& plugins, ResourceManager& resources, LayerManager& layers);

    // The document's first element (the reader takes it whatever its name), or null.
    static XmlElement* GetRoot(XmlDocument& document);

    // Every root child named "Settings", in document order, into settings (logs "Loading
    // settings" before each). False for a document without a root element.
    bool ReadSettings(XmlDocument& document, PropertyContainer& settings);
    // Every root child named "Resources" or "Layers", in one pass in document order. False for a
    // document without a root element.
    bool ReadContent(XmlDocument& document);

    // The sections and elements, for callers that walk the document themselves.
    bool ParseSettings(XmlElement* element, PropertyContainer& settings);
    bool ParseResources(XmlElement* element);
    bool ParseLayers(XmlElement* element);
    bool ParseResource(XmlElement* element);
    bool ParseLayer(XmlElement* element);
    // The new effect with its nested effects and properties, or null (the element is dropped).
    // damaged, when given, is set when something inside was damaged.
    Effect* ParseEffect(XmlElement* element, bool* damaged = nullptr);
    bool ParseProperty(XmlElement* element, PropertyContainer* container);
    bool ParseExpression(XmlElement* element, Property* property);
    bool ParseKeyframe(XmlElement* element, Property* property);
    bool ParseKey(XmlElement* element, Keyframe* keyframe);
    bool ParseController(XmlElement* element, Property* property);

private:
    // Creates the plug-in named by the element's "pluginid"; null (with a log line) when there is
    // none. kind is the element name for the log.
    Plugin* CreatePlugin(XmlElement* element, const char* kind, bool* damaged);
    // Deletes a plug-in object through the base it really has.
    static void DisposePlugin(Plugin* plugin);
    Effect* ParseEffectAt(XmlElement* element, bool* damaged);

    PluginFactoryManager& mPlugins;
    ResourceManager& mResources;
    LayerManager& mLayers;
};

} // namespace Kestrivane::Core
