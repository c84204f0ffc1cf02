// The portable conversion of a logo bitmap into pixels (dib::DibToPixels, which the Qt host
// draws from), checked against what Windows itself draws: the same bitmap file is loaded by
// CBaseImage, painted through the Win32 host's drawing context into a 32-bit memory bitmap with
// SetDIBitsToDevice, read back, and compared pixel by pixel.
#include "platform/win32/win32_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/window/bmp_builder.h"
#include "window/base_image.h"
#include "window/dib_pixels.h"
#include "window/win32/win32_dialog_host.h"

namespace {

using testing_support::BmpSpec;
using testing_support::BuildBmp;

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
                const uint32_t have = portable[static_cast<size_t>(y) * width + x];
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
