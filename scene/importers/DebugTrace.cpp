#include "scene/importers/DebugTrace.h"

#include "platform/os/OsProcess.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Kestrivane::Vaskelorn {

void DebuggerOutput(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (size > 0) {
        std::string text(size_t(size), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        Platform::OsDebuggerOnlyOutput(text.c_str());
    }
    va_end(args);
}

} // namespace Kestrivane::Vaskelorn
