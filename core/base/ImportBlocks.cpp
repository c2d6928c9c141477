// The importers' large arrays: blocks of their own that a freed object leaves for the next.
//
// Each block has a header before the data: a mapping of its own from MappedBlockBytes up, a heap
// block below. A freed mapping is kept for the next object (up to KeptBytes in all; its pages
// marked free, for the system to take back only when it needs them) until
// Platform::OsReturnFreedMemory (the end of a show's loading), and a block asked for later takes
// the smallest kept mapping it fits in (one at most twice its size). So a large object's arrays
// never sit in the heap between the engine's other large blocks (a second load would find those
// blocks' places taken and grow the heap), and loading the same object, or a smaller one, again
// touches no new pages for them. Under AddressSanitizer every block is a heap block, so that
// reads past an array's end are caught.
#include "core/base/ImportBlocks.h"

#include "platform/os/OsProcess.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace Kestrivane::Core {

namespace {

struct BlockHeader {
    size_t capacity; // usable bytes after the header
    size_t mapped;   // the mapping's length, or 0 for a heap block
};
static_assert(sizeof(BlockHeader) == 16, "the data after the header stays 16-byte aligned");
#if defined(__SANITIZE_ADDRESS__)
#define KESTRIVANE_IMPORT_HEAP_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIVANE_IMPORT_HEAP_BLOCKS 1
#endif
#endif
#ifdef KESTRIVANE_IMPORT_HEAP_BLOCKS
constexpr size_t MappedBlockBytes = SIZE_MAX;
#else
constexpr size_t MappedBlockBytes = size_t(256) << 10;
#endif
constexpr size_t KeptBytes = size_t(64) << 20;
constexpr int KeptMappings = 32;

struct KeptBlocks {
    std::mutex lock;
    BlockHeader* blocks[KeptMappings] = {};
    size_t bytes = 0;
};

KeptBlocks& Kept()
{
    static KeptBlocks kept;
    return kept;
}

// Unmaps every kept mapping (Platform::OsReturnFreedMemory calls it).
void ReleaseKeptMappings()
{
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    for (BlockHeader*& block : kept.blocks)
        if (block != nullptr) {
            munmap(block, block->mapped);
            block = nullptr;
        }
    kept.bytes = 0;
}

BlockHeader* TakeKeptMapping(size_t bytes)
{
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    int best = -1;
    for (int i = 0; i < KeptMappings; ++i) {
        const BlockHeader* b = kept.blocks[i];
        if (b != nullptr && b->capacity >= bytes && b->capacity / 2 <= bytes &&
            (best < 0 || b->capacity < kept.blocks[best]->capacity))
            best = i;
    }
    if (best < 0)
        return nullptr;
    BlockHeader* block = kept.blocks[best];
    kept.blocks[best] = nullptr;
    kept.bytes -= block->mapped;
    return block;
}

BlockHeader* HeaderOf(void* data) { return static_cast<BlockHeader*>(data) - 1; }

} // namespace

void* ImportBlockNew(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    BlockHeader* block = nullptr;
    if (bytes < MappedBlockBytes) {
        block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
        if (block == nullptr)
            return nullptr;
        *block = {bytes, 0};
    } else if ((block = TakeKeptMapping(bytes)) == nullptr) {
        static std::once_flag registered;
        std::call_once(registered, [] { Platform::OsOnReturnFreedMemory(ReleaseKeptMappings); });
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        if (bytes > SIZE_MAX - sizeof(BlockHeader) - page)
            return nullptr;
        const size_t length = (sizeof(BlockHeader) + bytes + page - 1) / page * page;
        void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        block = static_cast<BlockHeader*>(mapping);
        *block = {length - sizeof(BlockHeader), length};
    }
    return block + 1;
}

size_t ImportBlockCapacity(void* data) { return data != nullptr ? HeaderOf(data)->capacity : 0; }

void ImportBlockFree(void* data)
{
    if (data == nullptr)
        return;
    BlockHeader* block = HeaderOf(data);
    if (block->mapped == 0) {
        std::free(block);
        return;
    }
    {
        KeptBlocks& kept = Kept();
        std::lock_guard<std::mutex> hold(kept.lock);
        for (int i = 0; i < KeptMappings && kept.bytes + block->mapped <= KeptBytes; ++i)
            if (kept.blocks[i] == nullptr) {
                // The header's page stays in use; the rest may go back to the system.
                const size_t page = size_t(sysconf(_SC_PAGESIZE));
                if (block->mapped > page)
                    madvise(reinterpret_cast<char*>(block) + page, block->mapped - page, MADV_FREE);
                kept.blocks[i] = block;
                kept.bytes += block->mapped;
                return;
            }
    }
    munmap(block, block->mapped);
}

} // namespace Kestrivane::Core
