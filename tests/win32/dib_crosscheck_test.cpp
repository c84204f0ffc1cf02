// The portable conversion of a logo bitmap into pixels (dib::DibToPixels, which the Qt host
// draws from), checked against what Windows itself draws: the same bitmap file is loaded by
// CBaseImage, painted through the Win32 host's drawing context into a 32-bit memory bitmap with
// SetDIBitsToDevice, read back, and compared pixel by pixel. Pixels that run-length code leaves
// undrawn must keep the canvas's own colour there and be kUndrawn in the conversion.
#include "platform/win32/win32_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <utility>

#include "platform/file.h"
#include "tests/window/bmp_builder.h"
#include "window/base_image.h"
#include "window/dib_pixels.h"
#include "window/win32/win32_dialog_host.h"

namespace {

using testing_support::BmpSpec;
using testing_support::BuildBmp;
namespace rle = testing_support::rle;

// A colour that no test bitmap holds: a pixel left in it was not drawn.
constexpr uint32_t kUntouched = 0x00A5C3E1;

struct Case {
    std::string what;
    BmpSpec spec;
};

// Pixel bytes that differ from pixel to pixel and row to row.
std::string PatternRows(int width, int rows, int bitsPerPixel) {
    const size_t rowBytes = (static_cast<size_t>(width) * bitsPerPixel + 31) / 32 * 4;
    const size_t usedBytes = (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
    std::string out;
    for (int r = 0; r < rows; ++r) {
        for (size_t i = 0; i < rowBytes; ++i) {
            const unsigned v = i < usedBytes ? (static_cast<unsigned>(r) * 97u + i * 31u + 7u) : 0u;
            out.push_back(static_cast<char>(v & 0xFF));
        }
    }
    return out;
}

std::vector<uint32_t> Table(size_t entries) {
    std::vector<uint32_t> table;
    for (size_t i = 0; i < entries; ++i) {
        table.push_back(static_cast<uint32_t>((i * 0x35u + 0x10u) << 16 | (i * 0x59u) << 8 |
                                              (0xFFu - i * 0x13u)) &
                        0x00FFFFFF);
    }
    return table;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const int width = 7;  // odd, so that every depth pads its rows
    const int rows = 3;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (bool topDown : {false, true}) {
            BmpSpec s;
            s.width = width;
            s.height = topDown ? -rows : rows;
            s.bitsPerPixel = static_cast<uint16_t>(bits);
            if (bits <= 8) s.table = Table(size_t{1} << bits);
            s.rows = PatternRows(width, rows, bits);
            cases.push_back(
                {std::to_string(bits) + " bits, " + (topDown ? "top-down" : "bottom-up"), s});
        }
    }
    // An 8-bit bitmap whose header says only 4 colours are used; its pixels reach beyond them.
    BmpSpec fewColours;
    fewColours.width = width;
    fewColours.height = rows;
    fewColours.bitsPerPixel = 8;
    fewColours.coloursUsed = 4;
    fewColours.table = Table(256);
    fewColours.rows = PatternRows(width, rows, 8);
    cases.push_back({"8 bits, 4 colours used", fewColours});
    // The logo's own form, wider than a few pixels.
    BmpSpec logo;
    logo.width = 61;
    logo.height = 17;
    logo.bitsPerPixel = 32;
    logo.rows = PatternRows(61, 17, 32);
    cases.push_back({"32 bits, 61 x 17", logo});

    // Bit fields: where image tools put the masks, and masks of every width and position.
    struct MaskCase {
        const char* what;
        uint16_t bits;
        std::vector<uint32_t> masks;
    };
    const MaskCase maskCases[] = {
        {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}},
        {"5-5-5 with the top bit as alpha", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {"4-4-4-4", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"3-2-1 and an empty mask", 16, {0x0007, 0x0018, 0x0020}},
        {"7, 1 and 8 bits", 16, {0x007F, 0x0080, 0xFF00}},
        {"masks with gaps", 16, {0x0F0F, 0x5050, 0xA0A0}},
        {"no masks at all", 16, {0, 0, 0}},
        {"8-8-8 with alpha", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
        {"8-8-8 in other places", 32, {0x000000FF, 0xFF000000, 0x00FF0000}},
        {"10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"16, 9 and 7 bits", 32, {0xFFFF0000, 0x0000FF80, 0x0000007F}},
        {"11-11-10 ending at the top bit", 32, {0xFFE00000, 0x001FFC00, 0x000003FF}},
    };
    for (uint32_t headerSize : {40u, 52u, 56u, 108u, 124u}) {
        for (const MaskCase& m : maskCases) {
            // Every header size with the common masks, the rarer masks with the 40-byte header
            // (the masks' place is checked once per size).
            const bool common = m.masks == maskCases[0].masks || m.masks == maskCases[7].masks;
            if (headerSize != 40 && !common) continue;
            for (bool topDown : {false, true}) {
                BmpSpec s;
                s.headerSize = headerSize;
                s.width = width;
                s.height = topDown ? -rows : rows;
                s.bitsPerPixel = m.bits;
                s.compression = dib::kCompressionBitFields;
                s.masks = m.masks;
                // A 52-byte header has no room for the alpha mask.
                if (headerSize == 52 && s.masks.size() > 3) s.masks.resize(3);
                s.rows = PatternRows(width, rows, m.bits);
                cases.push_back({std::to_string(m.bits) + " bits, bit fields " + m.what +
                                     ", header " + std::to_string(headerSize) +
                                     (topDown ? ", top-down" : ", bottom-up"),
                                 s});
            }
        }
    }

    // Without bit fields the masks that a large header holds play no part.
    for (const auto& [headerSize, bits] : {std::pair{108u, 16}, std::pair{124u, 32}}) {
        BmpSpec s;
        s.headerSize = headerSize;
        s.width = width;
        s.height = rows;
        s.bitsPerPixel = static_cast<uint16_t>(bits);
        s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
        s.rows = PatternRows(width, rows, bits);
        cases.push_back({std::to_string(bits) + " bits without bit fields, masks in a " +
                             std::to_string(headerSize) + "-byte header",
                         s});
    }

    // Run-length code: every command, and each way the code can try to leave the picture.
    using rle::Delta;
    using rle::EndOfBitmap;
    using rle::EndOfLine;
    using rle::Run;
    for (bool fourBits : {false, true}) {
        // count pixels as they stand: one byte each, or two to a byte for RLE4.
        auto absolute = [fourBits](int count, std::string bytes) {
            bytes.resize(fourBits ? static_cast<size_t>(count + 1) / 2 : static_cast<size_t>(count),
                         '\x5A');
            std::string out = rle::Bytes({0, count}) + bytes;
            if (out.size() % 2 != 0) out.push_back('\0');
            return out;
        };
        const std::pair<const char*, std::string> rleCases[] = {
            {"runs and line ends", Run(3, 0x12) + Run(4, 0x34) + EndOfLine() + Run(7, 0x56) +
                                       EndOfLine() + Run(2, 0x78) + Run(5, 0x9A) + EndOfBitmap()},
            {"absolute runs of odd and even length",
             absolute(3, "\x21\x43\x65") + absolute(4, "\x87\xA9\xCB\xED") + EndOfLine() +
                 absolute(7, "\x01\x02\x03\x04\x05\x06\x07") + EndOfBitmap()},
            {"delta leaves pixels undrawn", Run(2, 0x11) + Delta(3, 1) + Run(2, 0x22) +
                                                EndOfLine() + Run(1, 0x33) + EndOfBitmap()},
            {"end of bitmap early", Run(5, 0x44) + EndOfBitmap() + Run(7, 0x55)},
            {"code ends without an end of bitmap", Run(7, 0x66) + EndOfLine() + Run(3, 0x77)},
            {"line end before the row is full", Run(1, 0x10) + EndOfLine() + Run(1, 0x20) +
                                                    EndOfLine() + Run(1, 0x30) + EndOfBitmap()},
            {"run past the right edge",
             Run(5, 0x13) + Run(4, 0x24) + EndOfLine() + Run(7, 0x35) + EndOfBitmap()},
            {"runs after the right edge", Run(5, 0x13) + Run(4, 0x24) + Run(2, 0x25) +
                                              EndOfLine() + Run(7, 0x35) + EndOfBitmap()},
            {"absolute run past the right edge",
             Run(5, 0x13) + absolute(3, "\x24\x35\x46") + Run(1, 0x68) + EndOfLine() +
                 Run(7, 0x57) + EndOfBitmap()},
            {"delta past the right edge", Run(2, 0x14) + Delta(6, 0) + Run(1, 0x25) +
                                              EndOfLine() + Run(7, 0x36) + EndOfBitmap()},
            {"delta to the right edge, then a line end",
             Run(2, 0x14) + Delta(5, 0) + EndOfLine() + Run(7, 0x36) + EndOfBitmap()},
            {"delta to the right edge, then a run",
             Run(2, 0x14) + Delta(5, 0) + Run(2, 0x47) + EndOfLine() + Run(7, 0x36) +
                 EndOfBitmap()},
            {"code ends inside the first line", Run(3, 0x2B)},
            {"code ends after a delta", Run(3, 0x2C) + Delta(1, 0)},
            {"code ends after a line end", Run(3, 0x2D) + EndOfLine()},
            {"delta past the top", Run(3, 0x15) + Delta(1, 3) + Run(2, 0x26)},
            {"more lines than rows", Run(7, 0x17) + EndOfLine() + Run(7, 0x28) + EndOfLine() +
                                         Run(7, 0x39) + EndOfLine() + Run(7, 0x4A) +
                                         EndOfBitmap()},
            {"code cut inside an absolute run", Run(2, 0x18) + rle::Bytes({0, 6, 1, 2})},
            {"code cut inside a delta", Run(2, 0x19) + rle::Bytes({0, 2, 1})},
        };
        for (const auto& [what, code] : rleCases) {
            BmpSpec s;
            s.width = width;
            s.height = rows;
            s.bitsPerPixel = fourBits ? 4 : 8;
            s.compression = fourBits ? dib::kCompressionRle4 : dib::kCompressionRle8;
            s.table = Table(fourBits ? 16 : 256);
            s.rows = code;
            cases.push_back({std::string(fourBits ? "RLE4, " : "RLE8, ") + what, s});
        }
    }
    // Indices beyond the colours used.
    BmpSpec fewRle;
    fewRle.width = width;
    fewRle.height = rows;
    fewRle.bitsPerPixel = 8;
    fewRle.compression = dib::kCompressionRle8;
    fewRle.coloursUsed = 4;
    fewRle.table = Table(256);
    fewRle.rows = rle::Run(2, 1) + rle::Run(2, 3) + rle::Run(3, 4) + rle::EndOfLine() +
                  rle::Absolute(5, {0, 2, 5, 200, 3}) + rle::EndOfBitmap();
    cases.push_back({"RLE8, 4 colours used", fewRle});
    // A logo-sized RLE8 picture: long runs across many rows.
    BmpSpec bigRle;
    bigRle.width = 300;
    bigRle.height = 40;
    bigRle.bitsPerPixel = 8;
    bigRle.compression = dib::kCompressionRle8;
    bigRle.table = Table(256);
    for (int y = 0; y < 40; ++y) {
        bigRle.rows += rle::Run(255, y) + rle::Run(40, y + 100) +
                       rle::Absolute(5, {1, 2, 3, 4, 5}) + rle::EndOfLine();
    }
    bigRle.rows += rle::EndOfBitmap();
    cases.push_back({"RLE8, 300 x 40", bigRle});
    return cases;
}

// A 32-bit top-down memory bitmap selected into a memory context, filled with kUntouched.
class MemoryCanvas {
public:
    MemoryCanvas(int width, int height) : width_(width), height_(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (bitmap_ != nullptr) old_ = SelectObject(dc_, bitmap_);
        for (int i = 0; i < width * height; ++i) Pixels()[i] = kUntouched;
    }
    ~MemoryCanvas() {
        if (old_ != nullptr) SelectObject(dc_, old_);
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
        if (dc_ != nullptr) DeleteDC(dc_);
    }
    bool Ok() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }
    HDC Dc() const { return dc_; }
    uint32_t* Pixels() const { return static_cast<uint32_t*>(bits_); }
    uint32_t At(int x, int y) const {
        GdiFlush();
        return Pixels()[y * width_ + x] & 0x00FFFFFF;
    }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

std::string TempBmp(const std::string& bytes) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "bmp", 0, name);
    platform::File f;
    if (f.CreateWrite(name)) f.Write(bytes.data(), bytes.size());
    return name;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(v));
    return text;
}

