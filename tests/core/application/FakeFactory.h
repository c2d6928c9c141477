// A plug-in factory inside the test program: the protocol of a library without loading one.
#pragma once

#include "core/application/PluginFactory.h"
#include "tests/core/application/plugins/TestPlugins.h"

#include <cstring>
#include <vector>

class FakeFactory : public Kestrivane::Core::PluginFactory {
public:
    explicit FakeFactory(std::vector<TestPlugins::PluginRow> rows) : mRows(std::move(rows)) {}

    unsigned int GetPluginCount() override { return static_cast<unsigned int>(mRows.size()); }
    const char* GetPluginId(unsigned int i) override { return i < mRows.size() ? mRows[i].id : nullptr; }
    bool PluginExist(const char* id) override { return Find(id) >= 0; }
    Kestrivane::Core::Plugin* CreatePlugin(const char* id) override
    {
        const int index = Find(id);
        return index >= 0 ? static_cast<Kestrivane::Core::Plugin*>(TestPlugins::RunAction(mRows.data(), static_cast<int>(mRows.size()), 1, index)) : nullptr;
    }

private:
    int Find(const char* id) const
    {
        for (size_t i = 0; i < mRows.size(); ++i) {
            if (id != nullptr && std::strcmp(mRows[i].id, id) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }

    std::vector<TestPlugins::PluginRow> mRows;
};

// The standard set of the reader tests and the fuzzer: "test.effect" and "test.image" as in the
// Alpha library, counted in state.
inline FakeFactory* MakeStandardFactory(TestPluginState* state)
{
    static TestPluginState* current = nullptr;
    current = state;
    return new FakeFactory({
        {"test.effect", [] { return static_cast<Kestrivane::Core::Plugin*>(new TestPlugins::TestEffect(current, "fake")); }},
        {"test.image", [] { return static_cast<Kestrivane::Core::Plugin*>(new TestPlugins::TestResource(current, "fake")); }},
    });
}
