#include "core/base/Rar.h"

#include "core/base/MemStream.h"
#include "core/base/RarUnpack.h"
#include "platform/os/OsFile.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

namespace Kestrivane::Core {

namespace {

// ---------------------------------------------------------------------------------------------
// Format constants.

constexpr uint8_t Marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr char AlternativeMarker[7] = {'P', 'i', 'r', 'n', 'o', 'x', '!'};

enum BlockType : uint8_t {
    BlockType_Main = 0x73,
    BlockType_File = 0x74,
    BlockType_End = 0x7B, // end of archive (written by later versions, optional)
};

constexpr unsigned BaseHeaderSize = 7;   // CRC, type, flags, header size
constexpr unsigned MainHeaderSize = 13;  // + two reserved fields
constexpr unsigned FileHeaderSize = 32;  // fixed part before the name
constexpr unsigned LargeFieldsSize = 8;  // high words of packed and unpacked size

constexpr unsigned MainFlagSolid = 0x08;
constexpr unsigned MainFlagEncryptedHeaders = 0x80; // RAR 3: headers unreadable without the key

constexpr uint8_t MethodStored = 0x30;

// Unpacker versions this reader decodes: the RAR 2.0 compression (20; 26 is the same data with
// large-file headers). Stored members of RAR 1.3 ... 2.x carry their bytes unchanged.
bool DecodesPacked(unsigned version)
{
    return version == 20 || version == 26;
}
bool ReadsStored(unsigned version)
{
    return version >= 13 && version <= 26;
}
// The RAR 2.0 cipher is the one for version 20 and above; older ciphers are not read.
constexpr unsigned FirstCipherVersion = 20;

// Most bytes one packed byte can produce: a 1-bit symbol repeats up to 261 bytes.
constexpr uint64_t MaxExpansion = 8 * 261;

unsigned Get16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}
unsigned Get32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24;
}

// ---------------------------------------------------------------------------------------------
// The archive file on disk as a stream, read through the platform layer (never through File,
// which an installed archive redirects).
class DiskStream : public Stream {
public:
    bool Open(const char* path) { return mFile.Open(path, false, Platform::OsFileDisposition_OpenExisting); }
    unsigned Read(void* buffer, unsigned count) override { return mFile.Read(buffer, count); }
    unsigned Write(void*, unsigned) override { return 0; }
    unsigned GetSize() override { return mFile.GetSize(); }
    unsigned GetPosition() override { return mFile.Tell(); }
    unsigned SetPosition(unsigned offset, StreamOrigin origin) override
    {
        if (origin != StreamOrigin_Begin || offset <= 0x7FFFFFFFu)
            return mFile.Seek(static_cast<int32_t>(offset), static_cast<Platform::OsSeekOrigin>(origin));
        mFile.Seek(0x7FFFFFFF, Platform::OsSeekOrigin_Begin);
        return mFile.Seek(static_cast<int32_t>(offset - 0x7FFFFFFFu), Platform::OsSeekOrigin_Current);
    }

private:
    Platform::OsFile mFile;
};

// ---------------------------------------------------------------------------------------------
// Walking the blocks.

struct FileHeader {
    uint8_t bytes[0x10000];     // the raw header
    RarMember fields;           // name unused here
    char name[RarMaxName + 1];  // NUL-terminated
    uint64_t dataPos = 0;       // first packed byte
    bool truncated = false;     // the packed data runs past the end of the archive data
};

class BlockWalker {
public:
    BlockWalker(Stream& file) : mFile(file) {}

    // Checks marker and main header at offset; size limits the archive data (0: to the end).
    RarResult RarCheckSignature(unsigned offset, unsigned size)
    {
        const uint64_t fileSize = mFile.GetSize();
        mEnd = size != 0 && offset + static_cast<uint64_t>(size) < fileSize ? offset + static_cast<uint64_t>(size)
                                                                             : fileSize;
        uint8_t head[BaseHeaderSize + MainHeaderSize];
        if (!ReadAt(offset, head, sizeof(head)))
            return RarResult_NotArchive;
        if (std::memcmp(head, Marker, 7) != 0 && std::memcmp(head, AlternativeMarker, 7) != 0)
            return RarResult_NotArchive;
        const uint8_t* main = head + BaseHeaderSize;
        const unsigned headerSize = Get16(main + 5);
        mMainFlags = Get16(main + 3);
        if (main[2] != BlockType_Main || headerSize < MainHeaderSize ||
            offset + uint64_t(BaseHeaderSize) + headerSize > mEnd)
            return RarResult_NotArchive;
        // An embedded archive comment is not covered by the header CRC: accept the CRC of the
        // fixed part or of the whole header.
        if (!HeaderCrcMatches(offset + BaseHeaderSize, main, headerSize, MainHeaderSize))
            return RarResult_NotArchive;
        if (mMainFlags & MainFlagEncryptedHeaders)
            return RarResult_NotArchive;
        mStart = offset;
        mPos = offset + uint64_t(BaseHeaderSize) + headerSize;
        return RarResult_Ok;
    }

