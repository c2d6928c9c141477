#include "core/application/Resource.h"

#include "core/base/String.h"

#include <algorithm>

namespace Kestrivane::Core {

ResourceManager* ResourceManager::mpActive = nullptr;

// Resource -----------------------------------------------------------------------------------------

Resource::~Resource() = default;

PluginType Resource::GetPluginType()
{
    return PluginType_Resource;
}

const char* Resource::GetDesc()
{
    return GetId();
}

namespace {

// Kind names for resource types that are not written as the properties' hints write them: the
// GUID-shaped types, and the sky types whose capitals the hints do not have.
struct KindName {
    const char* Kind;
    const char* Type;
};
constexpr KindName KindNames[] = {
    {"brel.font", "{7A3E51C2-9D40-4b6e-9F21-3C8B0A5E7D14}"},
    {"brel.sound", "{7A3E51C2-8D40-4b6e-9F21-3C8B0A5E7D14}"},
    {"brel.skybox", "brel.SkyBox"},
    {"brel.skydome", "brel.SkyDome"},
};

// Kinds that take a resource of another type as well: every effect that draws an image draws a
// render-target screen just as well.
constexpr KindName AlsoAccepted[] = {
    {"brel.image", "brel.screen"},
};

} // namespace

bool Resource::IsOfKind(const char* kind)
{
    if (kind == nullptr || kind[0] == '\0')
        return true;
    const char* type = GetResourceType();
    if (type == nullptr)
        return false;
    if (EqualsIgnoreCase(kind, type) || EqualsIgnoreCase(kind, GetKindName()))
        return true;
    for (const KindName& also : AlsoAccepted)
        if (EqualsIgnoreCase(kind, also.Kind) && EqualsIgnoreCase(type, also.Type))
            return true;
    return false;
}

const char* Resource::GetKindName()
{
    const char* type = GetResourceType();
    if (type == nullptr)
        return "";
    for (const KindName& name : KindNames)
        if (EqualsIgnoreCase(type, name.Type))
            return name.Kind;
    return type;
}

bool Resource::ShowEditDialog(void*)
{
    return true;
}

void Resource::OnLostDeviceBegin()
{
}

bool Resource::OnLostDeviceEnd()
{
    return true;
}

// ResourceManager ----------------------------------------------------------------------------------

void ResourceManager::AddResource(Resource* resource)
{
    if (resource == nullptr)
        return;
    // After every resource of the same or a lower id: the list stays sorted and stable.
    auto at = std::upper_bound(mResources.begin(), mResources.end(), resource->GetResourceId(),
                               [](unsigned int id, const Resource* r) { return id < r->GetResourceId(); });
    mResources.insert(at, resource);
}

void ResourceManager::RemoveResource(Resource* resource)
{
    auto at = std::find(mResources.begin(), mResources.end(), resource);
    if (at == mResources.end())
        return;
    mResources.erase(at);
    resource->Release();
}

Resource* ResourceManager::FindResourceA(unsigned int id) const
{
    auto at = std::lower_bound(mResources.begin(), mResources.end(), id,
                               [](const Resource* r, unsigned int value) { return r->GetResourceId() < value; });
    return at != mResources.end() && (*at)->GetResourceId() == id ? *at : nullptr;
}

unsigned int ResourceManager::GetFreeResourceId() const
{
    const size_t count = mResources.size();
    if (count == 0)
        return 0;
    if (count == 1)
        return mResources[0]->GetResourceId() + 1;
    if (mResources[0]->GetResourceId() != 0)
        return 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        const unsigned int id = mResources[i]->GetResourceId();
        if (mResources[i + 1]->GetResourceId() - id > 1)
            return id + 1;
    }
    return mResources[count - 1]->GetResourceId() + 1;
}

void ResourceManager::RemoveAllResources()
{
    std::vector<Resource*> resources;
    resources.swap(mResources);
    for (Resource* resource : resources)
        resource->Release();
}

void ResourceManager::OnLostDeviceBegin()
{
    for (Resource* resource : mResources)
        resource->OnLostDeviceBegin();
}

bool ResourceManager::OnLostDeviceEnd()
{
    // One resource that cannot rebuild must not leave every later one without device objects.
    bool all = true;
    for (Resource* resource : mResources)
        all = resource->OnLostDeviceEnd() && all;
    return all;
}

} // namespace Kestrivane::Core
