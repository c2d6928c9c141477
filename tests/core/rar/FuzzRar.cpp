// Opens the input as a RAR archive and extracts every file member, with a password so that the
// decryption paths run too.
#include "core/base/MemStream.h"
#include "core/base/Rar.h"

#include <cstddef>
#include <cstdint>

using namespace Kestrivane::Core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFF)
        return 0;
    MemStream file;
    file.Create(const_cast<uint8_t*>(data), static_cast<unsigned>(size), MemStreamOptions_None);
    RarMember* list = nullptr;
    RarListMembers(file, 0, 0, &list);
    // A bounded number of extractions: each one walks and decodes from the start.
    unsigned extracted = 0;
    for (const RarMember* m = list; m != nullptr && extracted < 16; m = m->next) {
        if (m->IsDirectory())
            continue;
        char* bytes = nullptr;
        unsigned length = 0;
        if (RarExtractMember(file, 0, 0, m->name, "password", &bytes, &length) == RarResult_Ok) {
            // Touch every byte so that a buffer of the wrong size shows.
            volatile uint8_t sum = 0;
            for (unsigned i = 0; i < length; ++i)
                sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        delete[] bytes;
        ++extracted;
    }
    RarFreeMembers(list);
    return 0;
}
