// Structure checks of image files in memory, made before DevIL decodes them.
//
// DevIL's PNG reader hands libpng a read function that does not fail at the end of the data: a
// chunk whose length runs past the end of the file makes libpng read on past it, chunk after
// chunk of stale bytes, for ever. DevIL's TGA reader reads the image id, the colour map and the
// pixels to the lengths the header gives and reports success where the file ends first, with
// pixels that were never read. Both are refused here, from the file's own layout, before the
// decoder sees them. JPEG files damaged in the same ways (segment lengths past the end,
// truncation at every byte) make DevIL fail, so they pass through unchecked; a JPEG of four
// colour components (CMYK or YCCK) is refused, since DevIL hands its four bytes out as RGBA.
//
// Colour-indexed pictures are not expanded by DevIL: its palette conversion reads past the
// palette for an index the map does not hold, and its TGA reader ignores where a colour map
// starts, misreads 15- and 16-bit entries, reads an unused colour map of a true-colour file as
// pixels, 16-bit grey and alpha as grey, and refuses right-to-left rows. LoadImageFile reads such
// TGA files itself and expands DevIL's colour indices of the other types itself, checking every
// index against the map.
#pragma once

#include <cstddef>
#include <string>

namespace Kestrivane::Platform {

// Longest chunk a PNG file may hold: chunk lengths are unsigned 31-bit numbers.
constexpr unsigned long PngMaxChunkLength = 0x7FFFFFFF;

// True when an image file of the given DevIL type (IL_PNG, IL_TGA, any other) may go to the
// decoder. PNG: from the signature, every chunk up to the image data and the IDAT chunks of the
// image data must lie inside the data with a length of at most PngMaxChunkLength and a type of
// four letters, IHDR must come first and an IDAT before IEND; what follows the image data is not
// read by the decoder and not checked; data without the PNG signature is left to the decoder,
// which refuses it. TGA: the image
// id, the colour map and the image data (uncompressed, or walked packet by packet when
// run-length coded) must lie inside the data. Other types pass. On false, reason (when given)
// names the part and its byte offset, such as "chunk 'tEXt' at byte 33 runs past the end of the
// file".
bool CheckImageFileStructure(const unsigned char* data, size_t size, unsigned type, std::string* reason = nullptr);

// The offset of a JPEG file's first frame header (the 0xFF of its SOF0 ... SOF15 marker, but
// DHT C4, JPG C8 and DAC CC), whose precision (at + 4), height (at + 5), width (at + 7) and
// component count (at + 9) lie inside the data; false when the segments before it do not lead
// to one.
bool FindJpegFrameHeader(const unsigned char* data, size_t size, size_t& at);

// Largest edge of a picture that LoadImageFile reads itself.
constexpr unsigned OwnReaderMaxEdge = 8192;

// Loads an image file of the given DevIL type (whose structure CheckImageFileStructure passed)
// into DevIL's bound image, top row first. TGA files with a colour map (used or not), 16-bit grey
// and alpha, or right-to-left rows are read here into 8-bit BGRA; any other file goes to DevIL,
// and a colour-indexed picture it gives is expanded here to 8-bit BGRA. False when the picture
// cannot be shown as its file means it: reason then names why ("pixel (3, 0) has colour index
// 200, outside the colour map's entries 0 to 15"), or stays empty when DevIL did not decode the
// file.
bool LoadImageFile(unsigned type, const unsigned char* data, size_t size, std::string* reason = nullptr);

} // namespace Kestrivane::Platform
