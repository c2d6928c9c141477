#include "scene/importers/EffectText.h"

#include <cstdarg>
#include <cstdio>

namespace Kestrivane::Vaskelorn {

void AppendEffectLine(std::string& text, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    text += line;
    text += '\n';
}

} // namespace Kestrivane::Vaskelorn
