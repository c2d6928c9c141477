// Loads the plug-in libraries named on the command line, in that order, from the working
// directory through the core's loader, and reports what the process then holds:
//   "mapped <path> <device>:<inode>" for every "*.fx" file mapped into the process, once per
//       time it was loaded (each load maps the file's start, offset 0, once),
//   "id <plug-in id>" for every plug-in the loaded libraries offer, in load order,
//   "made <plug-in id>" for each of "brel.clearscreen" and "zarvo.scene" that could be made.
// The link tests run it from a copy of the output folder.
#include "core/application/Plugin.h"
#include "core/application/PluginFactory.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

using namespace Kestrivane;

int main(int argc, char** argv)
{
    Core::PluginFactoryManager manager;
    for (int i = 1; i < argc; ++i) {
        auto* factory = new Core::PluginFactory(argv[i]);
        if (factory->GetExports().pluginAction == nullptr) {
            delete factory;
            continue;
        }
        manager.AddFactory(factory);
    }

    std::ifstream maps("/proc/self/maps");
    std::multiset<std::string> mapped;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".fx") == 0 && std::stoull(offset, nullptr, 16) == 0)
            mapped.insert(path + " " + device + ":" + inode);
    }
    for (const std::string& entry : mapped)
        std::printf("mapped %s\n", entry.c_str());

    std::vector<Core::String> ids;
    manager.GetPluginNames(ids);
    for (const Core::String& id : ids)
        std::printf("id %s\n", id.c_str());
    for (const char* id : {"brel.clearscreen", "zarvo.scene"}) {
        std::unique_ptr<Core::Plugin> plugin(manager.CreatePlugin(id));
        if (plugin != nullptr)
            std::printf("made %s\n", plugin->GetId());
    }
    std::fflush(stdout);
    return 0;
}
