// Operating-system files: the stand-in for the Win32 file calls the engine makes.
#pragma once

#include <cstdint>
#include <string>

namespace Kestrivane::Platform {

// Where a seek counts from; the values are those of FILE_BEGIN, FILE_CURRENT and FILE_END.
enum OsSeekOrigin {
    OsSeekOrigin_Begin = 0,
    OsSeekOrigin_Current = 1,
    OsSeekOrigin_End = 2,
};

// What to do when the file does (not) exist; the values are those of CreateFileA's dispositions.
enum OsFileDisposition {
    OsFileDisposition_OpenExisting = 3, // fail when the file is missing
    OsFileDisposition_OpenAlways = 4,   // open, or create when missing; existing bytes are kept
    OsFileDisposition_CreateAlways = 2, // create, or truncate an existing file to 0 bytes
};

// One open file. Names are engine names ("data\\Image.JPG"); they go through OsResolvePath.
// Not copyable; closes itself when destroyed.
class OsFile {
public:
    OsFile() = default;
    ~OsFile();
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // Opens name for reading, or for reading and writing when write is true. False on failure.
    bool Open(const char* name, bool write, OsFileDisposition disposition);
    void Close();
    bool IsOpen() const { return mDescriptor >= 0; }

    // Bytes transferred; 0 on failure or at the end.
    uint32_t Read(void* buffer, uint32_t count);
    uint32_t Write(const void* buffer, uint32_t count);

    // Size in bytes (low 32 bits), 0 when closed.
    uint32_t GetSize() const;
    // Moves by a signed 32-bit distance and returns the new position (low 32 bits); a position
    // before the start leaves the file where it was, as SetFilePointer does.
    uint32_t Seek(int32_t distance, OsSeekOrigin origin);
    uint32_t Tell() const;

private:
    int mDescriptor = -1;
};

// Deletes a file; false when it did not exist or could not be removed.
bool OsDeleteFile(const char* name);
bool OsFileExists(const char* name);
// Replaces to with from in one step (both on the same file system); false on failure.
bool OsRenameFile(const char* from, const char* to);
// True when both names lead to the same existing file (links and case variants included).
bool OsSameFile(const char* a, const char* b);
// Makes a file executable by everyone who may read it (the mode bits of a program).
bool OsSetExecutable(const char* name);

// Maps an engine file name to a path of this system: "\" separators become "/", and where the
// exact name does not exist each folder and file name is looked up ignoring case, folder by folder.
// From the first component that matches nothing the rest stays as given, so that a file can be
// created under a folder whose name differs in case.
std::string OsResolvePath(const char* name);

} // namespace Kestrivane::Platform