TEST(DibCrossCheck, PortablePixelsMatchWhatWindowsDraws) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = TempBmp(BuildBmp(c.spec));
        CBaseImage image;
        const int loaded = image.LoadFile(path.c_str());
        DeleteFileA(path.c_str());
        ASSERT_EQ(loaded, 1);

        std::vector<uint32_t> portable;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(dib::DibToPixels(image.View(), portable, width, height));
        ASSERT_EQ(width, c.spec.width);
        ASSERT_EQ(height, c.spec.height < 0 ? -c.spec.height : c.spec.height);

        // One pixel of margin to the right and below shows that nothing is drawn beyond the
        // bitmap's own size.
        MemoryCanvas canvas(width + 1, height + 1);
        ASSERT_TRUE(canvas.Ok());
        CGdiDrawingContext dc(canvas.Dc(), nullptr);
        ASSERT_EQ(image.Paint(dc), 1);

        int differences = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t want = canvas.At(x, y);
                uint32_t have = portable[static_cast<size_t>(y) * width + x];
                // An undrawn pixel must show the canvas; kUntouched itself is no colour drawn.
                if (have == dib::kUndrawn) have = kUntouched;
                if (want != have && ++differences <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): Windows draws "
                                  << Hex(want) << ", the conversion gives " << Hex(have);
                }
            }
        }
        EXPECT_EQ(differences, 0);
        for (int x = 0; x <= width; ++x) EXPECT_EQ(canvas.At(x, height), kUntouched) << x;
        for (int y = 0; y <= height; ++y) EXPECT_EQ(canvas.At(width, y), kUntouched) << y;
    }
}

}  // namespace
