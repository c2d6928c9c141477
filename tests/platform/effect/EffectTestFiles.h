// Effect files of the tests (tests/platform/effect/data) and their include reader.
#pragma once

#include "platform/gpu/effect/EffectParser.h"

#include <fstream>
#include <sstream>
#include <string>

namespace EffectTest {

inline std::string DataPath(const std::string& name) {
    return std::string(KESTRIVANE_TEST_SOURCE_DIR) + "/platform/effect/data/" + name;
}

inline bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

inline std::string LoadData(const std::string& name) {
    std::string text;
    ReadFile(DataPath(name), text);
    return text;
}

inline Kestrivane::Platform::Effect::IncludeReader DataIncludes() {
    return [](const std::string& name, const std::string&, std::string& text) { return ReadFile(DataPath(name), text); };
}

} // namespace EffectTest
