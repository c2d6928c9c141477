#include "platform/os/OsFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestrivane::Platform {

OsFile::~OsFile()
{
    Close();
}

bool OsFile::Open(const char* name, bool write, OsFileDisposition disposition)
{
    if (IsOpen())
        return false;
    if (name == nullptr || *name == '\0') {
        errno = ENOENT; // as open("") answers
        return false;
    }
    const std::string path = OsResolvePath(name);
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (disposition == OsFileDisposition_OpenAlways)
        flags |= O_CREAT;
    else if (disposition == OsFileDisposition_CreateAlways)
        flags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    const bool stated = fstat(fd, &info) == 0;
    if (!stated || S_ISDIR(info.st_mode)) {
        // A folder opens for reading on Linux; as a file it is refused, with the system's reason.
        const int reason = stated ? EISDIR : errno;
        ::close(fd);
        errno = reason;
        return false;
    }
    mDescriptor = fd;
    return true;
}

void OsFile::Close()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
    mDescriptor = -1;
}

uint32_t OsFile::Read(void* buffer, uint32_t count)
{
    if (!IsOpen() || buffer == nullptr || count == 0)
        return 0;
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(mDescriptor, static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

uint32_t OsFile::Write(const void* buffer, uint32_t count)
{
    if (!IsOpen() || buffer == nullptr || count == 0)
        return 0;
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(mDescriptor, static_cast<const char*>(buffer) + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<uint32_t>(put);
    }
    return done;
}

uint32_t OsFile::GetSize() const
{
    struct stat info;
    if (!IsOpen() || fstat(mDescriptor, &info) != 0)
        return 0;
    return static_cast<uint32_t>(info.st_size);
}

uint32_t OsFile::Seek(int32_t distance, OsSeekOrigin origin)
{
    if (!IsOpen())
        return 0;
    static const int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin >= OsSeekOrigin_Begin && origin <= OsSeekOrigin_End)
        lseek(mDescriptor, distance, Whence[origin]); // a negative result leaves the position
    return Tell();
}

uint32_t OsFile::Tell() const
{
    if (!IsOpen())
        return 0;
    off_t at = lseek(mDescriptor, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint32_t>(at);
}

bool OsDeleteFile(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    return ::unlink(OsResolvePath(name).c_str()) == 0;
}

bool OsFileExists(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    struct stat info;
    return ::stat(OsResolvePath(name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool OsRenameFile(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr)
        return false;
    return ::rename(OsResolvePath(from).c_str(), OsResolvePath(to).c_str()) == 0;
}

bool OsSameFile(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    struct stat first, second;
    if (::stat(OsResolvePath(a).c_str(), &first) != 0 || ::stat(OsResolvePath(b).c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool OsSetExecutable(const char* name)
{
    if (name == nullptr)
        return false;
    const std::string path = OsResolvePath(name);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Execute wherever read is allowed: r-- becomes r-x.
    const mode_t mode = info.st_mode | ((info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
    return ::chmod(path.c_str(), mode) == 0;
}

} // namespace Kestrivane::Platform
