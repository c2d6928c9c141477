// Small image files made byte by byte: colour-mapped TGA files (maps starting above entry 0, 15-
// and 16-bit entries, run-length data, indices outside the map), true-colour TGA files with an
// unused colour map or right-to-left rows, 16-bit grey and alpha, colour-indexed PNG files and a
// CMYK JPEG header. Each comes with the BGRA pixels (top row first) that a correct reader gives,
// or the reason it is refused for.
#pragma once

#include <string>
#include <vector>

namespace Kestrivane::Tools {

struct ImageFixture {
    std::string Name;   // file name with its extension (".tga", ".png", ".jpg")
    std::string Bytes;  // the file
    std::string Reason; // why the file is refused; empty when it loads
    unsigned Width = 0, Height = 0;
    std::vector<unsigned char> Bgra; // when it loads: Width * Height pixels, top row first
};

// Every fixture, in a fixed order.
std::vector<ImageFixture> MakeImageFixtures();

// Writes every fixture's file into the folder (which exists); false when one cannot be written.
bool WriteImageFixtures(const std::string& folder);

} // namespace Kestrivane::Tools