    bool IsSolid() const { return (mMainFlags & MainFlagSolid) != 0; }

    // The next file header; false at the end of the archive data or at a block that is not
    // valid archive data.
    bool RarNextBlock(FileHeader& header)
    {
        for (;;) {
            uint8_t base[BaseHeaderSize + 4];
            if (mPos + BaseHeaderSize > mEnd || !ReadAt(mPos, base, BaseHeaderSize))
                return Stop(mPos >= mEnd ? RarWalkEnd_Complete : RarWalkEnd_CutHeader);
            const unsigned type = base[2];
            const unsigned flags = Get16(base + 3);
            const unsigned headerSize = Get16(base + 5);
            if (type == BlockType_End && headerSize >= BaseHeaderSize)
                return Stop(RarWalkEnd_Complete);
            if (headerSize < BaseHeaderSize || type <= BlockType_Main || type >= BlockType_End)
                return Stop(RarWalkEnd_NotABlock);
            if (mPos + headerSize > mEnd)
                return Stop(RarWalkEnd_CutHeader);
            if (type == BlockType_File)
                return RarParseHeader(header, headerSize) || Stop(RarWalkEnd_NotABlock);
            // Comments, authenticity data, sub-blocks and recovery records: passed over by size.
            uint64_t next = mPos + headerSize;
            if (flags & RarFileFlags_LongBlock) {
                if (headerSize < BaseHeaderSize + 4 || !ReadAt(mPos + BaseHeaderSize, base + BaseHeaderSize, 4))
                    return Stop(RarWalkEnd_NotABlock);
                next += Get32(base + BaseHeaderSize);
            }
            if (next > mEnd)
                return Stop(RarWalkEnd_CutMember);
            mPos = next;
        }
    }

    // How the walk ended, and where (bytes from the marker); valid once RarNextBlock was false.
    RarWalkEnd GetWalkEnd() const { return mWalkEnd; }
    uint64_t GetStop() const { return mStop - mStart; }

    bool Seek(uint64_t pos) { return pos <= 0xFFFFFFFFu && mFile.SetPosition(unsigned(pos), StreamOrigin_Begin) == pos; }
    Stream& GetFile() { return mFile; }

private:
    // The first reason kept: after a cut member the walk also meets the end of the data.
    bool Stop(RarWalkEnd end)
    {
        if (mWalkEnd == RarWalkEnd_Complete) {
            mWalkEnd = end;
            mStop = mPos;
        }
        return false;
    }

    bool ReadAt(uint64_t pos, void* buffer, unsigned count)
    {
        return pos + count <= mEnd && Seek(pos) && mFile.Read(buffer, count) == count;
    }

