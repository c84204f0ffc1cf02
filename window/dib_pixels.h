// The device-independent bitmap as the logo holds it: the info header, its colour masks or
// colour table and the pixel rows, checked against the bytes that hold them, and turned into
// plain pixels for hosts that cannot draw such a bitmap themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "window/drawing.h"

namespace dib {

inline constexpr size_t kFileHeaderSize = 14;    // BITMAPFILEHEADER
inline constexpr uint16_t kFileType = 0x4D42;    // "BM"
inline constexpr uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER, the smallest one we read
inline constexpr size_t kColourEntryBytes = 4;   // blue, green, red, reserved

// The info header sizes that Windows draws from: BITMAPINFOHEADER, the two extended forms that
// image tools write with their masks inside (RGB masks; RGB and alpha masks), BITMAPV4HEADER and
// BITMAPV5HEADER.
inline constexpr uint32_t kHeaderSizes[] = {40, 52, 56, 108, 124};

// How the pixel rows are stored (the compression field).
inline constexpr uint32_t kCompressionNone = 0;       // BI_RGB
inline constexpr uint32_t kCompressionRle8 = 1;       // BI_RLE8, 8 bits per pixel only
inline constexpr uint32_t kCompressionRle4 = 2;       // BI_RLE4, 4 bits per pixel only
inline constexpr uint32_t kCompressionBitFields = 3;  // BI_BITFIELDS, 16 and 32 bits only

// The red, green and blue masks of BI_BITFIELDS lie at this offset of the info header: inside the
// larger headers, right after the 40-byte one (where they push the pixel rows back by 12 bytes).
inline constexpr size_t kMasksAt = 40;
inline constexpr size_t kMaskBytes = 12;

// The largest picture (width x height) that the loader takes: 16 Mi pixels, 64 MiB once drawn,
// far above any logo the window can show (its whole client area is about 500 x 400). The bytes
// of a bitmap do not bound its pixels: one byte of run-length code or of a 1-bit row stands for
// many, and the package deflates such code to almost nothing, so the picture itself is bounded.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{4096} * 4096;

// The pixel that a run-length coded bitmap leaves undrawn: the surface shows through it.
inline constexpr uint32_t kUndrawn = 0xFF000000u;

uint16_t Le16(const unsigned char* p);
uint32_t Le32(const unsigned char* p);

// Entries of the colour table that the loader expects in front of the pixel rows: 2, 16 or 256
// for 1, 4 and 8 bits per pixel, 0 for every other depth.
int32_t ColourCountForBits(uint16_t bitsPerPixel);

// What the info header says, once it has been found sound.
struct Format {
    uint32_t headerSize = 0;     // one of kHeaderSizes
    int32_t width = 0;           // > 0
    int32_t height = 0;          // != 0; negative: rows stored top-down (never run-length coded)
    uint16_t bitsPerPixel = 0;   // 1, 4, 8, 16, 24 or 32
    uint32_t compression = 0;    // kCompressionNone, Rle8, Rle4 or BitFields
    uint32_t masks[3] = {};      // red, green, blue of a 16- or 32-bit pixel (5-5-5 and 8-8-8
                                 // unless the header gives bit fields)
    uint32_t maskBytes = 0;      // masks between a 40-byte header and the colour table: 12 or 0
    int32_t colourCount = 0;     // table entries in front of the pixel rows (2, 16, 256 or 0)
    uint32_t usableColours = 0;  // table entries that pixel indices may reach
    uint64_t rowBytes = 0;       // one stored row, padded to 4 bytes (uncoded rows)
    uint64_t codedBytes = 0;     // run-length code: the header's image size, never 0
    uint64_t rows = 0;           // |height|
    bool RunLengthCoded() const {
        return compression == kCompressionRle8 || compression == kCompressionRle4;
    }
    uint64_t PixelOffset() const {
        return uint64_t{headerSize} + maskBytes + kColourEntryBytes * colourCount;
    }
    // Bytes that drawing reads from the first pixel byte on.
    uint64_t PixelBytes() const { return RunLengthCoded() ? codedBytes : rowBytes * rows; }
};

// Reads the info header at info (infoBytes bytes reachable from there: the header, its masks and
// the colour table must lie inside). true: format is filled. false: the header is shorter than
// 40 bytes or its size is none of kHeaderSizes (the old 12-byte core header and the 64-byte one
// of OS/2 included) or reaches beyond infoBytes; the width is not positive; the height is 0 (or
// -2^31); the depth is not one of 1, 4, 8, 16, 24, 32; the compression is not one that the depth
// allows (RLE8 for 8 bits, RLE4 for 4 bits, bit fields for 16 and 32 bits, none for all);
// the picture has more than kMaxPicturePixels pixels; a run-length coded bitmap is top-down or
// names no image size; or the masks or the colour table do not fit. The pixel rows are
// not checked here: see PixelsFit.
bool ReadFormat(const unsigned char* info, size_t infoBytes, Format& format);

// true when bitsBytes bytes hold every pixel row of the format (all of the run-length code).
bool PixelsFit(const Format& format, uint64_t bitsBytes);

// Turns the bitmap into top-down rows of pixels, width * height of them, as Windows draws it:
// rows bottom-up for a positive height, top-down for a negative one; 1-, 4- and 8-bit pixels are
// colour table indices (an index at or beyond the table's usable entries gives black, 0x000000);
// 16- and 32-bit pixels are split by their masks (5-5-5 and 8-8-8 by default; see the widening
// in dib_pixels.cpp) with everything outside the masks, alpha included, ignored; 24-bit pixels
// are blue, green, red. A drawn pixel is 0x00RRGGBB. Run-length code is decoded from the bottom
// row up, as Windows draws it (see DecodeRunLength in dib_pixels.cpp): pixels that it skips with
// line ends or moves, or does not reach before it ends, are kUndrawn; runs are cut at the right
// edge; a move above the top row ends the decoding.
// true: out, width and height are set. false: the view is not a sound bitmap (ReadFormat,
// PixelsFit) or memory for the picture cannot be had (never an exception); out is then empty
// and width and height 0.
bool DibToPixels(const DibView& view, std::vector<uint32_t>& out, int& width, int& height);

}  // namespace dib
