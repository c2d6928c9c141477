// A plug-in library's table of plug-ins and the PluginAction that answers from it.
//
// Each library keeps one constant array of rows, one per plug-in, in the order the core numbers
// them; its exported PluginAction passes the call on to AnswerPluginAction with that array.
#pragma once

#include "core/application/Plugin.h"
#include "core/application/PluginFactory.h"

#include <new>

namespace Kestrivane::Core {

// One plug-in: its id and the function that creates its class (null while the class is not part
// of the library: the id is listed and creating it gives null).
struct PluginRow {
    const char* id;
    Plugin* (*create)();
};

template <class T>
Plugin* CreatePlugin()
{
    return new (std::nothrow) T;
}

// PluginAction(0, i): the id of row i; PluginAction(1, i): a new object of row i's class with its
// id set. Null for an index outside the table or an unknown action.
inline void* AnswerPluginAction(const PluginRow* table, int count, int action, int index)
{
    if (index < 0 || index >= count)
        return nullptr;
    const PluginRow& row = table[index];
    switch (action) {
    case PluginActionType_GetId:
        return const_cast<char*>(row.id);
    case PluginActionType_Create: {
        if (row.create == nullptr)
            return nullptr;
        Plugin* plugin = row.create();
        if (plugin != nullptr)
            plugin->SetId(row.id);
        return plugin;
    }
    default:
        return nullptr;
    }
}

} // namespace Kestrivane::Core
