// Resources: numbered, reference-counted plug-in objects (images, screens, fonts, sounds,
// scenes...) that effects reach through resource-id properties, and the list that holds them.
#pragma once

#include "core/application/Plugin.h"
#include "core/base/RefCounter.h"

#include <vector>

namespace Kestrivane::Core {

// The base of every resource plug-in. Deleted by its last Release (the RefCounter base carries
// the virtual destructor; the Plugin base has one too). RefCounter comes first so that the object
// that Release deletes starts at the counter's own address.
class Resource : public RefCounter, public Plugin {
public:
    Resource() = default;
    ~Resource() override;

    PluginType GetPluginType() override;
    // The plug-in id.
    const char* GetDesc() override;
    // The kind of data, such as "brel.image", which the "resource" hint of properties names.
    virtual const char* GetResourceType() = 0;
    // What a resource property delivers to its owner's field; may be null.
    virtual void* GetResourceData() = 0;
    // Loads or creates the data once, after the whole script is read; false fails start-up.
    virtual bool Import() = 0;
    // An editor's hook; window is the owner window or null. Returns true.
    virtual bool ShowEditDialog(void* window);
    // Device loss: release device resources ...
    virtual void OnLostDeviceBegin();
    // ... and rebuild them after the reset; false on failure.
    virtual bool OnLostDeviceEnd();

    unsigned int GetResourceId() const { return mResourceId; }
    void SetResourceId(unsigned int id) { mResourceId = id; }

    // Whether this resource's data is of the kind that a resource property reads, the kind being
    // the property's "resource" hint (such as "brel.image"): the kind equals the resource type
    // ignoring case, or names it (font and sound resources have GUID-shaped types, named
    // "brel.font" and "brel.sound"); a screen is also an image. A null or empty kind accepts any
    // resource.
    bool IsOfKind(const char* kind);
    // The kind name of this resource for messages, as the hints spell it: "brel.font" and
    // "brel.sound" for the GUID-shaped types, "brel.skybox" and "brel.skydome" for the sky types,
    // the resource type itself otherwise.
    const char* GetKindName();

private:
    unsigned int mResourceId = 0;
};

// Resources in ascending id order, each holding one reference.
class ResourceManager {
public:
    ResourceManager() = default;
    ~ResourceManager() { RemoveAllResources(); }
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // Takes over the caller's reference (null is ignored). The list stays in id order; resources
    // of equal id keep the order in which they were added, so FindResourceA finds the first one.
    void AddResource(Resource* resource);
    // Removes the first occurrence and releases it; nothing when absent.
    void RemoveResource(Resource* resource);
    // The first resource with that id, else null (binary search).
    Resource* FindResourceA(unsigned int id) const;
    // An id not in use: 0 for an empty list; id[0] + 1 for one resource; otherwise 0 when the
    // lowest id is not 0, else one past the first id that is followed by a gap, else past the last.
    unsigned int GetFreeResourceId() const;
    void RemoveAllResources();
    unsigned int GetResourceCount() const { return static_cast<unsigned int>(mResources.size()); }
    // Null for an index out of range.
    Resource* GetResource(unsigned int i) const { return i < mResources.size() ? mResources[i] : nullptr; }

    void OnLostDeviceBegin();
    // Every resource in list order, also after one that fails; true when none failed.
    bool OnLostDeviceEnd();

    // The manager whose resources resource-id properties deliver: the application sets its own
    // manager here when it is constructed and clears it when it goes (tests set one of their own).
    // Null: resource properties deliver null. Main thread only.
    static void SetActive(ResourceManager* manager) { mpActive = manager; }
    static ResourceManager* GetActive() { return mpActive; }

private:
    std::vector<Resource*> mResources;

    static ResourceManager* mpActive;
};

} // namespace Kestrivane::Core
