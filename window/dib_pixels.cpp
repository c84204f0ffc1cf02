#include "window/dib_pixels.h"

#include <algorithm>
#include <limits>
#include <new>

namespace dib {
namespace {

// Offsets inside the info header.
constexpr size_t kWidthAt = 4;
constexpr size_t kHeightAt = 8;
constexpr size_t kBitsPerPixelAt = 14;
constexpr size_t kCompressionAt = 16;
constexpr size_t kImageSizeAt = 20;
constexpr size_t kColoursUsedAt = 32;

// The masks of pixels stored without bit fields: 5-5-5 in 16 bits, 8-8-8 in 32 bits.
constexpr uint32_t kMasks16[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t kMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// The two-byte commands of run-length code that begin with a zero count.
constexpr unsigned kEndOfLine = 0;
constexpr unsigned kEndOfBitmap = 1;
constexpr unsigned kDelta = 2;

uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
    return red << 16 | green << 8 | blue;
}

// One colour part of a 16- or 32-bit pixel: the lowest run of set bits of its mask (bits of the
// mask above a gap are not part of it, as Windows reads such masks), widened to 8 bits.
struct Field {
    unsigned shift = 0;
    unsigned bits = 0;  // 0 for an empty mask: the part is always 0
};

Field FieldOf(uint32_t mask) {
    Field f;
    if (mask == 0) return f;
    while ((mask >> f.shift & 1u) == 0) ++f.shift;
    while (f.shift + f.bits < 32 && (mask >> (f.shift + f.bits) & 1u) != 0) ++f.bits;
    return f;
}

// The part widened to 8 bits: a part of 8 bits or more keeps its top 8; a narrower one moves to
// the top of the byte and is repeated once below itself (x << 3 | x >> 2 for 5 bits,
// x << 2 | x >> 4 for 6), so that its largest value gives 255 from 4 bits up.
uint32_t Widen(uint32_t pixel, const Field& f) {
    if (f.bits == 0) return 0;
    const uint32_t part = pixel >> f.shift & (f.bits >= 32 ? ~0u : (1u << f.bits) - 1);
    if (f.bits >= 8) return part >> (f.bits - 8);
    const uint32_t top = part << (8 - f.bits);
    return (top | top >> f.bits) & 0xFF;
}

// The colour of table entry index, black beyond the usable entries.
uint32_t TableColour(const unsigned char* table, uint32_t usable, uint32_t index) {
    if (index >= usable) return 0;
    const unsigned char* e = table + kColourEntryBytes * index;
    return Rgb(e[2], e[1], e[0]);
}

struct Fields {
    Field red, green, blue;
};

uint32_t PixelAt(const Format& f, const Fields& fields, const unsigned char* table,
                 const unsigned char* row, uint64_t x) {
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
        case 24: {
            const unsigned char* p = row + 3 * x;
            return Rgb(p[2], p[1], p[0]);
        }
        default: {  // 16 and 32: split by the masks
            const uint32_t v = f.bitsPerPixel == 16 ? Le16(row + 2 * x) : Le32(row + 4 * x);
            return Rgb(Widen(v, fields.red), Widen(v, fields.green), Widen(v, fields.blue));
        }
    }
}

// Draws run-length code into the top-down picture out (already all kUndrawn), as Windows draws
// it. The code is read in commands of two bytes, from the bottom row up: a count above zero
// draws that many pixels of one byte (RLE4: its two halves in turn); a zero count followed by 0
// ends the line, by 1 the bitmap, by 2 moves right and up by the next two bytes, and by n >= 3
// draws the next n pixels as they stand (padded to two bytes). Pixels right of the picture are
// dropped and the decoding goes on (a later line end comes back to the left edge); a move above
// the top row ends the decoding. Windows keeps the pixels of a line only once a line end, a move
// or the end of the bitmap follows them: the pixels drawn since the last of those are taken back
// when the code runs out before one comes.
void DecodeRunLength(const Format& f, const unsigned char* table, const unsigned char* code,
                     uint64_t codeBytes, uint32_t* out) {
    const bool fourBits = f.compression == kCompressionRle4;
    const auto width = static_cast<uint64_t>(f.width);
    uint64_t x = 0;
    uint64_t y = 0;         // stored row, 0 at the bottom
    uint64_t keptUpTo = 0;  // pixels of row y left of this are kept whatever follows
    auto rowStart = [&] { return out + (f.rows - 1 - y) * width; };
    auto put = [&](uint32_t index) {
        if (x < width) rowStart()[x] = TableColour(table, f.usableColours, index);
        ++x;
    };
    auto keep = [&] { keptUpTo = x; };
    auto takeBack = [&] {
        for (uint64_t i = keptUpTo; i < x && i < width; ++i) rowStart()[i] = kUndrawn;
    };

    uint64_t at = 0;
    while (y < f.rows) {
        if (codeBytes - at < 2) return takeBack();
        const unsigned count = code[at];
        const unsigned value = code[at + 1];
        at += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i) {
                put(fourBits ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            }
            continue;
        }
        if (value == kEndOfLine) {
            x = 0;
            ++y;
            keep();
        } else if (value == kEndOfBitmap) {
            return;
        } else if (value == kDelta) {
            keep();
            if (codeBytes - at < 2) return;
            x += code[at];
            y += code[at + 1];
            at += 2;
            keep();
        } else {
            const uint64_t bytes = fourBits ? (value + 1) / 2 : value;
            if (codeBytes - at < bytes) return takeBack();
            for (unsigned i = 0; i < value; ++i) {
                const unsigned byte = code[at + (fourBits ? i / 2 : i)];
                put(fourBits ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
            }
            at += std::min<uint64_t>(bytes + bytes % 2, codeBytes - at);
        }
    }
}

bool IsHeaderSize(uint32_t size) {
    return std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), size) !=
           std::end(kHeaderSizes);
}