    // True when the stored CRC (low 16 bits of the CRC-32 from the type byte on) matches the
    // whole header or its first coveredPart bytes.
    bool HeaderCrcMatches(uint64_t pos, const uint8_t* start, unsigned headerSize, unsigned coveredPart)
    {
        const unsigned stored = Get16(start);
        if ((RarCrc32(start + 2, coveredPart - 2) & 0xFFFF) == stored)
            return true;
        if (headerSize == coveredPart)
            return false;
        std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[headerSize]);
        return whole && ReadAt(pos, whole.get(), headerSize) && (RarCrc32(whole.get() + 2, headerSize - 2) & 0xFFFF) == stored;
    }

    bool RarParseHeader(FileHeader& header, unsigned headerSize)
    {
        uint8_t* bytes = header.bytes;
        if (headerSize < FileHeaderSize || !ReadAt(mPos, bytes, headerSize))
            return false;
        RarMember& m = header.fields;
        m.flags = static_cast<unsigned short>(Get16(bytes + 3));
        m.packedSize = Get32(bytes + 7);
        m.unpackedSize = Get32(bytes + 11);
        m.hostOs = bytes[15];
        m.fileCrc = Get32(bytes + 16);
        m.fileTime = Get32(bytes + 20);
        m.unpackVersion = bytes[24];
        m.method = bytes[25];
        const unsigned nameSize = Get16(bytes + 26);
        m.attributes = Get32(bytes + 28);
        unsigned nameOffset = FileHeaderSize;
        uint64_t packedHigh = 0;
        m.tooLarge = false;
        if (m.flags & RarFileFlags_Large) {
            nameOffset += LargeFieldsSize;
            if (headerSize < nameOffset)
                return false;
            packedHigh = Get32(bytes + 32);
            m.tooLarge = packedHigh != 0 || Get32(bytes + 36) != 0;
        }
        if (nameOffset + nameSize > headerSize)
            return false;
        // A file comment behind the name is not covered by the header CRC.
        if (!HeaderCrcMatches(mPos, bytes, headerSize, nameOffset + nameSize))
            return false;

        // The name up to its first NUL (names with Unicode add a second form behind a NUL),
        // cut to the longest name kept.
        unsigned kept = 0;
        while (kept < nameSize && kept < RarMaxName && bytes[nameOffset + kept] != 0) {
            header.name[kept] = static_cast<char>(bytes[nameOffset + kept]);
            ++kept;
        }
        header.name[kept] = '\0';
        m.nameSize = static_cast<unsigned short>(kept);

        header.dataPos = mPos + headerSize;
        const uint64_t next = header.dataPos + (packedHigh << 32 | m.packedSize);
        header.truncated = next > mEnd;
        // A member cut short by the end of the file is the last one.
        if (header.truncated)
            Stop(RarWalkEnd_CutMember);
        mPos = header.truncated ? mEnd : next;
        return true;
    }

    Stream& mFile;
    uint64_t mStart = 0;
    uint64_t mEnd = 0;
    uint64_t mPos = 0;
    uint64_t mStop = 0;
    RarWalkEnd mWalkEnd = RarWalkEnd_Complete;
    unsigned mMainFlags = 0;
};

unsigned StartOffset = 0;

// Copies a password into the reader's buffer (at most 254 characters); null gives empty.
struct PasswordBuffer {
    char text[RarCipher::MaxPassword + 1] = {};
    explicit PasswordBuffer(const char* password)
    {
        if (password != nullptr)
            for (unsigned i = 0; i < RarCipher::MaxPassword && password[i] != '\0'; ++i)
                text[i] = password[i];
    }
    ~PasswordBuffer()
    {
        volatile char* p = text;
        for (unsigned i = 0; i < sizeof(text); ++i)
            p[i] = 0;
    }
    bool IsEmpty() const { return text[0] == '\0'; }
};

void WipeString(String& text)
{
    volatile char* p = text;
    for (unsigned i = 0; i < text.Size(); ++i)
        p[i] = 0;
    text.Clear();
}

} // namespace

// =============================================================================================
// Member lists and names

void RarFreeMembers(RarMember* list)
{
    while (list != nullptr) {
        RarMember* next = list->next;
        delete[] list->name;
        delete list;
        list = next;
    }
}

void RarSetStartOffset(unsigned offset)
{
    StartOffset = offset;
}

unsigned RarGetStartOffset()
{
    return StartOffset;
}

