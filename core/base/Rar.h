// RAR archive access: read-only members of a RAR 2.x archive (stored or packed, solid or not,
// optionally encrypted with the RAR 2.0 cipher) that may start at any offset inside a larger
// file, such as the media archive appended to a stand-alone player.
//
// Layout read (little-endian): a 7-byte marker ("Rar!" 1A 07 00, or the alternative marker
// "Pirnox!"), the main header (type 0x73; flag 0x08: solid archive), then blocks, each starting
// with CRC (2), type (1), flags (2), header size (2) and, with flag 0x8000, a 4-byte data size.
// File headers (type 0x74) carry packed size, unpacked size, host, CRC-32, DOS time, version
// needed, method (0x30 stored), name size and attributes, then the name. The walk ends at the
// end block (0x7B), at the end of the archive data, or at the first block that is not valid
// archive data (bad type, size or header CRC), so that bytes behind the archive, such as a
// player's trailer, are never taken for a block.
//
// Archives write no log lines: failures are false, 0 or null, and GetLastResult says why.
#pragma once

#include "core/base/Archive.h"
#include "core/base/MemStream.h"
#include "core/base/String.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kestrivane::Core {

class Stream;

// Limits of the reader.
// Member names are kept whole: the longest one a file header can hold beside its 32 fixed bytes
// (the header size is a 16-bit field).
constexpr unsigned RarMaxName = 0xFFFF - 32;
// Largest unpacked member: far above any media file, and low enough that a hostile header
// cannot make the reader allocate without bound.
constexpr unsigned RarMaxMemberSize = 1u << 30;

// Why the last operation failed.
enum RarResult : int {
    RarResult_Ok = 0,
    RarResult_NotArchive = 1,  // file missing, no marker, bad main header, encrypted headers
    RarResult_NotFound = 2,    // no file member of that name
    RarResult_Unsupported = 3, // method or version this reader does not decode (RAR 1.5, RAR 3 ...)
    RarResult_BadPassword = 4, // an encrypted member failed its checksum: wrong or missing password
    RarResult_Damaged = 5,     // data cut short, undecodable, or the CRC-32 does not match
    RarResult_NoMemory = 6,
};

// How the walk through an archive's blocks ended: only a complete archive holds every member
// its headers promise.
enum RarWalkEnd : int {
    RarWalkEnd_Complete = 0,  // at the end block or exactly at the end of the archive data
    RarWalkEnd_CutMember = 1, // a member's (or block's) data runs past the end of the archive data
    RarWalkEnd_CutHeader = 2, // a block header runs past the end of the archive data
    RarWalkEnd_NotABlock = 3, // bytes that are no valid block (bad type, size or header CRC)
};
struct RarWalk {
    RarWalkEnd end = RarWalkEnd_Complete;
    uint64_t stoppedAt = 0; // bytes from the marker to the block where the walk ended
};

// The failure in words, for messages: "wrong or missing password" and the like.
const char* RarResultText(RarResult result);

// A file header's flags.
enum RarFileFlags : unsigned {
    RarFileFlags_None = 0,
    RarFileFlags_SplitBefore = 0x01, // continued from the previous volume
    RarFileFlags_SplitAfter = 0x02,  // continued in the next volume
    RarFileFlags_Encrypted = 0x04,   // packed data encrypted with a password
    RarFileFlags_Comment = 0x08,     // a file comment follows the name
    RarFileFlags_Solid = 0x10,       // continues the previous member's decompression state
    RarFileFlags_Dictionary = 0xE0,  // dictionary size; all three bits set: a folder
    RarFileFlags_Large = 0x100,      // 64-bit sizes: high words precede the name
    RarFileFlags_LongBlock = 0x8000, // data follows the header
};

// One entry of the member list, in archive order.
struct RarMember {
    char* name = nullptr; // NUL-terminated, owned by the entry
    unsigned short nameSize = 0; // characters of the name, at most RarMaxName
    unsigned packedSize = 0;
    unsigned unpackedSize = 0;
    unsigned char hostOs = 0;
    unsigned fileCrc = 0; // CRC-32 of the unpacked data
    unsigned fileTime = 0; // DOS date and time
    unsigned char unpackVersion = 0;
    unsigned char method = 0; // 0x30 stored, 0x31 ... 0x35 packed
    unsigned attributes = 0;
    RarMember* next = nullptr;
    unsigned short flags = 0; // RarFileFlags
    bool tooLarge = false;    // 64-bit sizes beyond 4 GB
    bool truncated = false;   // the packed data runs past the end of the archive data
    uint64_t headerPos = 0;   // where the file header starts, in bytes from the start of the file
    uint64_t dataPos = 0;     // where the packed data starts, in bytes from the start of the file

