// FontSheet: renders a one-row glyph sheet of a TrueType font with FreeType, for the text
// effect's bitmap fonts. Writes three files into the folder:
//   <name>.png       the colour image (light grey, a little darker towards the bottom)
//   <name>alpha.png  the glyphs' coverage as grey levels (the alpha image of "brel.loadimage")
//   <name>.xml       the font description for "brel.loadfont": one "char" per glyph, its cell
//                    (x, y 0, the glyph's advance as width, the sheet's height) in the font map's
//                    512 x 32 texel space, so that a sheet of any other size maps the same way;
//                    its root gives that space as "Width" and "Height"
//
// The text effect draws a letter as large as its rectangle in that space, so only a sheet 16
// times as wide as tall (512 x 32, 1024 x 64 ...) keeps its letters' proportions; any other sheet
// is made, with a line saying how much its letters are stretched.
//
//   FontSheet <folder> <name> <width> <height> [characters [pixel size [font file]]]
//
// The characters (default: the capitals, digits and a few marks) are set in one row, one texel
// apart so that linear filtering of one glyph never reaches its neighbour, at the pixel size
// given or else (size 0 or none) the largest for which the row fits the sheet. Defaults to
// DejaVu Sans.
#include <IL/il.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* DefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* DefaultCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!.,-:";
// Texels left empty after every glyph cell.
constexpr int CellGap = 1;
// The font map's texel space, in which the text effect reads every glyph rectangle.
constexpr int MapWidth = 512;
constexpr int MapHeight = 32;

struct Cell {
    unsigned char code;
    int x, width;
};

// Advance in whole pixels of code at the face's current size; -1 when the glyph does not load.
int Advance(FT_Face face, unsigned char code)
{
    if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) != 0)
        return -1;
    return int((face->glyph->advance.x + 63) >> 6);
}

// The row's width at pixel size, gaps included.
int RowWidth(FT_Face face, const std::string& characters)
{
    int width = 0;
    for (unsigned char c : characters) {
        const int advance = Advance(face, c);
        if (advance < 0)
            return -1;
        width += advance + CellGap;
    }
    return width;
}