int RarMatchName(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : 1;
    for (;; ++a, ++b) {
        unsigned ca = static_cast<unsigned char>(*a == '/' ? '\\' : *a);
        unsigned cb = static_cast<unsigned char>(*b == '/' ? '\\' : *b);
        ca = static_cast<unsigned>(std::toupper(static_cast<int>(ca)));
        cb = static_cast<unsigned>(std::toupper(static_cast<int>(cb)));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

int RarListMembers(Stream& file, unsigned offset, unsigned size, RarMember** list, RarResult* result, RarWalk* walk)
{
    if (list == nullptr)
        return 0;
    *list = nullptr;
    BlockWalker walker(file);
    const RarResult opened = walker.RarCheckSignature(offset, size);
    if (result != nullptr)
        *result = opened;
    if (opened != RarResult_Ok)
        return 0;

    int count = 0;
    RarMember** tail = list;
    std::unique_ptr<FileHeader> header(new (std::nothrow) FileHeader); // not zeroed: 64 KB
    if (!header) {
        if (result != nullptr)
            *result = RarResult_NoMemory;
        return 0;
    }
    while (walker.RarNextBlock(*header)) {
        auto* member = new (std::nothrow) RarMember(header->fields);
        char* name = new (std::nothrow) char[header->fields.nameSize + 1];
        if (member == nullptr || name == nullptr) {
            delete member;
            delete[] name;
            break;
        }
        std::memcpy(name, header->name, header->fields.nameSize + 1);
        member->name = name;
        member->next = nullptr;
        *tail = member;
        tail = &member->next;
        ++count;
    }
    if (count == 0 && result != nullptr)
        *result = RarResult_NotFound;
    if (walk != nullptr) {
        // A cut member stops the walk after it was listed; keep that rather than the end reached.
        walk->end = walker.GetWalkEnd();
        walk->stoppedAt = walker.GetStop();
    }
    return count;
}

int RarListMembers(const char* path, RarMember** list)
{
    if (list != nullptr)
        *list = nullptr;
    DiskStream file;
    if (path == nullptr || !file.Open(path))
        return 0;
    return RarListMembers(file, StartOffset, 0, list);
}

// =============================================================================================
// Extraction

namespace {

// Walks the file headers from the start: every packed member of a solid archive before the
// wanted one runs through the decoder, the wanted one is delivered after its CRC-32 check.
RarResult RarFindAndExtract(BlockWalker& walker, const char* name, const char* password, char** data, unsigned* dataSize)
{
    const PasswordBuffer key(password);
    std::unique_ptr<RarDecoder> decoder(new (std::nothrow) RarDecoder);
    if (!decoder)
        return RarResult_NoMemory;
    bool windowReady = false;
    std::unique_ptr<RarCipher> cipher(new (std::nothrow) RarCipher);
    std::unique_ptr<FileHeader> header(new (std::nothrow) FileHeader); // not zeroed: 64 KB
    if (!header || !cipher)
        return RarResult_NoMemory;

    while (walker.RarNextBlock(*header)) {
        const RarMember& m = header->fields;
        if (m.IsDirectory())
            continue;
        const bool wanted = RarMatchName(name, header->name) == 0;
        const bool stored = m.method == MethodStored;
        // In a solid archive every packed member before the wanted one rebuilds its state.
        if (!wanted && !(walker.IsSolid() && !stored))
            continue;

        const bool encrypted = (m.flags & RarFileFlags_Encrypted) != 0;
        if (m.tooLarge || (m.flags & (RarFileFlags_SplitBefore | RarFileFlags_SplitAfter)) ||
            !(stored ? ReadsStored(m.unpackVersion) : DecodesPacked(m.unpackVersion)) ||
            (encrypted && m.unpackVersion < FirstCipherVersion))
            return RarResult_Unsupported;
        // Sizes the packed data cannot hold are damage, found before anything is allocated.
        if (header->truncated || m.unpackedSize > RarMaxMemberSize ||
            (stored ? m.unpackedSize > m.packedSize : m.unpackedSize > m.packedSize * MaxExpansion + 261))
            return RarResult_Damaged;

        std::unique_ptr<char[]> output;
        if (wanted) {
            output.reset(new (std::nothrow) char[m.unpackedSize ? m.unpackedSize : 1]);
            if (!output)
                return RarResult_NoMemory;
        }
        // An encrypted member without a password is read as it stands: its checksum fails.
        const bool decrypt = encrypted && !key.IsEmpty();
        if (decrypt)
            cipher->RarCipherSetup(key.text);

        RarDecoder::Member input;
        input.source = &walker.GetFile();
        input.packedLeft = m.packedSize;
        input.unpackedSize = m.unpackedSize;
        input.solid = (m.flags & RarFileFlags_Solid) != 0;
        input.cipher = decrypt ? cipher.get() : nullptr;
        input.output = reinterpret_cast<uint8_t*>(output.get());
        if (!walker.Seek(header->dataPos))
            return RarResult_Damaged;

        bool decoded = false;
        if (stored) {
            decoded = decoder->RarCopyStored(input);
        } else {
            if (!windowReady && !decoder->Create())
                return RarResult_NoMemory;
            windowReady = true;
            decoded = decoder->RarExpand(input);
        }
        cipher->Wipe();
        const RarResult failure = encrypted ? RarResult_BadPassword : RarResult_Damaged;
        if (!decoded)
            return failure;
        if (!wanted)
            continue;
        if (RarCrc32(output.get(), m.unpackedSize) != m.fileCrc)
            return failure;
        *data = output.release();
        *dataSize = m.unpackedSize;
        return RarResult_Ok;
    }
    return RarResult_NotFound;
}

} // namespace

RarResult RarExtractMember(Stream& file, unsigned offset, unsigned size, const char* name, const char* password,
                           char** data, unsigned* dataSize)
{
    if (data == nullptr || dataSize == nullptr)
        return RarResult_NotFound;
    *data = nullptr;
    *dataSize = 0;
    if (name == nullptr)
        return RarResult_NotFound;
    BlockWalker walker(file);
    const RarResult opened = walker.RarCheckSignature(offset, size);
    return opened != RarResult_Ok ? opened : RarFindAndExtract(walker, name, password, data, dataSize);
}

int RarExtractMember(void** data, unsigned* size, const char* name, const char* path, const char* password)
{
    if (data != nullptr)
        *data = nullptr;
    if (size != nullptr)
        *size = 0;
    DiskStream file;
    if (data == nullptr || size == nullptr || path == nullptr || !file.Open(path))
        return 0;
    char* bytes = nullptr;
    if (RarExtractMember(file, StartOffset, 0, name, password, &bytes, size) != RarResult_Ok)
        return 0;
    *data = bytes;
    return 1;
}

// =============================================================================================
// Rar

Rar::~Rar()
{
    Close();
}

bool Rar::Open(const char* path, const char* password, unsigned offset, unsigned size)
{
    mLastResult = RarResult_NotArchive;
    if (path == nullptr)
        return false;
    Close();
    mPasswordWorked = false;
    mPath = path;
    mPassword = password;
    mStartOffset = offset;
    mSize = size;
    RarSetStartOffset(offset);

    DiskStream file;
    if (!file.Open(path))
        return false;
    RarResult result = RarResult_NotArchive;
    if (RarListMembers(file, offset, size, &mpFirst, &result, &mWalk) == 0) {
        mLastResult = result;
        return false;
    }
    for (const RarMember* m = mpFirst; m != nullptr; m = m->next)
        if (!m->IsDirectory())
            ++mFileCount;
    mLastResult = RarResult_Ok;
    return true;
}

void Rar::Close()
{
    RarFreeMembers(mpFirst);
    mpFirst = nullptr;
    mPath.Clear();
    WipeString(mPassword);
    mStartOffset = 0;
    mSize = 0;
    mFileCount = 0;
    mWalk = RarWalk();
}

bool Rar::GetFileName(unsigned index, String& name)
{
    if (mFileCount == 0)
        return false;
    for (const RarMember* m = mpFirst; m != nullptr; m = m->next) {
        if (m->IsDirectory())
            continue;
        if (index-- == 0) {
            name = m->name;
            return true;
        }
    }
    return false;
}

MemStream* Rar::OpenFile(const char* name)
{
    mLastResult = RarResult_NotFound;
    if (mFileCount == 0 || mpFirst == nullptr || name == nullptr || std::strlen(name) > RarMaxName)
        return nullptr;
    bool listed = false;
    for (const RarMember* m = mpFirst; m != nullptr && !listed; m = m->next)
        listed = !m->IsDirectory() && RarMatchName(name, m->name) == 0;
    if (!listed)
        return nullptr;

    RarSetStartOffset(mStartOffset);
    DiskStream file;
    if (!file.Open(mPath)) {
        mLastResult = RarResult_NotArchive;
        return nullptr;
    }
    char* data = nullptr;
    unsigned size = 0;
    mLastResult = RarExtractMember(file, mStartOffset, mSize, name, mPassword, &data, &size);
    if (mLastResult != RarResult_Ok)
        return nullptr;
    for (const RarMember* m = mpFirst; m != nullptr && !mPasswordWorked; m = m->next)
        mPasswordWorked = (m->flags & RarFileFlags_Encrypted) && !m->IsDirectory() && RarMatchName(name, m->name) == 0;
    auto* stream = new (std::nothrow) MemStream;
    if (stream == nullptr) {
        delete[] data;
        mLastResult = RarResult_NoMemory;
        return nullptr;
    }
    stream->Create(data, size, MemStreamOptions_OwnsBuffer);
    return stream;
}

const char* Rar::GetLastFailure() const
{
    if (mLastResult == RarResult_BadPassword && mPasswordWorked)
        return RarResultText(RarResult_Damaged);
    return mLastResult == RarResult_NotFound ? "not in the data archive" : RarResultText(mLastResult);
}

const char* RarResultText(RarResult result)
{
    switch (result) {
    case RarResult_Ok: return "ok";
    case RarResult_NotArchive: return "not a readable RAR 2.x archive";
    case RarResult_NotFound: return "no such member";
    case RarResult_Unsupported: return "unsupported method or version";
    case RarResult_BadPassword: return "wrong or missing password";
    case RarResult_Damaged: return "damaged data";
    case RarResult_NoMemory: return "out of memory";
    }
    return "unknown failure";
}

} // namespace Kestrivane::Core
