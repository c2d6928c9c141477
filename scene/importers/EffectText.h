// Effect text that the importers generate for surfaces without a ".shader" file, one line at a
// time.
#pragma once

#include <string>

namespace Kestrivane::Vaskelorn {

// Appends one printf-formatted line and its line break; a line is cut at 255 characters.
void AppendEffectLine(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace Kestrivane::Vaskelorn
