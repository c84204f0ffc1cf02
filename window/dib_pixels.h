// The device-independent bitmap as the logo holds it: the info header, its colour table and the
// pixel rows, checked against the bytes that hold them, and turned into plain pixels for hosts
// that cannot draw such a bitmap themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "window/drawing.h"

namespace dib {

inline constexpr size_t kFileHeaderSize = 14;    // BITMAPFILEHEADER
inline constexpr uint16_t kFileType = 0x4D42;    // "BM"
inline constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER, the smallest one we read
inline constexpr uint32_t kCompressionNone = 0;  // BI_RGB
inline constexpr size_t kColourEntryBytes = 4;   // blue, green, red, reserved

uint16_t Le16(const unsigned char* p);
uint32_t Le32(const unsigned char* p);

// Entries of the colour table that the loader expects in front of the pixel rows: 2, 16 or 256
// for 1, 4 and 8 bits per pixel, 0 for every other depth.
int32_t ColourCountForBits(uint16_t bitsPerPixel);

// What the info header says, once it has been found sound.
struct Format {
    uint32_t headerSize = 0;
    int32_t width = 0;           // > 0
    int32_t height = 0;          // != 0; negative: rows stored top-down
    uint16_t bitsPerPixel = 0;   // 1, 4, 8, 16 (5-5-5), 24 or 32
    int32_t colourCount = 0;     // table entries in front of the pixel rows (2, 16, 256 or 0)
    uint32_t usableColours = 0;  // table entries that pixel indices may reach
    uint64_t rowBytes = 0;       // one stored row, padded to 4 bytes
    uint64_t rows = 0;           // |height|
    uint64_t PixelOffset() const { return uint64_t{headerSize} + kColourEntryBytes * colourCount; }
    uint64_t PixelBytes() const { return rowBytes * rows; }
};

// Reads the info header at info (infoBytes bytes reachable from there: the header and the
// colour table must lie inside). true: format is filled. false: the header is shorter than 40
// bytes or declares a size below 40 (the old 12-byte core header included) or beyond infoBytes,
// the width is not positive, the height is 0 (or -2^31), the depth is not one of 1, 4, 8, 16, 24,
// 32, the rows are compressed (anything but BI_RGB; BI_BITFIELDS too), or the colour table does
// not fit. The pixel rows are not checked here: see PixelsFit.
bool ReadFormat(const unsigned char* info, size_t infoBytes, Format& format);

// true when bitsBytes bytes hold every pixel row of the format.
bool PixelsFit(const Format& format, uint64_t bitsBytes);

// Turns the bitmap into top-down rows of 0x00RRGGBB pixels (the high byte is always 0),
// width * height of them, as the BMP format defines the picture: rows bottom-up for a positive
// height, top-down for a negative one; 1-, 4- and 8-bit pixels are colour table indices (an index
// at or beyond the table's usable entries gives black, 0x000000); 16-bit pixels are 5-5-5 with
// each part widened as Windows does (x << 3 | x >> 2); 24-bit pixels are blue, green, red; 32-bit
// pixels blue, green, red and an ignored fourth byte.
// true: out, width and height are set. false: the view is not a sound bitmap (ReadFormat,
// PixelsFit) or the picture would not fit in memory; out is then empty and width and height 0.
bool DibToPixels(const DibView& view, std::vector<uint32_t>& out, int& width, int& height);

}  // namespace dib
