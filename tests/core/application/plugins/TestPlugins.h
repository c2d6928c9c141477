// The plug-in objects of the test libraries: an effect and a resource with one property of each
// type, counted so that tests see leaks. Each library defines its own table of ids.
#pragma once

#include "core/application/Effect.h"
#include "core/application/Resource.h"

#include "tests/core/application/plugins/TestPluginState.h"

namespace TestPlugins {

using namespace Kestrivane::Core;

class TestEffect : public Effect {
public:
    TestEffect(TestPluginState* state, const char* library) : mpState(state), mLibrary(library)
    {
        ++mpState->liveObjects;
        AddProperty("color", "1,1,1,1", PropertyType_Float, mColor, "");
        AddProperty("count", "3", PropertyType_Int, &mCount, "static=1");
        AddProperty("text", "hello", PropertyType_String, &mText, "");
        AddProperty("image", "0", PropertyType_Resource, &mpImage, "resource=test.image");
    }
    ~TestEffect() override { --mpState->liveObjects; }
    const char* GetDesc() override { return mLibrary; }

    TestPluginState* mpState;
    const char* mLibrary;
    float mColor[4] = {};
    int mCount = 0;
    String mText;
    void* mpImage = nullptr;
};

class TestResource : public Resource {
public:
    TestResource(TestPluginState* state, const char* library) : mpState(state), mLibrary(library)
    {
        ++mpState->liveObjects;
        AddProperty("file", "", PropertyType_String, &mFile, "");
        AddProperty("size", "0,0", PropertyType_Int, mSize, "");
    }
    ~TestResource() override { --mpState->liveObjects; }
    const char* GetDesc() override { return mLibrary; }
    const char* GetResourceType() override { return "test.image"; }
    void* GetResourceData() override { return &mFile; }
    bool Import() override { return true; }

    TestPluginState* mpState;
    const char* mLibrary;
    String mFile;
    int mSize[2] = {};
};

// One row per plug-in: its id and how to make it. PluginAction's two actions both index it.
struct PluginRow {
    const char* id;
    Plugin* (*create)();
};

inline void* RunAction(const PluginRow* rows, int count, int action, int index)
{
    if (index < 0 || index >= count)
        return nullptr;
    if (action == 0)
        return const_cast<char*>(rows[index].id);
    if (action == 1) {
        Plugin* plugin = rows[index].create();
        plugin->SetId(rows[index].id);
        return plugin;
    }
    return nullptr;
}

} // namespace TestPlugins
