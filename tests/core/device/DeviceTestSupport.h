// Shared pieces of the device-layer tests: a log captured in a temporary file and image
// fixtures written with DevIL.
#pragma once

#include "core/base/Log.h"
#include "tests/core/base/TempFolder.h"

#include <IL/il.h>

#include <string>
#include <vector>

namespace Kestrivane::Core::Test {

// Captures the log of one test in a file of a temporary folder.
class CapturedLog {
public:
    CapturedLog() { Log::Create(mFolder.Path("test.log").c_str()); }
    ~CapturedLog() { Log::Close(); }
    // Everything logged so far, line ends as LF.
    std::string Text() const
    {
        std::string text = mFolder.ReadAll("test.log");
        std::string out;
        for (char c : text)
            if (c != '\r')
                out += c;
        return out;
    }
    size_t Count(const std::string& line) const
    {
        const std::string text = Text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
    const TempFolder& Folder() const { return mFolder; }

private:
    TempFolder mFolder;
};

// Writes width x height RGBA pixels (rows top first) as an image file of the given DevIL type.
inline bool WriteImage(const std::string& path, unsigned width, unsigned height, const std::vector<unsigned char>& rgba,
                       ILenum type)
{
    ilInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    bool ok = ilTexImage(width, height, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, const_cast<unsigned char*>(rgba.data())) == IL_TRUE;
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    ilEnable(IL_FILE_OVERWRITE);
    if (type == IL_JPG)
        ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE);
    ok = ok && ilSave(type, path.c_str()) == IL_TRUE;
    ilBindImage(0);
    ilDeleteImages(1, &image);
    return ok;
}

inline std::vector<unsigned char> Solid(unsigned width, unsigned height, unsigned char r, unsigned char g, unsigned char b,
                                        unsigned char a = 255)
{
    std::vector<unsigned char> pixels;
    for (unsigned i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {r, g, b, a});
    return pixels;
}

} // namespace Kestrivane::Core::Test