// Whether the depth may be stored with the compression.
bool CompressionFits(uint16_t bitsPerPixel, uint32_t compression) {
    switch (compression) {
        case kCompressionNone:
            return true;
        case kCompressionRle8:
            return bitsPerPixel == 8;
        case kCompressionRle4:
            return bitsPerPixel == 4;
        case kCompressionBitFields:
            return bitsPerPixel == 16 || bitsPerPixel == 32;
        default:
            return false;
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
    if (!IsHeaderSize(f.headerSize) || f.headerSize > infoBytes) return false;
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
    f.compression = Le32(info + kCompressionAt);
    if (!CompressionFits(f.bitsPerPixel, f.compression)) return false;
    f.rows = f.height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(f.height))
                          : static_cast<uint64_t>(f.height);
    // width < 2^31 and rows <= 2^31: the product fits 64 bits.
    if (static_cast<uint64_t>(f.width) * f.rows > kMaxPicturePixels) return false;

    const uint32_t* defaults = f.bitsPerPixel == 16 ? kMasks16 : kMasks32;
    std::copy(defaults, defaults + 3, f.masks);
    if (f.compression == kCompressionBitFields) {
        if (f.headerSize == kInfoHeaderSize) f.maskBytes = kMaskBytes;
        if (kMasksAt + kMaskBytes > infoBytes) return false;
        for (size_t i = 0; i < 3; ++i) f.masks[i] = Le32(info + kMasksAt + 4 * i);
    }
    if (f.RunLengthCoded()) {
        // Coded rows are stored bottom-up only, and their length is the header's image size.
        f.codedBytes = Le32(info + kImageSizeAt);
        if (f.height < 0 || f.codedBytes == 0) return false;
    }

    f.colourCount = ColourCountForBits(f.bitsPerPixel);
    if (f.PixelOffset() > infoBytes) return false;  // the masks or the colour table do not fit
    // Windows draws indices from the first "colours used" entries when the header names fewer
    // than the depth allows; more than the depth allows are never used.
    const uint32_t used = Le32(info + kColoursUsedAt);
    f.usableColours = used != 0 && used < static_cast<uint32_t>(f.colourCount)
                          ? used
                          : static_cast<uint32_t>(f.colourCount);

    f.rowBytes = (static_cast<uint64_t>(f.width) * f.bitsPerPixel + 31) / 32 * 4;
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
    const uint64_t count = static_cast<uint64_t>(f.width) * f.rows;  // <= kMaxPicturePixels

    // The picture is made in memory of its own: when there is none, the logo is not drawn.
    try {
        out.assign(static_cast<size_t>(count), kUndrawn);
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    const unsigned char* table = view.info + f.headerSize + f.maskBytes;
    if (f.RunLengthCoded()) {
        DecodeRunLength(f, table, view.bits, f.codedBytes, out.data());
    } else {
        const Fields fields{FieldOf(f.masks[0]), FieldOf(f.masks[1]), FieldOf(f.masks[2])};
        const bool topDown = f.height < 0;
        for (uint64_t stored = 0; stored < f.rows; ++stored) {
            const unsigned char* row = view.bits + stored * f.rowBytes;
            const uint64_t y = topDown ? stored : f.rows - 1 - stored;
            uint32_t* dest = out.data() + y * static_cast<uint64_t>(f.width);
            for (uint64_t x = 0; x < static_cast<uint64_t>(f.width); ++x) {
                dest[x] = PixelAt(f, fields, table, row, x);
            }
        }
    }
    width = f.width;
    height = static_cast<int>(f.rows);
    return true;
}

}  // namespace dib
