#include "core/base/Log.h"

#include "platform/os/OsFile.h"
#include "platform/os/OsProcess.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace Kestrivane::Core {

Platform::OsFile* Log::mpLogHandle = nullptr;

void Log::WriteToLog(const char* text)
{
    // Expand LF to CR LF within the limit; a CR LF pair is never split.
    char expanded[Log::MessageLimit + 1];
    unsigned length = 0;
    for (const char* c = text; *c; ++c) {
        const unsigned need = *c == '\n' ? 2 : 1;
        if (length + need > Log::MessageLimit)
            break;
        if (*c == '\n')
            expanded[length++] = '\r';
        expanded[length++] = *c;
    }
    if (length > 0)
        mpLogHandle->Write(expanded, length);
}

bool Log::Create(const char* fileName)
{
    if (fileName == nullptr)
        return false;
    Platform::OsDeleteFile(fileName);
    auto handle = std::make_unique<Platform::OsFile>();
    if (!handle->Open(fileName, true, Platform::OsFileDisposition_CreateAlways))
        return false;
    Close();
    mpLogHandle = handle.release();
    Output("Kestrivane-Engine Log\n");
    Output("---------------------\n\n");
    return true;
}

void Log::Close()
{
    delete mpLogHandle;
    mpLogHandle = nullptr;
}

bool Log::IsOpen()
{
    return mpLogHandle != nullptr;
}

void Log::Output(const char* format, ...)
{
    if (format == nullptr)
        return;
    char text[MessageLimit + 1];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    if (mpLogHandle)
        WriteToLog(text);
    else
        Platform::OsDebugOutput(text);
}

} // namespace Kestrivane::Core
