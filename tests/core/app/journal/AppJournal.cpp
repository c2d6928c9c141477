#include "tests/core/app/journal/AppJournal.h"

#include <cstdarg>
#include <cstdio>

namespace AppTest {

std::vector<std::string>& Journal()
{
    static std::vector<std::string> journal;
    return journal;
}

Controls& Control()
{
    static Controls controls;
    return controls;
}

void ClearJournal()
{
    Journal().clear();
    Control() = Controls();
}

void Note(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    Journal().push_back(line);
}

std::vector<std::string> Lines(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : Journal())
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

long Find(const std::string& text, size_t from)
{
    const std::vector<std::string>& journal = Journal();
    for (size_t i = from; i < journal.size(); ++i)
        if (journal[i] == text)
            return long(i);
    return -1;
}

} // namespace AppTest