bool SavePng(int width, int height, const std::vector<unsigned char>& rgba, const std::string& path)
{
    ILuint id = 0;
    ilGenImages(1, &id);
    ilBindImage(id);
    ilTexImage(width, height, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, const_cast<unsigned char*>(rgba.data()));
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    const bool ok = ilSave(IL_PNG, path.c_str()) == IL_TRUE;
    ilDeleteImages(1, &id);
    if (!ok)
        std::fprintf(stderr, "FontSheet: unable to write %s (error 0x%x)\n", path.c_str(), ilGetError());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 8) {
        std::fprintf(stderr, "usage: FontSheet <folder> <name> <width> <height> [characters [pixel size [font file]]]\n");
        return 2;
    }
    const std::string base = std::string(argv[1]) + "/" + argv[2];
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const std::string characters = argc > 5 ? argv[5] : DefaultCharacters;
    const int pixelSize = argc > 6 ? std::atoi(argv[6]) : 0;
    const char* fontFile = argc > 7 ? argv[7] : DefaultFont;
    if (width < 8 || height < 8 || width > 8192 || height > 8192 || characters.empty() || pixelSize < 0 ||
        pixelSize > height) {
        std::fprintf(stderr, "FontSheet: a sheet of %d x %d texels with %zu characters is not made\n", width, height,
                     characters.size());
        return 2;
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, fontFile, 0, &face) != 0) {
        std::fprintf(stderr, "FontSheet: the font %s does not load\n", fontFile);
        if (library != nullptr)
            FT_Done_FreeType(library);
        return 1;
    }
    // The largest size whose ascender and descender fit the height and whose row fits the width.
    int size = pixelSize > 0 ? pixelSize : height;
    for (; size > 4 && pixelSize == 0; --size) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        const int ascender = int(face->size->metrics.ascender >> 6), descender = int(-face->size->metrics.descender >> 6);
        const int row = RowWidth(face, characters);
        if (row >= 0 && row <= width && ascender + descender <= height)
            break;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    const int ascender = int(face->size->metrics.ascender >> 6), descender = int(-face->size->metrics.descender >> 6);
    const int baseline = ascender + (height - ascender - descender) / 2;

    std::vector<unsigned char> color(size_t(width) * height * 4), alpha(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* c = &color[(size_t(y) * width + x) * 4];
            const auto shade = static_cast<unsigned char>(255 - 72 * y / (height - 1));
            c[0] = c[1] = c[2] = shade;
            c[3] = 255;
            unsigned char* a = &alpha[(size_t(y) * width + x) * 4];
            a[0] = a[1] = a[2] = 0;
            a[3] = 255;
        }
    std::vector<Cell> cells;
    int cursor = 0;
    for (unsigned char code : characters) {
        if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot glyph = face->glyph;
        const int advance = int((glyph->advance.x + 63) >> 6);
        if (cursor + advance > width) {
            std::fprintf(stderr, "FontSheet: '%c' and the characters after it do not fit %d texels at %d pixels\n",
                         code, width, size);
            FT_Done_Face(face);
            FT_Done_FreeType(library);
            return 1;
        }
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int x = cursor + glyph->bitmap_left + int(column), y = baseline - glyph->bitmap_top + int(row);
                // Only the glyph's own cell: a glyph reaching past its advance is cut there.
                if (x < cursor || x >= cursor + advance || y < 0 || y >= height)
                    continue;
                const unsigned char coverage = bitmap.buffer[row * unsigned(bitmap.pitch) + column];
                unsigned char* a = &alpha[(size_t(y) * width + x) * 4];
                a[0] = a[1] = a[2] = std::max(a[0], coverage);
            }
        cells.push_back({code, cursor, advance});
        cursor += advance + CellGap;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    ilInit();
    ilEnable(IL_FILE_OVERWRITE);
    bool ok = SavePng(width, height, color, base + ".png");
    ok &= SavePng(width, height, alpha, base + "alpha.png");
    std::ofstream xml(base + ".xml", std::ios::binary);
    xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    xml << "<!-- " << fontFile << " at " << size << " pixels, made by FontSheet -->\n";
    xml << "<!-- a sheet of " << width << " x " << height << " texels, its cells given in the font map's " << MapWidth
        << " x " << MapHeight << " -->\n";
    xml << "<Font Width=\"" << MapWidth << "\" Height=\"" << MapHeight << "\" spacewidth=\"10\">\n";
    // The text effect reads every glyph rectangle in 512 x 32 texels, whatever the image's size:
    // both axes of a cell are scaled from the sheet's texels into that space (a cell is the
    // sheet's whole height, rows 0 to height).
    const double toMapX = double(MapWidth) / width, toMapY = double(MapHeight) / height;
    for (const Cell& cell : cells)
        xml << "  <char ascii=\"" << int(cell.code) << "\" x=\"" << cell.x * toMapX << "\" y=\"0\" width=\""
            << cell.width * toMapX << "\" height=\"" << height * toMapY << "\"/>\n";
    xml << "</Font>\n";
    xml.close();
    if (!xml) {
        std::fprintf(stderr, "FontSheet: unable to write %s.xml\n", base.c_str());
        ok = false;
    }
    // A letter is drawn as large as its cell in the map's space: its height is stretched by
    // toMapY / toMapX against its width (1 for a sheet 16 times as wide as tall).
    const double stretch = toMapY / toMapX;
    if (ok && (stretch > 1.0001 || stretch < 0.9999))
        std::fprintf(stderr,
                     "FontSheet: a sheet of %d x %d texels is not 16 times as wide as tall; its letters draw %g times as "
                     "tall for their width as in the sheet\n",
                     width, height, stretch);
    return ok ? 0 : 1;
}
