// libFuzzer target: loads arbitrary bytes as an XM module and renders one second of it.
#include "core/music/XmPlayer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Kestrivane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    XmModule* module = XmPlayer::LoadModuleFromMemory(data, size);
    if (module == nullptr)
        return 0;
    constexpr unsigned Rate = 44100;
    std::vector<int16_t> pcm(2 * Rate);
    XmPlayer::BeginRender(module, Rate, 0);
    XmPlayer::Render(module, pcm.data(), Rate);
    XmPlayer::FreeModule(module);
    return 0;
}
