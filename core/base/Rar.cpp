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
// which an installed archive redirects). Small reads (the block headers of a walk) are served
// from a read-ahead buffer, so that a walk over thousands of members costs a few system calls
// per buffer rather than several per member; large reads (a member's data) go straight into
// the caller's memory.
class DiskStream : public Stream {
public:
    static constexpr unsigned BufferSize = 64 * 1024;

    bool Open(const char* path)
    {
        mSize = 0;
        if (!mFile.Open(path, false, Platform::OsFileDisposition_OpenExisting))
            return false;
        mSize = mFile.GetSize();
        return true;
    }
    unsigned Read(void* buffer, unsigned count) override
    {
        auto* out = static_cast<uint8_t*>(buffer);
        unsigned done = 0;
        while (done < count) {
            if (mBufferPos < mBufferEnd) {
                const unsigned n = count - done < mBufferEnd - mBufferPos ? count - done : mBufferEnd - mBufferPos;
                std::memcpy(out + done, mBuffer.get() + mBufferPos, n);
                mBufferPos += n;
                done += n;
                continue;
            }
            // The buffer is used up: its bytes lie behind the file position.
            const uint64_t at = mBufferStart + mBufferEnd;
            mBufferStart = at;
            mBufferPos = mBufferEnd = 0;
            if (!SeekFile(at))
                break;
            if (count - done >= BufferSize) {
                const unsigned n = mFile.Read(out + done, count - done);
                mBufferStart += n;
                done += n;
                break;
            }
            if (!mBuffer)
                mBuffer.reset(new (std::nothrow) uint8_t[BufferSize]);
            if (!mBuffer)
                break;
            mBufferEnd = mFile.Read(mBuffer.get(), BufferSize);
            if (mBufferEnd == 0)
                break;
        }
        return done;
    }
    unsigned Write(void*, unsigned) override { return 0; }
    unsigned GetSize() override { return mSize; }
    unsigned GetPosition() override { return static_cast<unsigned>(mBufferStart + mBufferPos); }
    unsigned SetPosition(unsigned offset, StreamOrigin origin) override
    {
        uint64_t target = offset;
        if (origin == StreamOrigin_Current)
            target += mBufferStart + mBufferPos;
        else if (origin == StreamOrigin_End)
            target = static_cast<uint64_t>(static_cast<int64_t>(mSize) + static_cast<int32_t>(offset));
        if (target > mSize)
            target = mSize;
        if (target >= mBufferStart && target <= mBufferStart + mBufferEnd) {
            mBufferPos = static_cast<unsigned>(target - mBufferStart);
        } else {
            mBufferStart = target;
            mBufferPos = mBufferEnd = 0;
        }
        return static_cast<unsigned>(target);
    }

private:
    bool SeekFile(uint64_t pos)
    {
        if (pos <= 0x7FFFFFFFu)
            return mFile.Seek(static_cast<int32_t>(pos), Platform::OsSeekOrigin_Begin) == pos;
        mFile.Seek(0x7FFFFFFF, Platform::OsSeekOrigin_Begin);
        return mFile.Seek(static_cast<int32_t>(pos - 0x7FFFFFFFu), Platform::OsSeekOrigin_Current) == pos;
    }

    Platform::OsFile mFile;
    uint32_t mSize = 0;
    std::unique_ptr<uint8_t[]> mBuffer;
    uint64_t mBufferStart = 0; // file position of the buffer's first byte
    unsigned mBufferPos = 0;   // next byte to deliver
    unsigned mBufferEnd = 0;   // bytes valid in the buffer
};

// ---------------------------------------------------------------------------------------------
// Walking the blocks.

struct FileHeader {
    uint8_t bytes[0x10000];     // the raw header
    RarMember fields;           // name unused here
    char name[RarMaxName + 1];  // NUL-terminated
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

