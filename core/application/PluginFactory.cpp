#include "core/application/PluginFactory.h"

#include "core/application/Plugin.h"
#include "core/base/Log.h"
#include "platform/os/OsDirectory.h"
#include "platform/os/OsLibrary.h"
#include "platform/os/OsProcess.h"

#include <cstring>

namespace Kestrivane::Core {

namespace {

// An id query must end: a library that never answers null is cut off here.
constexpr int MaxPluginsPerLibrary = 65536;

template <typename Function>
Function Resolve(void* library, const char* name)
{
    return reinterpret_cast<Function>(Platform::OsGetLibraryFunction(library, name));
}

} // namespace

// PluginFactory ------------------------------------------------------------------------------------

PluginFactory::PluginFactory(const char* fileName)
{
    Reload(fileName);
}

PluginFactory::~PluginFactory()
{
    Free();
}

void PluginFactory::Free()
{
    Platform::OsFreeLibrary(mpLibrary);
    mpLibrary = nullptr;
    mExports = PluginExports();
}

bool PluginFactory::Reload(const char* fileName)
{
    Free();
    mFileName = fileName;
    mpLibrary = Platform::OsLoadLibrary(mFileName);
    if (mpLibrary == nullptr) {
        Log::Output("Unable to load fx library '%s': %s\n", mFileName.c_str(), Platform::OsGetLibraryError().c_str());
        return false;
    }
    mExports.getDesc = Resolve<PluginGetDescFunction>(mpLibrary, "GetDesc");
    mExports.getPluginCount = Resolve<void*>(mpLibrary, "GetPluginCount");
    mExports.getPluginId = Resolve<void*>(mpLibrary, "GetPluginId");
    mExports.createPlugin = Resolve<void*>(mpLibrary, "CreatePlugin");
    mExports.onProgress = Resolve<PluginProgressFunction>(mpLibrary, "OnProgress");
    mExports.onProgressDone = Resolve<PluginProgressDoneFunction>(mpLibrary, "OnProgressDone");
    mExports.onStartup = Resolve<PluginStartupFunction>(mpLibrary, "OnStartup");
    mExports.onSetupDialog = Resolve<PluginSetupDialogFunction>(mpLibrary, "OnSetupDialog");
    mExports.pluginAction = Resolve<PluginActionFunction>(mpLibrary, "PluginAction");
    if (mExports.pluginAction == nullptr) {
        Log::Output("Fx library '%s' has no PluginAction, left out: %s\n", mFileName.c_str(), Platform::OsGetLibraryError().c_str());
        return false;
    }
    Log::Output("Loading fx library '%s'\n", mFileName.c_str());
    return true;
}

unsigned int PluginFactory::GetPluginCount()
{
    if (mExports.pluginAction == nullptr)
        return 0;
    int count = 0;
    while (count < MaxPluginsPerLibrary && mExports.pluginAction(PluginActionType_GetId, count) != nullptr)
        ++count;
    return static_cast<unsigned int>(count);
}

const char* PluginFactory::GetPluginId(unsigned int i)
{
    if (mExports.pluginAction == nullptr || i >= static_cast<unsigned int>(MaxPluginsPerLibrary))
        return nullptr;
    return static_cast<const char*>(mExports.pluginAction(PluginActionType_GetId, static_cast<int>(i)));
}

int PluginFactory::FindPlugin(const char* id)
{
    if (mExports.pluginAction == nullptr || id == nullptr)
        return -1;
    for (int i = 0; i < MaxPluginsPerLibrary; ++i) {
        const char* name = static_cast<const char*>(mExports.pluginAction(PluginActionType_GetId, i));
        if (name == nullptr)
            break;
        if (std::strcmp(name, id) == 0)
            return i;
    }
    return -1;
}

bool PluginFactory::PluginExist(const char* id)
{
    return FindPlugin(id) >= 0;
}

Plugin* PluginFactory::CreatePlugin(const char* id)
{
    const int index = FindPlugin(id);
    if (index < 0)
        return nullptr;
    return static_cast<Plugin*>(mExports.pluginAction(PluginActionType_Create, index));
}

const char* PluginFactory::GetDesc()
{
    if (mExports.getDesc == nullptr)
        return "";
    const char* text = mExports.getDesc();
    return text != nullptr ? text : "";
}

// PluginFactoryManager -----------------------------------------------------------------------------

bool PluginFactoryManager::Reload(const char* directory)
{
    RemoveAllFactories();
    if (directory != nullptr && *directory != '\0')
        Platform::OsSetWorkingDirectory(directory);
    // File-name order: the order in which a file system lists a folder is not stable, and the
    // first library that offers an id creates it.
    for (const std::string& name : Platform::OsListFiles("", "*.fx")) {
        PluginFactory* factory = new PluginFactory(name.c_str());
        if (factory->GetExports().pluginAction != nullptr)
            mFactories.push_back(factory);
        else
            delete factory; // also frees a library that loaded without PluginAction
    }
    return true;
}

PluginFactory* PluginFactoryManager::FindFactory(const char* fileName) const
{
    for (PluginFactory* factory : mFactories) {
        if (EqualsIgnoreCase(factory->GetDllFilename(), fileName))
            return factory;
    }
    return nullptr;
}

Plugin* PluginFactoryManager::CreatePlugin(const char* id)
{
    if (id == nullptr)
        return nullptr;
    for (PluginFactory* factory : mFactories) {
        if (factory->PluginExist(id))
            return factory->CreatePlugin(id);
    }
    return nullptr;
}

unsigned int PluginFactoryManager::GetPluginCount() const
{
    unsigned int count = 0;
    for (PluginFactory* factory : mFactories)
        count += factory->GetPluginCount();
    return count;
}

const char* PluginFactoryManager::GetPluginId(unsigned int i) const
{
    for (PluginFactory* factory : mFactories) {
        const unsigned int count = factory->GetPluginCount();
        if (i < count)
            return factory->GetPluginId(i);
        i -= count;
    }
    return nullptr;
}

void PluginFactoryManager::GetPluginNames(std::vector<String>& names) const
{
    for (PluginFactory* factory : mFactories) {
        const unsigned int count = factory->GetPluginCount();
        for (unsigned int i = 0; i < count; ++i)
            names.push_back(factory->GetPluginId(i));
    }
}

void PluginFactoryManager::AddFactory(PluginFactory* factory)
{
    if (factory != nullptr)
        mFactories.push_back(factory);
}

void PluginFactoryManager::RemoveAllFactories()
{
    std::vector<PluginFactory*> factories;
    factories.swap(mFactories);
    for (PluginFactory* factory : factories)
        delete factory;
}

} // namespace Kestrivane::Core
