// Opens the input as a RAR archive and extracts every file member, with a password so that the
// decryption paths run too. Each input runs twice: as it is, and with the CRC of every header
// that the walk reaches set right, so that mutated headers get past the CRC test and into the
// field checks behind it.
#include "core/base/MemStream.h"
#include "core/base/Rar.h"
#include "core/base/RarUnpack.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace Kestrivane::Core;

namespace {

void ExtractAll(uint8_t* data, size_t size)
{
    MemStream file;
    file.Create(data, static_cast<unsigned>(size), MemStreamOptions_None);
    RarMember* list = nullptr;
    RarListMembers(file, 0, 0, &list);
    // A bounded amount of work: each extraction walks and decodes from the start (all members
    // before it, in a solid archive), and sizes the headers claim can reach a gigabyte.
    uint64_t claimed = 0;
    for (const RarMember* m = list; m != nullptr; m = m->next)
        claimed += m->unpackedSize;
    const unsigned limit = claimed > (32u << 20) ? 1 : 16;
    unsigned extracted = 0;
    for (const RarMember* m = list; m != nullptr && extracted < limit; m = m->next) {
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

    // The Rar object over the same bytes as a file: members read at the places its listing
    // found, once by name and once in one pass, within the same bound of work.
    const int fd = memfd_create("fuzzrar", 0);
    if (fd < 0)
        return;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        Rar rar;
        if (rar.Open(path.c_str(), "password", 0)) {
            String name;
            for (unsigned i = 0; i < limit && rar.GetFileName(i, name); ++i)
                delete rar.OpenFile(name);
            unsigned visited = 0;
            rar.UnpackEvery([&](unsigned, const RarMember&, RarResult, const char* bytes, unsigned length) {
                volatile uint8_t sum = 0;
                for (unsigned i = 0; i < length; ++i)
                    sum = static_cast<uint8_t>(sum + bytes[i]);
                return ++visited < limit;
            });
        }
    }
    close(fd);
}

unsigned Get16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

// Walks the blocks as the reader does and writes the CRC of each header over its whole length.
void RepairHeaderCrcs(std::vector<uint8_t>& bytes)
{
    auto seal = [&](size_t at, size_t length) {
        const unsigned crc = RarCrc32(bytes.data() + at + 2, static_cast<unsigned>(length - 2)) & 0xFFFF;
        bytes[at] = static_cast<uint8_t>(crc);
        bytes[at + 1] = static_cast<uint8_t>(crc >> 8);
    };
    size_t pos = 7;
    for (int blocks = 0; blocks < 1000 && pos + 7 <= bytes.size(); ++blocks) {
        const unsigned flags = Get16(&bytes[pos + 3]);
        const size_t headerSize = Get16(&bytes[pos + 5]);
        if (headerSize < 7 || pos + headerSize > bytes.size())
            return;
        seal(pos, headerSize);
        size_t data = 0;
        // File headers always have data behind them (their packed size); others with 0x8000.
        if ((bytes[pos + 2] == 0x74 || (flags & 0x8000)) && headerSize >= 11)
            data = bytes[pos + 7] | bytes[pos + 8] << 8 | bytes[pos + 9] << 16 | size_t(bytes[pos + 10]) << 24;
        pos += headerSize + data;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFF)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    ExtractAll(bytes.data(), bytes.size());
    RepairHeaderCrcs(bytes);
    if (bytes != std::vector<uint8_t>(data, data + size))
        ExtractAll(bytes.data(), bytes.size());
    return 0;
}