    // The file header that starts at pos (found by an earlier walk); false when there is none.
    bool ReadFileHeaderAt(uint64_t pos, FileHeader& header)
    {
        uint8_t base[BaseHeaderSize];
        if (pos < mStart || pos + BaseHeaderSize > mEnd || !ReadAt(pos, base, BaseHeaderSize))
            return false;
        const unsigned headerSize = Get16(base + 5);
        if (base[2] != BlockType_File || pos + headerSize > mEnd)
            return false;
        mPos = pos;
        return RarParseHeader(header, headerSize);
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
        m.headerPos = mPos;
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

        // The name up to its first NUL (names with Unicode add a second form behind a NUL).
        unsigned kept = 0;
        while (kept < nameSize && kept < RarMaxName && bytes[nameOffset + kept] != 0) {
            header.name[kept] = static_cast<char>(bytes[nameOffset + kept]);
            ++kept;
        }
        header.name[kept] = '\0';
        m.nameSize = static_cast<unsigned short>(kept);

        m.dataPos = mPos + headerSize;
        const uint64_t next = m.dataPos + (packedHigh << 32 | m.packedSize);
        m.truncated = next > mEnd;
        // A member cut short by the end of the file is the last one.
        if (m.truncated)
            Stop(RarWalkEnd_CutMember);
        mPos = m.truncated ? mEnd : next;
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

namespace {

int ListMembers(Stream& file, unsigned offset, unsigned size, RarMember** list, RarResult* result, RarWalk* walk,
                bool* solid)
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
    if (solid != nullptr)
        *solid = walker.IsSolid();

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

} // namespace

int RarListMembers(Stream& file, unsigned offset, unsigned size, RarMember** list, RarResult* result, RarWalk* walk)
{
    return ListMembers(file, offset, size, list, result, walk, nullptr);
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

bool SeekTo(Stream& file, uint64_t pos)
{
    return pos <= 0xFFFFFFFFu && file.SetPosition(unsigned(pos), StreamOrigin_Begin) == pos;
}

// Unpacks members one after the other through one decoder, so that the packed members of a
// solid archive carry its state on to the members after them.
class MemberUnpacker {
public:
    explicit MemberUnpacker(const char* password) : mKey(password) {}

    // A member of a solid archive that is packed needs the packed ones before it.
    static bool NeedsHistory(const RarMember& m, bool solidArchive) { return solidArchive && m.method != MethodStored; }
    // A packed member that does not continue the one before: decoding may start there.
    static bool StartsAfresh(const RarMember& m) { return m.method == MethodStored || (m.flags & RarFileFlags_Solid) == 0; }

    // Unpacks the member m of file. wanted: its bytes go into *data (a new char[] that the
    // caller deletes; its CRC-32 checked); otherwise it only runs through the decoder.
    RarResult Unpack(Stream& file, const RarMember& m, bool wanted, char** data)
    {
        if (!mDecoder)
            mDecoder.reset(new (std::nothrow) RarDecoder);
        if (!mCipher)
            mCipher.reset(new (std::nothrow) RarCipher);
        if (!mPrepared)
            mPrepared.reset(new (std::nothrow) RarCipher);
        if (!mDecoder || !mCipher || !mPrepared)
            return RarResult_NoMemory;
        const bool stored = m.method == MethodStored;
        const bool encrypted = (m.flags & RarFileFlags_Encrypted) != 0;
        if (m.tooLarge || (m.flags & (RarFileFlags_SplitBefore | RarFileFlags_SplitAfter)) ||
            !(stored ? ReadsStored(m.unpackVersion) : DecodesPacked(m.unpackVersion)) ||
            (encrypted && m.unpackVersion < FirstCipherVersion))
            return RarResult_Unsupported;
        // Sizes the packed data cannot hold are damage, found before anything is allocated.
        if (m.truncated || m.unpackedSize > RarMaxMemberSize ||
            (stored ? m.unpackedSize > m.packedSize : m.unpackedSize > m.packedSize * MaxExpansion + 261))
            return RarResult_Damaged;

        // An encrypted member without a password is read as it stands: its checksum fails.
        const bool decrypt = encrypted && !mKey.IsEmpty();
        std::unique_ptr<char[]> output;
        if (wanted) {
            // An encrypted stored member is decrypted in place, in whole cipher blocks.
            const size_t room = decrypt && stored ? (size_t(m.unpackedSize) + RarCipher::BlockSize - 1) & ~size_t(RarCipher::BlockSize - 1)
                                                  : m.unpackedSize;
            output.reset(new (std::nothrow) char[room ? room : 1]);
            if (!output)
                return RarResult_NoMemory;
        }
        if (decrypt) {
            if (!mKeyReady)
                mPrepared->RarCipherSetup(mKey.text);
            mKeyReady = true;
            mCipher->CopyKeyFrom(*mPrepared);
        }

        RarDecoder::Member input;
        input.source = &file;
        input.packedLeft = m.packedSize;
        input.unpackedSize = m.unpackedSize;
        input.solid = (m.flags & RarFileFlags_Solid) != 0;
        input.cipher = decrypt ? mCipher.get() : nullptr;
        input.output = reinterpret_cast<uint8_t*>(output.get());
        if (!SeekTo(file, m.dataPos))
            return RarResult_Damaged;

        bool decoded = false;
        if (stored) {
            decoded = mDecoder->RarCopyStored(input);
        } else {
            if (!mWindowReady && !mDecoder->Create())
                return RarResult_NoMemory;
            mWindowReady = true;
            decoded = mDecoder->RarExpand(input);
        }
        mCipher->Wipe();
        const RarResult failure = encrypted ? RarResult_BadPassword : RarResult_Damaged;
        if (!decoded)
            return failure;
        if (wanted) {
            if (RarCrc32(output.get(), m.unpackedSize) != m.fileCrc)
                return failure;
            *data = output.release();
        }
        return RarResult_Ok;
    }

private:
    const PasswordBuffer mKey;
    std::unique_ptr<RarDecoder> mDecoder;
    std::unique_ptr<RarCipher> mCipher;
    std::unique_ptr<RarCipher> mPrepared; // set up from the password at the first encrypted member
    bool mKeyReady = false;
    bool mWindowReady = false;
};

// Walks the file headers from the start: every packed member of a solid archive before the
// wanted one runs through the decoder, the wanted one is delivered after its CRC-32 check.
RarResult RarFindAndExtract(BlockWalker& walker, const char* name, const char* password, char** data, unsigned* dataSize)
{
    MemberUnpacker unpacker(password);
    std::unique_ptr<FileHeader> header(new (std::nothrow) FileHeader); // not zeroed: 64 KB
    if (!header)
        return RarResult_NoMemory;

    while (walker.RarNextBlock(*header)) {
        const RarMember& m = header->fields;
        if (m.IsDirectory())
            continue;
        const bool wanted = RarMatchName(name, header->name) == 0;
        if (!wanted && !MemberUnpacker::NeedsHistory(m, walker.IsSolid()))
            continue;
        const RarResult result = unpacker.Unpack(walker.GetFile(), m, wanted, data);
        if (result != RarResult_Ok)
            return result;
        if (wanted) {
            *dataSize = m.unpackedSize;
            return RarResult_Ok;
        }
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

namespace {

// A name as RarMatchName compares it: upper case, "/" as "\\".
std::string MatchKey(const char* name)
{
    std::string key(name);
    for (char& c : key)
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// The listed member m read again at its place: its header must still be there, under the same
// name; fresh then holds the header as it is now.
bool Reread(BlockWalker& walker, const RarMember& m, FileHeader& fresh)
{
    return walker.ReadFileHeaderAt(m.headerPos, fresh) && std::strcmp(fresh.name, m.name) == 0 &&
           fresh.fields.IsDirectory() == m.IsDirectory();
}

} // namespace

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
    if (ListMembers(file, offset, size, &mpFirst, &result, &mWalk, &mSolid) == 0) {
        mLastResult = result;
        return false;
    }
    for (const RarMember* m = mpFirst; m != nullptr; m = m->next) {
        if (m->IsDirectory())
            continue;
        mIndex.emplace(MatchKey(m->name), mFileCount);
        mFiles.push_back(m);
        ++mFileCount;
    }
    mLastResult = RarResult_Ok;
    return true;
}

void Rar::Close()
{
    RarFreeMembers(mpFirst);
    mpFirst = nullptr;
    mFiles.clear();
    mIndex.clear();
    mSolid = false;
    mPath.Clear();
    WipeString(mPassword);
    mStartOffset = 0;
    mSize = 0;
    mFileCount = 0;
    mWalk = RarWalk();
}

bool Rar::GetFileName(unsigned index, String& name)
{
    if (index >= mFiles.size())
        return false;
    name = mFiles[index]->name;
    return true;
}

int Rar::FindFile(const char* name) const
{
    if (name == nullptr)
        return -1;
    const auto found = mIndex.find(MatchKey(name));
    return found == mIndex.end() ? -1 : static_cast<int>(found->second);
}

MemStream* Rar::OpenFile(const char* name)
{
    mLastResult = RarResult_NotFound;
    const int index = FindFile(name);
    if (index < 0)
        return nullptr;

    RarSetStartOffset(mStartOffset);
    DiskStream file;
    if (!file.Open(mPath)) {
        mLastResult = RarResult_NotArchive;
        return nullptr;
    }
    std::unique_ptr<FileHeader> fresh(new (std::nothrow) FileHeader); // not zeroed: 64 KB
    if (!fresh) {
        mLastResult = RarResult_NoMemory;
        return nullptr;
    }
    BlockWalker walker(file);
    mLastResult = walker.RarCheckSignature(mStartOffset, mSize);
    if (mLastResult != RarResult_Ok)
        return nullptr;
    // In a solid archive a packed member continues the packed ones before it, back to the last
    // one that starts afresh.
    unsigned first = static_cast<unsigned>(index);
    if (MemberUnpacker::NeedsHistory(*mFiles[first], mSolid))
        while (first > 0 && !(MemberUnpacker::NeedsHistory(*mFiles[first], mSolid) && MemberUnpacker::StartsAfresh(*mFiles[first])))
            --first;
    MemberUnpacker unpacker(mPassword);
    char* data = nullptr;
    unsigned size = 0;
    for (unsigned i = first; i <= static_cast<unsigned>(index); ++i) {
        const RarMember& m = *mFiles[i];
        const bool wanted = i == static_cast<unsigned>(index);
        if (!wanted && !MemberUnpacker::NeedsHistory(m, mSolid))
            continue;
        if (!Reread(walker, m, *fresh)) {
            // The file changed since it was listed: look for the member from the start.
            mLastResult = RarExtractMember(file, mStartOffset, mSize, name, mPassword, &data, &size);
            break;
        }
        mLastResult = unpacker.Unpack(file, fresh->fields, wanted, &data);
        if (mLastResult != RarResult_Ok)
            return nullptr;
        size = fresh->fields.unpackedSize;
    }
    if (mLastResult != RarResult_Ok)
        return nullptr;
    if (mFiles[index]->flags & RarFileFlags_Encrypted)
        mPasswordWorked = true;
    auto* stream = new (std::nothrow) MemStream;
    if (stream == nullptr) {
        delete[] data;
        mLastResult = RarResult_NoMemory;
        return nullptr;
    }
    stream->Create(data, size, MemStreamOptions_OwnsBuffer);
    return stream;
}

void Rar::UnpackEvery(const MemberVisitor& visit)
{
    if (mFiles.empty())
        return;
    RarSetStartOffset(mStartOffset);
    DiskStream file;
    std::unique_ptr<FileHeader> fresh(new (std::nothrow) FileHeader); // not zeroed: 64 KB
    BlockWalker walker(file);
    RarResult opened = !fresh ? RarResult_NoMemory : !file.Open(mPath) ? RarResult_NotArchive : RarResult_Ok;
    if (opened == RarResult_Ok)
        opened = walker.RarCheckSignature(mStartOffset, mSize);
    MemberUnpacker unpacker(mPassword);
    // The failure of the last packed member of a solid archive, which the ones continuing it share.
    RarResult broken = RarResult_Ok;
    for (unsigned i = 0; i < mFiles.size(); ++i) {
        const RarMember& m = *mFiles[i];
        char* data = nullptr;
        RarResult result = opened;
        // A member that is no longer where the listing found it: the file changed since.
        if (result == RarResult_Ok && !Reread(walker, m, *fresh))
            result = RarResult_Damaged;
        if (MemberUnpacker::NeedsHistory(m, mSolid)) {
            if (MemberUnpacker::StartsAfresh(m))
                broken = RarResult_Ok;
            if (result == RarResult_Ok)
                result = broken != RarResult_Ok ? broken : unpacker.Unpack(file, fresh->fields, true, &data);
            broken = result;
        } else if (result == RarResult_Ok) {
            result = unpacker.Unpack(file, fresh->fields, true, &data);
        }
        std::unique_ptr<char[]> owned(data);
        if (!visit(i, m, result, owned.get(), result == RarResult_Ok ? fresh->fields.unpackedSize : 0))
            return;
    }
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
