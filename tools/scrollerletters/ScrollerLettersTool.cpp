// scrollerletters FOLDER PATHPREFIX [PIXELS]: renders the scroller's characters with FreeType from
// DejaVu Sans at PIXELS pixels (default 12, monochrome) and writes each as an LWO2 object of one
// box per lit pixel, FOLDER/<code>.lwo, plus the scroll description FOLDER/scroller.xml whose
// "file" attributes name PATHPREFIX/<code>.lwo (the path the show opens them by).
#include "tools/scrollerletters/LetterObjects.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* FontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The characters that get letters; the space has none and advances by the scroller's
// "SpaceWidth".
constexpr const char* Characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?-:'";
// One pixel of the bitmap is this many units; the box depth is one pixel.
constexpr float PixelUnits = 0.1f;

bool WriteFile(const std::string& path, const std::string& data)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

// The monochrome bitmap of one character, its rows below the baseline counted as descent.
bool Render(FT_Face face, char c, ScrollerLetters::Bitmap* out)
{
    if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(c)), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return false;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    out->width = int(bitmap.width);
    out->height = int(bitmap.rows);
    out->descent = out->height - face->glyph->bitmap_top;
    out->pixels.assign(size_t(out->width) * size_t(out->height), 0);
    for (int y = 0; y < out->height; ++y) {
        const unsigned char* row = bitmap.buffer + y * bitmap.pitch;
        for (int x = 0; x < out->width; ++x)
            out->pixels[size_t(y) * size_t(out->width) + size_t(x)] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return true;
}

// Writes one object per character into folder and the description naming them into
// description; false, with a message, when a glyph is missing or a file cannot be written.
bool WriteLetters(FT_Face face, const std::string& folder, const std::string& prefix, std::string* description)
{
    *description = "<ScrollDesc>\n";
    for (const char* c = Characters; *c != '\0'; ++c) {
        ScrollerLetters::Bitmap bitmap;
        if (!Render(face, *c, &bitmap) || bitmap.width == 0) {
            std::fprintf(stderr, "scrollerletters: no glyph for '%c'\n", *c);
            return false;
        }
        const int code = static_cast<unsigned char>(*c);
        const std::string name = std::to_string(code) + ".lwo";
        const auto boxes = ScrollerLetters::BitmapBoxes(bitmap, PixelUnits, PixelUnits);
        if (!WriteFile(folder + "/" + name, ScrollerLetters::BoxObject(boxes, 1.0f, 0.85f, 0.3f))) {
            std::fprintf(stderr, "scrollerletters: cannot write %s/%s\n", folder.c_str(), name.c_str());
            return false;
        }
        *description += "  <char ascii=\"" + std::to_string(code) + "\" file=\"" + prefix + "/" + name + "\"/>\n";
    }
    *description += "</ScrollDesc>\n";
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: scrollerletters FOLDER PATHPREFIX [PIXELS]\n");
        return 2;
    }
    const std::string folder = argv[1], prefix = argv[2];
    const int pixels = argc > 3 ? std::atoi(argv[3]) : 12;
    if (pixels < 4 || pixels > 64) {
        std::fprintf(stderr, "scrollerletters: pixel size %d is outside 4 ... 64\n", pixels);
        return 2;
    }
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        std::fprintf(stderr, "scrollerletters: FreeType does not start\n");
        return 1;
    }
    FT_Face face;
    if (FT_New_Face(library, FontPath, 0, &face) != 0) {
        std::fprintf(stderr, "scrollerletters: cannot open %s\n", FontPath);
        FT_Done_FreeType(library);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
    std::string description;
    const bool written = WriteLetters(face, folder, prefix, &description);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!written)
        return 1;
    if (!WriteFile(folder + "/scroller.xml", description)) {
        std::fprintf(stderr, "scrollerletters: cannot write %s/scroller.xml\n", folder.c_str());
        return 1;
    }
    return 0;
}
