// Fuzz target: arbitrary bytes as a sound file. Data the file decoders identify (WAV, OGG, MP3)
// goes to them, anything else to the module reader. Each decoder reads up to a second, seeks to
// a few places and reads again; the size's low bits pick the options.
#include "platform/audio/AudioDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Kestrivane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoder = AudioCreateDecoder(data, size, (size & 1) != 0);
    if (decoder) {
        // The decoders promise at most 64 channels (the mixer's buffers rely on it).
        if (decoder->GetChannels() == 0 || decoder->GetChannels() > 64)
            __builtin_trap();
        std::vector<float> out(size_t(1024) * decoder->GetChannels());
        uint32_t total = 0;
        for (int i = 0; i < 16 && total < 16384; ++i) {
            const uint32_t n = decoder->Read(out.data(), 1024);
            if (n > 1024)
                __builtin_trap();
            if (n == 0)
                break;
            total += n;
        }
        decoder->Seek(decoder->GetLength() / 3);
        decoder->Read(out.data(), 1024);
        decoder->Seek(0);
        decoder->Read(out.data(), 1024);
        decoder->Seek(decoder->GetLength() + 1000);
        return 0;
    }
    auto module = AudioCreateModuleDecoder(data, size, 8000, (size & 2) != 0);
    if (!module)
        return 0;
    std::vector<float> out(2 * 4096);
    module->SetLoop((size & 4) != 0);
    module->GetOrderCount();
    module->GetDurationSeconds();
    for (int i = 0; i < 2; ++i)
        module->Read(out.data(), 4096);
    module->SeekOrder(uint32_t(size >> 3) & 15, 3);
    module->Read(out.data(), 1024);
    module->Seek(module->GetLength() / 2);
    module->Read(out.data(), 1024);
    return 0;
}
