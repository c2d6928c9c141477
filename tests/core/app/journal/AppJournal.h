// The journal of the application tests: one list of lines, in a shared library of its own so
// that the test program and the test plug-in libraries write into the same list, plus the
// answers the test plug-ins give.
#pragma once

#include <string>
#include <vector>

namespace AppTest {

// What the test plug-ins answer; reset by ClearJournal.
struct Controls {
    bool startupResult = true; // OnStartup
    bool setupResult = true;   // OnSetupDialog
};

// Every line noted since the last ClearJournal, in order.
std::vector<std::string>& Journal();
Controls& Control();
void ClearJournal();
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The lines that start with prefix, in order.
std::vector<std::string> Lines(const std::string& prefix);
// Position of the first line equal to text at or after from; -1 when none.
long Find(const std::string& text, size_t from = 0);

} // namespace AppTest
