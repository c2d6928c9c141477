#include "core/base/File.h"

#include "core/base/Archive.h"
#include "platform/os/OsFile.h"

#include <cerrno>
#include <cstring>

namespace Kestrivane::Core {

Archive* File::mpArchive = nullptr;

namespace {
// The engine opens files on the main thread only.
const char* gLastFailure = "";
const char* const NoNameFailure = "no file is named";
} // namespace

const char* File::GetLastFailure()
{
    return gLastFailure;
}

File::File() = default;

File::~File()
{
    Close();
}

bool File::Open(const char* name, bool readOnly)
{
    if (name == nullptr || name[0] == '\0') {
        gLastFailure = NoNameFailure;
        return false;
    }
    if (mpArchive != nullptr) {
        mpMember = mpArchive->OpenFile(name);
        if (mpMember == nullptr)
            gLastFailure = mpArchive->GetLastFailure();
        return mpMember != nullptr;
    }
    auto handle = std::make_unique<Platform::OsFile>();
    if (!handle->Open(name, !readOnly, Platform::OsFileDisposition_OpenExisting)) {
        gLastFailure = std::strerror(errno);
        return false;
    }
    mpHandle = std::move(handle);
    return true;
}

std::string File::OpenFailure(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return NoNameFailure;
    File file;
    return file.Open(name, true) ? "" : GetLastFailure();
}

bool File::Create(const char* name, bool deleteFirst)
{
    if (name == nullptr || name[0] == '\0') {
        gLastFailure = NoNameFailure;
        return false;
    }
    if (mpArchive != nullptr) {
        gLastFailure = "files cannot be created while an archive is installed";
        return false;
    }
    if (deleteFirst)
        Platform::OsDeleteFile(name);
    auto handle = std::make_unique<Platform::OsFile>();
    if (!handle->Open(name, true, Platform::OsFileDisposition_CreateAlways)) {
        gLastFailure = std::strerror(errno);
        return false;
    }
    mpHandle = std::move(handle);
    return true;
}

void File::Close()
{
    delete mpMember;
    mpMember = nullptr;
    mpHandle.reset();
}

unsigned File::Read(void* buffer, unsigned count)
{
    if (mpMember)
        return mpMember->Read(buffer, count);
    return mpHandle ? mpHandle->Read(buffer, count) : 0;
}

unsigned File::Write(void* buffer, unsigned count)
{
    if (mpMember)
        return mpMember->Write(buffer, count);
    return mpHandle ? mpHandle->Write(buffer, count) : 0;
}

unsigned File::GetSize()
{
    if (mpMember)
        return mpMember->GetSize();
    return mpHandle ? mpHandle->GetSize() : 0;
}

unsigned File::GetPosition()
{
    if (mpMember)
        return mpMember->GetPosition();
    return mpHandle ? mpHandle->Tell() : 0;
}

unsigned File::SetPosition(unsigned offset, StreamOrigin origin)
{
    if (mpMember)
        return mpMember->SetPosition(offset, origin);
    if (!mpHandle)
        return 0;
    if (origin >= StreamOrigin_Begin && origin <= StreamOrigin_End)
        mpHandle->Seek(static_cast<int32_t>(offset), static_cast<Platform::OsSeekOrigin>(origin));
    return GetPosition();
}

void File::SetArchive(Archive* archive)
{
    if (archive == mpArchive)
        return; // installed already: deleting it would leave the pointer to freed memory
    delete mpArchive;
    mpArchive = archive;
}

} // namespace Kestrivane::Core
