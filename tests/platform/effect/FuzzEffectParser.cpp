// Fuzz target: the effect-file front end on arbitrary text (includes resolve to the same text).
#include "platform/gpu/effect/EffectParser.h"

#include <cstddef>
#include <cstdint>

using namespace Kestrivane::Platform::Effect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    EffectSource out;
    std::string error;
    ParseEffect(text.data(), text.size(), "fuzz.fx", {{"FUZZ", "1"}},
                [&](const std::string&, const std::string&, std::string& inc) {
                    inc = text.substr(0, text.size() / 2);
                    return true;
                },
                out, error);
    return 0;
}