    // Folders are marked by the dictionary bits; attribute 0x10 is a permission bit on Unix.
    bool IsDirectory() const { return (flags & RarFileFlags_Dictionary) == RarFileFlags_Dictionary; }
};

void RarFreeMembers(RarMember* list);

// Where the archive starts inside the file (process-wide; RarListMembers and RarExtractMember
// with a path use it).
void RarSetStartOffset(unsigned offset);
unsigned RarGetStartOffset();

// Lists the members of the archive at the start offset in path: the number of entries in *list
// (freed with RarFreeMembers), 0 when the file is no readable archive.
int RarListMembers(const char* path, RarMember** list);
// Extracts the file member called name (RarMatchName): non-zero on success, with *data a new
// char[] buffer of *size bytes that the caller deletes. On failure *data is null, *size 0.
int RarExtractMember(void** data, unsigned* size, const char* name, const char* path, const char* password);

// The same over an archive held by a stream (offset: start of the marker; size: bytes of
// archive data from there, 0 for all up to the end of the stream).
// walk, when given, receives how the walk through the blocks ended.
int RarListMembers(Stream& file, unsigned offset, unsigned size, RarMember** list, RarResult* result = nullptr,
                   RarWalk* walk = nullptr);
RarResult RarExtractMember(Stream& file, unsigned offset, unsigned size, const char* name, const char* password,
                           char** data, unsigned* dataSize);

// 0 when the names are equal ignoring case, with "/" and "\" taken as the same separator.
int RarMatchName(const char* a, const char* b);

class Rar : public Archive {
public:
    Rar() = default;
    ~Rar() override;
    Rar(const Rar&) = delete;
    Rar& operator=(const Rar&) = delete;

    // Lists the archive that starts at offset in path; size limits the archive data (0: up to
    // the end of the file). A null password is no password. False for a null path, a file that
    // is no archive, or an archive without members.
    bool Open(const char* path, const char* password, unsigned offset, unsigned size = 0);
    // Frees the list and wipes the password.
    void Close() override;
    unsigned GetFileCount() override { return mFileCount; }
    bool GetFileName(unsigned index, String& name) override;
    // Extracts the whole member (reopening the archive file) into one block that the returned
    // stream owns; null when it is missing, cannot be decoded or fails its CRC-32. The member is
    // read from the place the listing found it (its header read again there; an archive file
    // replaced since Open is walked from the start); only a packed member of a solid archive
    // needs the packed members before it (back to the last one that starts afresh) decoded first.
    MemStream* OpenFile(const char* name) override;
    // The index (as for GetFileName) of the file member that OpenFile(name) reads: the first one
    // of that name in archive order; -1 when there is none.
    int FindFile(const char* name) const;

    // Unpacks every file member in archive order in one pass over the archive and hands each to
    // visit with its result and, when it unpacked, its bytes (freed once visit returns). Stops
    // when visit returns false. In a solid archive the packed members after one that failed
    // cannot be decoded: they are handed on with that failure, up to the next member that
    // starts afresh.
    using MemberVisitor =
        std::function<bool(unsigned index, const RarMember& member, RarResult result, const char* data, unsigned size)>;
    void UnpackEvery(const MemberVisitor& visit);

    // Every member, folders included, in archive order.
    const RarMember* GetMembers() const { return mpFirst; }
    // Why the last Open or OpenFile failed. GetLastFailure words it, and words a failed checksum
    // of an encrypted member as damage once another encrypted member unpacked.
    RarResult GetLastResult() const { return mLastResult; }
    const char* GetLastFailure() const override;
    // How the walk of the last successful Open ended: whether every member lies inside the file.
    const RarWalk& GetWalk() const { return mWalk; }

private:
    String mPath;
    String mPassword;
    unsigned mStartOffset = 0;
    unsigned mFileCount = 0;
    RarMember* mpFirst = nullptr;
    std::vector<const RarMember*> mFiles; // the file members in archive order
    std::unordered_map<std::string, unsigned> mIndex; // a name as RarMatchName sees it: its first file member
    bool mSolid = false;
    unsigned mSize = 0;
    RarResult mLastResult = RarResult_Ok;
    // An encrypted member unpacked since Open: the password is right, so a later member that
    // fails its checksum is damaged (the cipher alone cannot tell the two apart).
    bool mPasswordWorked = false;
    RarWalk mWalk;
};

} // namespace Kestrivane::Core
