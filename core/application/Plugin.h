// The base of every plug-in object (effects and resources) that a plug-in library creates.
#pragma once

#include "core/application/Property.h"
#include "core/base/String.h"

#include <cstdint>

namespace Kestrivane::Core {

enum PluginType : int32_t {
    PluginType_Resource = 1,
    PluginType_Effect = 2,
};

class Plugin {
public:
    Plugin() = default;
    // Virtual: the engine deletes plug-in objects through base pointers (an object of the wrong
    // kind for its script element is deleted as a Plugin).
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    virtual PluginType GetPluginType() = 0;
    // "No description"; effects and resources return their plug-in id.
    virtual const char* GetDesc();

    // The plug-in id ("brel.renderimage"), set by the library that creates the object.
    const char* GetId() const { return mId; }
    void SetId(const char* id) { mId = id; }

    // The object's parameters, registered by its constructor.
    PropertyContainer* GetProperties() { return &mProperties; }
    const PropertyContainer* GetProperties() const { return &mProperties; }

protected:
    // Registers a parameter; see Property's constructor for the arguments.
    Property* AddProperty(const char* name, const char* defaultValue, PropertyType type, void* target, const char* hint)
    {
        return mProperties.AddProperty(name, defaultValue, type, target, hint);
    }

    PropertyContainer mProperties;
    String mId;
};

} // namespace Kestrivane::Core
