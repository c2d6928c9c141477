// Files on disk, or members of the installed archive: every file the engine opens goes here.
#pragma once

#include "core/base/Stream.h"

#include <memory>
#include <string>

namespace Kestrivane::Platform {
class OsFile;
}

namespace Kestrivane::Core {

class Archive;

class File : public Stream {
public:
    File();
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // With an archive installed: the archive's member of that name (never the disk). Otherwise
    // the disk file, read-only or for reading and writing. Names may use "\" and differ in case
    // from the file.
    bool Open(const char* name, bool readOnly);
    // Why the last Open or Create in this process failed, in words: the system's reason for a
    // file on disk, the archive's for a member of the installed archive, "no file is named" for
    // an empty or null name. For log lines.
    static const char* GetLastFailure();
    // Creates the file, or replaces an existing one (no old bytes stay behind what is written).
    // deleteFirst removes the old file before creating the new one. False while an archive is
    // installed.
    bool Create(const char* name, bool deleteFirst);
    void Close();
    // Why name does not open for reading (GetLastFailure of a try, "no file is named" for an empty
    // name); empty when it opens. For callers whose own loader does not say why.
    static std::string OpenFailure(const char* name);

    unsigned Read(void* buffer, unsigned count) override;
    unsigned Write(void* buffer, unsigned count) override;
    unsigned GetSize() override;
    unsigned GetPosition() override;
    // The offset is taken as a signed 32-bit distance for disk files.
    unsigned SetPosition(unsigned offset, StreamOrigin origin) override;

    // Destroys the archive installed before, then installs archive (null uninstalls); the archive
    // that is installed already stays as it is. Process-wide;
    // set by the main thread before any file is opened and cleared after the show.
    static void SetArchive(Archive* archive);
    static Archive* GetArchive() { return mpArchive; }

private:
    std::unique_ptr<Platform::OsFile> mpHandle;
    Stream* mpMember = nullptr;

    static Archive* mpArchive;
};

} // namespace Kestrivane::Core
