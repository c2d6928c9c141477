// Plug-in libraries: shared objects named "*.fx" in the working directory that create effects and
// resources by id, and the manager that loads them and asks them in load order.
//
// The export protocol. Every export has C linkage and is found by name:
//   PluginAction(int action, int index) -> void*   required
//       action 0: the id text of plug-in number index (owned by the library, valid while it is
//                 loaded), or null past the last one; ids are numbered from 0 without gaps.
//       action 1: a new object of plug-in number index (a Plugin whose id the library has set);
//                 the caller owns it.
//   GetDesc() -> const char*                        optional: a description of the library
//   OnStartup(Application*) -> bool                 optional: start-up, false aborts it
//   OnProgress(float fraction)                      optional: loading progress
//   OnProgressDone()                                optional: loading has finished
//   OnSetupDialog() -> bool                         optional: replaces the setup dialog
// Only the main library's ("mainfactory") OnStartup, OnProgress, OnProgressDone and OnSetupDialog
// are ever called.
#pragma once

#include "core/base/String.h"

#include <vector>

namespace Kestrivane::Core {

class Application;
class Plugin;

// Writes a library's exports; tests and plug-in libraries use these for their definitions.
#define KESTRIVANE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

using PluginActionFunction = void* (*)(int action, int index);
using PluginGetDescFunction = const char* (*)();
using PluginStartupFunction = bool (*)(Application* application);
using PluginProgressFunction = void (*)(float fraction);
using PluginProgressDoneFunction = void (*)();
using PluginSetupDialogFunction = bool (*)();

// Actions of PluginAction.
enum PluginActionType {
    PluginActionType_GetId = 0,
    PluginActionType_Create = 1,
};

// A library's exports, resolved once by PluginFactory::Reload; null where the library lacks one.
struct PluginExports {
    PluginGetDescFunction getDesc = nullptr;               // GetDesc: read by PluginFactory::GetDesc
    void* getPluginCount = nullptr;                        // GetPluginCount: kept, never called
    void* getPluginId = nullptr;                           // GetPluginId: kept, never called
    void* createPlugin = nullptr;                          // CreatePlugin: kept, never called
    PluginProgressFunction onProgress = nullptr;           // OnProgress: before each resource and effect is loaded
    PluginProgressDoneFunction onProgressDone = nullptr;   // OnProgressDone: once loading is complete
    PluginStartupFunction onStartup = nullptr;             // OnStartup: once the device and sound are open
    PluginSetupDialogFunction onSetupDialog = nullptr;     // OnSetupDialog: in place of the setup dialog
    PluginActionFunction pluginAction = nullptr;           // PluginAction: every id query and creation
};

// One loaded plug-in library.
class PluginFactory {
public:
    // Constructs empty, then Reload(fileName).
    explicit PluginFactory(const char* fileName);
    // Frees the library.
    virtual ~PluginFactory();
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    // Plug-ins offered: PluginAction(0, i) for i = 0, 1, ... until null.
    virtual unsigned int GetPluginCount();
    // PluginAction(0, i); null past the end or without a library.
    virtual const char* GetPluginId(unsigned int i);
    // A new object of the plug-in whose id equals id exactly; null when the library has none.
    virtual Plugin* CreatePlugin(const char* id);
    virtual bool PluginExist(const char* id);
    // The library's description, or "" without a GetDesc export.
    virtual const char* GetDesc();
    virtual PluginProgressFunction GetOnProgress() const { return mExports.onProgress; }
    virtual PluginProgressDoneFunction GetOnProgressDone() const { return mExports.onProgressDone; }
    virtual PluginStartupFunction GetOnStartup() const { return mExports.onStartup; }
    virtual PluginSetupDialogFunction GetOnSetupDialog() const { return mExports.onSetupDialog; }
    // Frees the library loaded before, then loads fileName (a bare name: from the working
    // directory) and resolves its exports. False, with a log line carrying the loader's message,
    // when it does not load or lacks PluginAction (a library without PluginAction stays loaded
    // until the factory is deleted or reloaded). Logs "Loading fx library '<name>'" on success.
    virtual bool Reload(const char* fileName);

    bool Reload() { return Reload(String(mFileName)); }
    const String& GetDllFilename() const { return mFileName; }
    void* GetDll() const { return mpLibrary; }
    const PluginExports& GetExports() const { return mExports; }

protected:
    // For factories that are not backed by a library (tests): no file, no exports.
    PluginFactory() = default;

private:
    void Free();
    // The number of the plug-in with that id, or -1.
    int FindPlugin(const char* id);

    String mFileName;
    void* mpLibrary = nullptr;
    PluginExports mExports;
};

// The plug-in libraries in load order, owned.
class PluginFactoryManager {
public:
    PluginFactoryManager() = default;
    ~PluginFactoryManager() { RemoveAllFactories(); }
    PluginFactoryManager(const PluginFactoryManager&) = delete;
    PluginFactoryManager& operator=(const PluginFactoryManager&) = delete;

    // Deletes every factory, makes directory the current directory (an empty text, or a failure,
    // leaves it unchanged) and loads every file matching "*.fx" there in file-name order, leaving
    // out those that fail. Returns true.
    bool Reload(const char* directory);
    // The first factory whose file name equals fileName ignoring case, else null.
    PluginFactory* FindFactory(const char* fileName) const;
    // Asks the factories in load order; the first that offers id creates it. Null when none does.
    Plugin* CreatePlugin(const char* id);
    unsigned int GetPluginCount() const;
    // Id number i counted over all factories in load order; null past the end.
    const char* GetPluginId(unsigned int i) const;
    void GetPluginNames(std::vector<String>& names) const;
    // Appends (null is ignored); the manager owns the factory.
    void AddFactory(PluginFactory* factory);
    void RemoveAllFactories();
    unsigned int GetFactoryCount() const { return static_cast<unsigned int>(mFactories.size()); }
    // Null for an index out of range.
    PluginFactory* GetFactory(unsigned int i) const { return i < mFactories.size() ? mFactories[i] : nullptr; }

private:
    std::vector<PluginFactory*> mFactories;
};

} // namespace Kestrivane::Core
