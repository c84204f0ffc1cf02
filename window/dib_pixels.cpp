#include "window/dib_pixels.h"

#include <limits>

namespace dib {
namespace {

// Offsets inside the info header.
constexpr size_t kWidthAt = 4;
constexpr size_t kHeightAt = 8;
constexpr size_t kBitsPerPixelAt = 14;
constexpr size_t kCompressionAt = 16;
constexpr size_t kColoursUsedAt = 32;

uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
    return red << 16 | green << 8 | blue;
}

// A 5-bit part of a 16-bit pixel widened to 8 bits, as Windows draws it.
uint32_t Widen5(uint32_t part) {
    return part << 3 | part >> 2;
}

// The colour of table entry index, black beyond the usable entries.
uint32_t TableColour(const unsigned char* table, uint32_t usable, uint32_t index) {
    if (index >= usable) return 0;
    const unsigned char* e = table + kColourEntryBytes * index;
    return Rgb(e[2], e[1], e[0]);
}

uint32_t PixelAt(const Format& f, const unsigned char* table, const unsigned char* row,
                 uint64_t x) {
    switch (f.bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            // Indices are packed from the most significant bits of each byte on.
            const uint64_t bit = x * f.bitsPerPixel;
            const unsigned shift = static_cast<unsigned>(8 - f.bitsPerPixel - bit % 8);
            const uint32_t mask = (1u << f.bitsPerPixel) - 1;
            return TableColour(table, f.usableColours, (row[bit / 8] >> shift) & mask);
        }
        case 16: {
            const uint32_t v = Le16(row + 2 * x);
            return Rgb(Widen5(v >> 10 & 0x1F), Widen5(v >> 5 & 0x1F), Widen5(v & 0x1F));
        }
        case 24: {
            const unsigned char* p = row + 3 * x;
            return Rgb(p[2], p[1], p[0]);
        }
        default: {  // 32: the fourth byte is not part of the colour
            const unsigned char* p = row + 4 * x;
            return Rgb(p[2], p[1], p[0]);
        }
    }
}

}  // namespace

uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int32_t ColourCountForBits(uint16_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

bool ReadFormat(const unsigned char* info, size_t infoBytes, Format& format) {
    if (info == nullptr || infoBytes < kInfoHeaderSize) return false;
    Format f;
    f.headerSize = Le32(info);
    // The 12-byte core header has 16-bit sizes and 3-byte table entries: not read here.
    if (f.headerSize < kInfoHeaderSize || f.headerSize > infoBytes) return false;
    f.width = static_cast<int32_t>(Le32(info + kWidthAt));
    f.height = static_cast<int32_t>(Le32(info + kHeightAt));
    if (f.width <= 0 || f.height == 0 || f.height == std::numeric_limits<int32_t>::min()) {
        return false;
    }
    f.bitsPerPixel = Le16(info + kBitsPerPixelAt);
    switch (f.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return false;
    }
    if (Le32(info + kCompressionAt) != kCompressionNone) return false;

    f.colourCount = ColourCountForBits(f.bitsPerPixel);
    if (f.PixelOffset() > infoBytes) return false;  // the colour table does not fit
    // Windows draws indices from the first "colours used" entries when the header names fewer
    // than the depth allows; more than the depth allows are never used.
    const uint32_t used = Le32(info + kColoursUsedAt);
    f.usableColours = used != 0 && used < static_cast<uint32_t>(f.colourCount)
                          ? used
                          : static_cast<uint32_t>(f.colourCount);

    f.rowBytes = (static_cast<uint64_t>(f.width) * f.bitsPerPixel + 31) / 32 * 4;
    f.rows = f.height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(f.height))
                          : static_cast<uint64_t>(f.height);
    format = f;
    return true;
}

bool PixelsFit(const Format& format, uint64_t bitsBytes) {
    // rowBytes < 2^31 and rows <= 2^31, so the product cannot overflow 64 bits.
    return format.PixelBytes() <= bitsBytes;
}

bool DibToPixels(const DibView& view, std::vector<uint32_t>& out, int& width, int& height) {
    out.clear();
    width = 0;
    height = 0;
    Format f;
    if (!ReadFormat(view.info, view.infoBytes, f)) return false;
    if (view.bits == nullptr || !PixelsFit(f, view.bitsBytes)) return false;
    const uint64_t count = static_cast<uint64_t>(f.width) * f.rows;
    if (count > out.max_size() || count > std::numeric_limits<size_t>::max() / sizeof(uint32_t)) {
        return false;
    }

    out.resize(static_cast<size_t>(count));
    const unsigned char* table = view.info + f.headerSize;
    const bool topDown = f.height < 0;
    for (uint64_t stored = 0; stored < f.rows; ++stored) {
        const unsigned char* row = view.bits + stored * f.rowBytes;
        const uint64_t y = topDown ? stored : f.rows - 1 - stored;
        uint32_t* dest = out.data() + y * static_cast<uint64_t>(f.width);
        for (uint64_t x = 0; x < static_cast<uint64_t>(f.width); ++x) {
            dest[x] = PixelAt(f, table, row, x);
        }
    }
    width = f.width;
    height = static_cast<int>(f.rows);
    return true;
}

}  // namespace dib
