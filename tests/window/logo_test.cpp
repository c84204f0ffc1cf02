// The logo: BMP files built here, loaded with CBaseImage, converted to pixels and painted
// through a drawing context that records what it is asked to do.
#include <gtest/gtest.h>
#ifdef _WIN32
#include "tests/win32/open_handles.h"
#else
#include <dirent.h>
#endif

#include <zlib.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/window/bmp_builder.h"
#include "tests/window/recording_context.h"
#include "window/base_image.h"
#include "window/dib_pixels.h"
#ifndef _WIN32
#include <cstdio>

#include "tests/support/memory_limited_child.h"
#endif

namespace {

using testing_support::BmpSpec;
using testing_support::BuildBmp;
using testing_support::RecordingContext;
using testing_support::Row;
namespace rle = testing_support::rle;

// Takes int so that values such as 0xFF can be listed without a narrowing error, and appends them
// one at a time so that zero bytes are kept, which a string literal read as a C string would end
// at.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Builds a colour table whose entry i has red 7i modulo 256, green i and blue 255 - i. Entry 3 is
// 0x1503FC: 21, 3, 252. Up to 256 entries the green part alone tells them apart, and none is
// black, so a wrong index or a black fallback shows up in a comparison.
std::vector<uint32_t> Ramp(int n) {
    std::vector<uint32_t> table;
    for (int i = 0; i < n; ++i) {
        table.push_back(
            static_cast<uint32_t>((i * 7 % 256) << 16 | (i % 256) << 8 | (255 - i % 256)));
    }
    return table;
}

// An 8-bit bitmap of run-length code, with Ramp(256) for its table.
BmpSpec Rle8(int32_t width, int32_t height, std::string code) {
    BmpSpec s;
    s.bitsPerPixel = 8;
    s.compression = dib::kCompressionRle8;
    s.width = width;
    s.height = height;
    s.table = Ramp(256);
    // Moved because one test passes 2 MiB of code.
    s.rows = std::move(code);
    return s;
}

// A bitmap to build and what loading and converting it must give.
struct GoodCase {
    const char* what;
    BmpSpec spec;
    // The number of palette entries expected; 0 stands for direct colour, where the image must
    // have no palette at all.
    int32_t colourCount;
    std::vector<uint32_t> pixels;  // expected, top-down, 0x00RRGGBB or dib::kUndrawn
    // Where the pixel rows start in the block; -1: right after the header and the table.
    int64_t pixelOffset = -1;
};

// A short name keeps the expected pictures below readable as grids. It marks pixels that
// run-length code skipped over.
constexpr uint32_t U = dib::kUndrawn;

// The expected pixels are worked out by hand from the stored bytes. They are listed top row first,
// while a positive height means that the rows are stored bottom row first, so in those cases the
// last stored row comes first in the expectation.
std::vector<GoodCase> GoodCases() {
    const uint32_t a = 0x112233, b = 0xAABBCC;
    std::vector<GoodCase> cases;
    {
        BmpSpec s;
        s.bitsPerPixel = 1;
        s.width = 3;
        s.height = 2;
        s.table = {a, b};
        // Bottom row first: 1 0 1, then the top row 0 1 1.
        s.rows = Row(Bytes({0b10100000})) + Row(Bytes({0b01100000}));
        // The row stored second is the top one and comes out first: a b b, then b a b. Three
        // pixels use the three highest bits of their byte.
        cases.push_back({"1 bit, bottom-up", s, 2, {a, b, b, b, a, b}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 1;
        s.width = 9;  // indices run into a second byte
        s.height = -1;
        s.table = {a, b};
        s.rows = Row(Bytes({0b11111111, 0b00000000}));
        // The first byte gives eight times b; the ninth pixel is the highest bit of the second
        // byte, which is 0, so a.
        cases.push_back({"1 bit, nine pixels, top-down", s, 2, {b, b, b, b, b, b, b, b, a}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 4;
        s.width = 3;
        s.height = 1;
        s.table = Ramp(16);
        // The high half of a byte is the left pixel: 0x1F gives 1 and 15, 0x30 gives 3, and its
        // low half is beyond the width.
        s.rows = Row(Bytes({0x1F, 0x30}));
        cases.push_back({"4 bits", s, 16, {s.table[1], s.table[15], s.table[3]}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 8;
        s.width = 2;
        // A negative height means that the rows are stored top-down, so they come out in the order
        // written here.
        s.height = -2;
        s.table = Ramp(256);
        s.rows = Row(Bytes({0, 255})) + Row(Bytes({7, 200}));
        cases.push_back(
            {"8 bits, top-down", s, 256, {s.table[0], s.table[255], s.table[7], s.table[200]}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 8;
        s.width = 2;
        s.height = 1;
        // The header claims 8 colours, yet the file carries all 256 entries and the pixel rows are
        // expected after the full table. Index 7 is the last one in use and index 8 the first
        // beyond it.
        s.coloursUsed = 8;
        s.table = Ramp(256);
        s.rows = Row(Bytes({7, 8}));
        cases.push_back(
            {"8 bits, index beyond the colours used is black", s, 256, {s.table[7], 0x000000}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 16;
        s.width = 4;
        s.height = 1;
        // 5-5-5: full red, 1/1/1, half green, the high bit set on black.
        s.rows = Row(Bytes({0x00, 0x7C, 0x21, 0x04, 0x00, 0x02, 0x00, 0x80}));
        // The words are little-endian: 0x7C00, 0x0421, 0x0200, 0x8000. Five bits v widen to v << 3
        // | v >> 2, so 31 becomes 0xFF, 1 becomes 0x08 and 16 becomes 0x84.
        cases.push_back({"16 bits, 5-5-5", s, 0, {0xFF0000, 0x080808, 0x008400, 0x000000}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 24;
        s.width = 2;
        s.height = 2;
        // Pixels are stored blue, green, red, so 01 02 03 reads 0x030201. The six bytes of each
        // row are padded to eight, and a reader that ignored the padding would take the second row
        // from the wrong place.
        s.rows = Row(Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06})) +
                 Row(Bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
        cases.push_back(
            {"24 bits, bottom-up, padded rows", s, 0, {0x302010, 0x605040, 0x030201, 0x060504}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 32;
        s.width = 2;
        s.height = -1;
        // Four bytes per pixel fill whole 4-byte units, so these rows need no padding.
        s.rows = Bytes({0x01, 0x02, 0x03, 0xFF, 0x0A, 0x0B, 0x0C, 0x7F});
        cases.push_back({"32 bits, fourth byte ignored", s, 0, {0x030201, 0x0C0B0A}});
    }
    {
        BmpSpec s;
        s.headerSize = 124;  // the newest info header: the table still follows it
        s.bitsPerPixel = 8;
        s.width = 1;
        s.height = 1;
        s.table = Ramp(256);
        s.rows = Row(Bytes({9}));
        cases.push_back({"124-byte header", s, 256, {s.table[9]}});
    }
    {
        BmpSpec s;
        s.bitsPerPixel = 24;
        s.width = 1;
        s.height = 1;
        s.rows = Row(Bytes({0x01, 0x02, 0x03}));
        // The extra bytes count towards the declared size but must not move the rows or be taken
        // for pixels.
        s.trailing = std::string(6, '\x55');
        cases.push_back({"bytes after the rows inside the declared size", s, 0, {0x030201}});
    }

    // Bit fields, with the masks after a 40-byte header or inside a larger one.
    auto fields = [](uint32_t headerSize, uint16_t bits, std::vector<uint32_t> masks,
                     int32_t width, int32_t height, std::string rows) {
        BmpSpec s;
        s.headerSize = headerSize;
        s.bitsPerPixel = bits;
        s.compression = dib::kCompressionBitFields;
        // Red, green and blue in this order, then alpha where a case gives a fourth mask.
        s.masks = std::move(masks);
        s.width = width;
        s.height = height;
        s.rows = std::move(rows);
        return s;
    };
    // Full red, full green, blue 1, green 1, green 33 (6 bits: 33 << 2 | 33 >> 4 = 0x86).
    const std::string rows565 =
        Row(Bytes({0x00, 0xF8, 0xE0, 0x07, 0x01, 0x00, 0x20, 0x00, 0x20, 0x04}));
    // Widened to eight bits, blue 1 of 5 bits becomes 1 << 3 = 8, while green 1 of 6 bits becomes
    // 1 << 2 = 4.
    const std::vector<uint32_t> pixels565 = {0xFF0000, 0x00FF00, 0x000008, 0x000400, 0x008600};
    // After a 40-byte header the three masks take 12 bytes of their own, so the rows start at 52.
    // The default offset, header plus table, would give 40.
    cases.push_back({"16 bits, 5-6-5 masks after a 40-byte header",
                     fields(40, 16, {0xF800, 0x07E0, 0x001F}, 5, 1, rows565), 0, pixels565, 52});
    // Here the masks are part of the header, so nothing lies between it and the rows.
    cases.push_back({"16 bits, 5-6-5 masks and no alpha inside a 56-byte header",
                     fields(56, 16, {0xF800, 0x07E0, 0x001F, 0}, 5, 1, rows565), 0, pixels565,
                     56});
    // Blue in the top byte, alpha in the lowest: the alpha byte plays no part.
    cases.push_back({"32 bits, masks and alpha inside a 124-byte header",
                     fields(124, 32, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, 2, -1,
                            Bytes({0x44, 0x11, 0x22, 0x33, 0x00, 0xAB, 0xCD, 0xEF})),
                     0,
                     {0x112233, 0xABCDEF}});
    // 10 bits each keep their top 8: red 0x3FF, green 0x200, blue 0x003.
    cases.push_back({"32 bits, 10-10-10 in a 108-byte header",
                     fields(108, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 1, 1,
                            Bytes({0x03, 0x00, 0xF8, 0x3F})),
                     0,
                     {0xFF8000}});
    // 3, 2 and 1 bits (red 5, green 2, blue 1): each part moves to the top of the byte and is
    // repeated once below itself.
    cases.push_back({"16 bits, 3-, 2- and 1-bit masks in a 52-byte header",
                     fields(52, 16, {0x0007, 0x0018, 0x0020}, 2, 1,
                            Row(Bytes({0x35, 0x00, 0x00, 0x00}))),
                     0,
                     {0xB4A0C0, 0x000000}});
    // A mask with a gap is its lowest run of bits (red 0x000F here).
    cases.push_back({"16 bits, a mask with a gap and an empty one",
                     fields(52, 16, {0x0F0F, 0x0000, 0x00F0}, 2, 1,
                            Row(Bytes({0xA5, 0xFF, 0x0F, 0x00}))),
                     0,
                     {0x5500AA, 0xFF0000}});

    // Run-length code: runs, absolute runs, line ends, a move, the end of the bitmap.
    auto coded = [](uint16_t bits, int32_t width, int32_t height, std::string code) {
        BmpSpec s;
        s.bitsPerPixel = bits;
        s.compression = bits == 8 ? dib::kCompressionRle8 : dib::kCompressionRle4;
        s.width = width;
        s.height = height;
        // 256 entries for 8 bits and 16 for 4 bits, the full table in both cases.
        s.table = Ramp(1 << bits);
        s.rows = std::move(code);
        return s;
    };
    const std::vector<uint32_t> t = Ramp(256);  // both tables: the first 16 entries are alike
    // The code draws from the bottom row up. The first run fills three pixels and leaves the
    // fourth undrawn, the move skips two pixels of the middle row, and the absolute run writes 3,
    // 1, 2 on the top row.
    cases.push_back({"RLE8",
                     coded(8, 4, 3,
                           rle::Run(3, 1) + rle::EndOfLine() + rle::Delta(2, 0) + rle::Run(2, 2) +
                               rle::EndOfLine() + rle::Absolute(3, {3, 1, 2}) +
                               rle::EndOfBitmap()),
                     256,
                     {t[3], t[1], t[2], U,  //
                      U, U, t[2], t[2],     //
                      t[1], t[1], t[1], U}});
    // A run repeats the two halves of its byte in turn, so five pixels of 0x12 are 1 2 1 2 1. The
    // absolute run takes 3, 4, 5 from 0x34 0x50 and leaves the last half unused.
    cases.push_back({"RLE4, halves of a byte in turn",
                     coded(4, 5, 2,
                           rle::Run(5, 0x12) + rle::EndOfLine() + rle::Absolute(3, {0x34, 0x50}) +
                               rle::EndOfBitmap()),
                     16,
                     {t[3], t[4], t[5], U, U,  //
                      t[1], t[2], t[1], t[2], t[1]}});
    // The second run is cut at the right edge, the third lies wholly beyond it; the line end
    // brings the next row back to the left edge.
    cases.push_back({"RLE8, runs past the right edge are cut",
                     coded(8, 3, 2,
                           rle::Run(2, 1) + rle::Run(2, 2) + rle::Run(4, 3) + rle::EndOfLine() +
                               rle::Run(1, 4) + rle::EndOfBitmap()),
                     256,
                     {t[4], U, U, t[1], t[1], t[2]}});
    // Without a line end, the end of bitmap or a move after them, pixels are not kept.
    cases.push_back({"RLE8, code that ends inside a line",
                     coded(8, 3, 2, rle::Run(3, 1) + rle::EndOfLine() + rle::Run(2, 2)), 256,
                     {U, U, U, t[1], t[1], t[1]}});
    // The move goes five rows up in a picture of two. The run after it must draw nothing, but the
    // pixel drawn before it is kept, unlike in the case above, where the code simply stops.
    cases.push_back({"RLE8, a move above the top row ends it",
                     coded(8, 3, 2, rle::Run(1, 5) + rle::Delta(1, 5) + rle::Run(2, 2)), 256,
                     {U, U, U, t[5], U, U}});
    return cases;
}

// Gives each test its own scratch folder. Write stores the bytes there under a name and returns
// the path for LoadFile; loops write the same name again for each case.
class LogoTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder / name;
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(package::WriteRawFile(path, bytes));
        return path;
    }
    testing_support::ScratchFolder folder;
};

// Runs each good case through the whole path: build the file, load it, compare the palette with
// the table, then convert the view and compare the pixels.
TEST_F(LogoTest, SoundBitmapsLoadWithTheirTableAndConvertToTheirPixels) {
    for (const GoodCase& c : GoodCases()) {
        SCOPED_TRACE(c.what);
        CBaseImage image;
        // The path is a temporary, which lives until the end of this full expression and so
        // through the LoadFile call.
        ASSERT_EQ(image.LoadFile(Write("good.bmp", BuildBmp(c.spec)).c_str()), 1);
        EXPECT_EQ(image.ColourCount(), c.colourCount);
        // The block leaves out the 14-byte file header, so the info header is its first byte.
        EXPECT_EQ(image.InfoHeader(), image.Block());
        // Without an offset of its own, a case expects the rows after the header and four bytes
        // per table entry: 40 + 4 * 256 = 1064 for a usual 8-bit file.
        EXPECT_EQ(image.PixelData() - image.Block(),
                  c.pixelOffset >= 0 ? c.pixelOffset : c.spec.headerSize + 4 * c.colourCount);

        if (c.colourCount == 0) {
            EXPECT_EQ(image.PaletteRecord(), nullptr);
            EXPECT_EQ(image.Palette(), nullptr);
        } else {
            const unsigned char* record = image.PaletteRecord();
            ASSERT_NE(record, nullptr);
            ASSERT_NE(image.Palette(), nullptr);
            // The record has the layout of a Windows LOGPALETTE: the version 0x300, the number of
            // entries, each in 16 bits, then four bytes per entry.
            EXPECT_EQ(dib::Le16(record), 0x300);
            EXPECT_EQ(dib::Le16(record + 2), c.colourCount);
            for (int i = 0; i < c.colourCount; ++i) {
                const unsigned char* e = record + 4 + 4 * i;
                const uint32_t rgb = c.spec.table[static_cast<size_t>(i)];
                // Palette entries run red, green, blue, flags, while the table in a bitmap file
                // runs blue, green, red. This catches a table copied without swapping. ASSERT
                // stops at the first wrong entry instead of reporting up to 256.
                ASSERT_EQ(e[0], rgb >> 16 & 0xFF) << "entry " << i;
                ASSERT_EQ(e[1], rgb >> 8 & 0xFF) << "entry " << i;
                ASSERT_EQ(e[2], rgb & 0xFF) << "entry " << i;
                ASSERT_EQ(e[3], 0) << "entry " << i;
            }
        }

        const DibView view = image.View();
        EXPECT_EQ(view.width, c.spec.width);
        // The view keeps the sign of the height, because the sign tells the row order; the
        // conversion below resolves it and returns a positive height.
        EXPECT_EQ(view.height, c.spec.height);
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(dib::DibToPixels(view, pixels, width, height));
        EXPECT_EQ(width, c.spec.width);
        EXPECT_EQ(height, c.spec.height < 0 ? -c.spec.height : c.spec.height);
        EXPECT_EQ(pixels, c.pixels);
    }
}

TEST_F(LogoTest, DeclaredSizeBelowTheFileIsAllThatIsRead) {
    BmpSpec s;
    s.bitsPerPixel = 24;
    s.width = 1;
    s.height = 1;
    s.rows = Row(Bytes({0x01, 0x02, 0x03}));
    const std::string sound = BuildBmp(s);
    // The file goes on past its declared size with bytes that would make a second row.
    const std::string path = Write("longer.bmp", sound + std::string(400, '\x77'));
    CBaseImage image;
    ASSERT_EQ(image.LoadFile(path.c_str()), 1);
    // One 24-bit pixel is three bytes, padded to four. Had the file's real length been used, the
    // 400 bytes after it would count too.
    EXPECT_EQ(image.View().bitsBytes, 4u);
    // infoBytes covers the whole block from the info header to the end of the declared size, rows
    // included: 40 + 4 = 44 here.
    EXPECT_EQ(image.View().infoBytes, sound.size() - 14);
}

// The logo that packages carry: 500 x 370, 32 bits, a 40-byte header and a file size of 740,056
// (two bytes more than the rows need).
TEST_F(LogoTest, PackageLogoLoadsWithoutPaletteAndPaintsAtFullSize) {
    BmpSpec s;
    s.bitsPerPixel = 32;
    s.width = 500;
    s.height = 370;
    s.rows.resize(500u * 370u * 4u);
    // The pattern repeats every 251 bytes, which does not divide the 2000 bytes of a row. The
    // first stored row starts with 0 and the last with 103, so a picture that came out upside down
    // would fail the checks below.
    for (size_t i = 0; i < s.rows.size(); ++i) s.rows[i] = static_cast<char>(i * 31 % 251);
    s.trailing = std::string(2, '\0');
    const std::string bytes = BuildBmp(s);
    // 14 + 40 for the headers, 500 * 370 * 4 = 740,000 for the rows, and 2 trailing bytes.
    ASSERT_EQ(bytes.size(), 740056u);

    CBaseImage image;
    ASSERT_EQ(image.LoadFile(Write("logo.bmp", bytes).c_str()), 1);
    EXPECT_EQ(image.ColourCount(), 0);
    EXPECT_EQ(image.Palette(), nullptr);
    EXPECT_EQ(image.PixelData() - image.Block(), 40);
    EXPECT_EQ(image.PixelData(), image.Block() + 40);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(dib::DibToPixels(image.View(), pixels, width, height));
    ASSERT_EQ(width, 500);
    ASSERT_EQ(height, 370);
    // The first stored row is the bottom one.
    const auto* first = reinterpret_cast<const unsigned char*>(s.rows.data());
    // Index 369 * 500 is the left pixel of the bottom row in the top-down result. Its bytes are
    // stored blue, green, red, so the third one moves to the top.
    EXPECT_EQ(pixels[369u * 500u], uint32_t{first[2]} << 16 | first[1] << 8 | first[0]);
    const auto* lastRow = first + 369u * 500u * 4u;
    EXPECT_EQ(pixels[0], uint32_t{lastRow[2]} << 16 | lastRow[1] << 8 | lastRow[0]);
}

struct BadCase {
    const char* what;
    std::string bytes;
    // What LoadFile must return. It is 0 unless a case says otherwise, so just the sound files
    // need to name a value.
    int loads = 0;
};

// Overwrites four bytes with v, lowest byte first, in a copy of the file. The caller must leave
// room: at + 4 may not exceed the size. The cases below use offset 2, the declared file size, and
// 14, the size of the info header.
std::string WithLe32(std::string bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
}

// Makes the refused files by small changes to sound ones. The sound files are in the list too and
// must load, which shows that a refusal comes from the change and not from the base file.
std::vector<BadCase> BadCases() {
    BmpSpec s;
    s.bitsPerPixel = 24;
    s.width = 2;
    s.height = 2;
    s.rows = Row(std::string(6, '\x01')) + Row(std::string(6, '\x02'));
    const std::string sound = BuildBmp(s);
    // Changes a copy of the description and builds the file anew, so the sound one stays as it is.
    // Cases that need a file whose parts disagree patch or cut the finished bytes instead.
    auto with = [&](auto change) {
        BmpSpec t = s;
        change(t);
        return BuildBmp(t);
    };
    BmpSpec paletted;
    paletted.bitsPerPixel = 8;
    paletted.table = Ramp(256);
    paletted.rows = Row("\x01");
    const std::string eightBit = BuildBmp(paletted);
    BmpSpec coded = paletted;
    coded.compression = dib::kCompressionRle8;
    coded.width = 2;
    coded.height = 2;
    coded.rows = rle::Run(2, 1) + rle::EndOfLine() + rle::Run(2, 3) + rle::EndOfBitmap();
    // The same for the run-length file, so that its cases start from code that loads.
    auto rleWith = [&](auto change) {
        BmpSpec t = coded;
        change(t);
        return BuildBmp(t);
    };
    BmpSpec fields = s;
    fields.bitsPerPixel = 16;
    fields.compression = dib::kCompressionBitFields;
    fields.masks = {0xF800, 0x07E0, 0x001F};
    // Two 16-bit pixels fill four bytes, so these rows carry no padding.
    fields.rows = Row(std::string(4, '\x01')) + Row(std::string(4, '\x02'));
    const std::string bitFields = BuildBmp(fields);

    return {
        {"the sound file that the others are made from", sound, 1},
        {"the sound 8-bit file", eightBit, 1},
        {"the sound RLE8 file", BuildBmp(coded), 1},
        {"the sound bit-field file", bitFields, 1},
        {"empty file", ""},
        {"shorter than the file header", sound.substr(0, 13)},
        {"type \"MB\"", with([](BmpSpec& t) { t.type = "MB"; })},
        {"type \"BA\"", with([](BmpSpec& t) { t.type = "BA"; })},
        {"declared size larger than the file",
         WithLe32(sound, 2, static_cast<uint32_t>(sound.size() + 1))},
        {"declared size far beyond memory", WithLe32(sound, 2, 0xFFFFFFFFu)},
        {"declared size below the file header", WithLe32(sound, 2, 10)},
        {"declared size without room for the info header", WithLe32(sound, 2, 14 + 39)},
        {"declared size cuts the pixel rows",
         WithLe32(sound, 2, static_cast<uint32_t>(sound.size() - 1))},
        {"pixel rows truncated", sound.substr(0, sound.size() - 1)},
        {"file ends inside the info header", WithLe32(sound.substr(0, 30), 2, 30)},
        {"core header of 12 bytes", with([](BmpSpec& t) { t.headerSize = 12; })},
        {"header size 39", WithLe32(sound, 14, 39)},
        {"header size beyond the block", WithLe32(sound, 14, 4096)},
        {"header size near 2^32", WithLe32(sound, 14, 0xFFFFFFF0u)},
        {"width 0", with([](BmpSpec& t) { t.width = 0; })},
        {"negative width", with([](BmpSpec& t) { t.width = -2; })},
        {"height 0", with([](BmpSpec& t) { t.height = 0; })},
        {"height -2^31", with([](BmpSpec& t) { t.height = INT32_MIN; })},
        {"width whose rows overflow 32 bits", with([](BmpSpec& t) { t.width = 0x7FFFFFFF; })},
        {"height far beyond the rows", with([](BmpSpec& t) { t.height = 0x40000000; })},
        {"2 bits per pixel", with([](BmpSpec& t) { t.bitsPerPixel = 2; })},
        {"0 bits per pixel", with([](BmpSpec& t) { t.bitsPerPixel = 0; })},
        {"header size 64 (OS/2)", with([](BmpSpec& t) { t.headerSize = 64; })},
        {"header size 41", with([](BmpSpec& t) { t.headerSize = 41; })},
        {"RLE8 on 24 bits", with([](BmpSpec& t) { t.compression = 1; })},
        {"RLE4 on 8 bits", rleWith([](BmpSpec& t) { t.compression = 2; })},
        {"RLE8 on 4 bits", rleWith([](BmpSpec& t) {
             t.bitsPerPixel = 4;
             // The table shrinks with the bit count to 16 entries, so that the mismatch between
             // compression and bit count is what remains to refuse.
             t.table.resize(16);
         })},
        {"RLE8 stored top-down", rleWith([](BmpSpec& t) { t.height = -2; })},
        {"RLE8 without an image size", rleWith([](BmpSpec& t) { t.imageSize = 0; })},
        {"RLE8 image size beyond the block",
         rleWith([](BmpSpec& t) { t.imageSize = static_cast<int64_t>(t.rows.size()) + 1; })},
        // The code is a few bytes; the picture is what is too large.
        {"RLE8 picture one row above the largest", rleWith([](BmpSpec& t) {
             t.width = 4096;
             // 4096 x 4096 pixels, 64 MiB at four bytes each, is the largest picture taken. One
             // more row is over it, though the code itself is still tiny.
             t.height = 4097;
         })},
        {"RLE8 picture one column above the largest", rleWith([](BmpSpec& t) {
             // The same excess in the other direction: the limit must hold whichever side is the
             // longer.
             t.width = 4097;
             t.height = 4096;
         })},
        {"bit fields on 24 bits", with([](BmpSpec& t) {
             t.compression = 3;
             // The masks are sensible ones for 24 bits, so that the combination itself is what
             // gets refused.
             t.masks = {0xFF0000, 0xFF00, 0xFF};
         })},
        {"bit fields whose masks are cut off",
         WithLe32(bitFields.substr(0, 14 + 40 + 8), 2, 14 + 40 + 8)},
        {"bit fields, masks complete, pixel rows missing",
         WithLe32(bitFields.substr(0, 14 + 40 + 12), 2, 14 + 40 + 12)},
        {"JPEG inside", with([](BmpSpec& t) { t.compression = 4; })},
        {"PNG inside", with([](BmpSpec& t) { t.compression = 5; })},
        {"colour table cut short", WithLe32(eightBit.substr(0, 14 + 40 + 1000), 2, 14 + 40 + 1000)},
        {"colour table complete, pixel row missing",
         WithLe32(eightBit.substr(0, 14 + 40 + 1024), 2, 14 + 40 + 1024)},
    };
}

#ifdef _WIN32
// The process's open handles stand for the descriptors on Windows.
int OpenDescriptors() { return testing_support::OpenHandleCount(); }
#else
// The count includes the entries for the folder itself and its parent and the descriptor opened to
// read it. These are the same at every call, so two counts can be compared, but one alone is not
// the number of open files. Gives -1 where the folder cannot be opened.
int OpenDescriptors() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
    return n;
}
#endif

TEST_F(LogoTest, BrokenFilesAreRefusedAndEveryFileIsLeftClosed) {
    // Taken before the first file is written, so a descriptor left open by any case shows in that
    // case and in those after it.
    const int before = OpenDescriptors();
    for (const BadCase& c : BadCases()) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("bad.bmp", c.bytes);
        {
            CBaseImage image;
            EXPECT_EQ(image.LoadFile(path.c_str()), c.loads);
            // A refused file must leave no pixel data behind, since that is what tells callers
            // whether there is a picture.
            EXPECT_EQ(image.PixelData() != nullptr, c.loads == 1);
            // Not held open: it can go at once, as the clean-up at exit deletes it.
            EXPECT_EQ(OpenDescriptors(), before);
            // Checked while the image still exists, as its destructor could otherwise close the
            // file first. On Windows an open file usually cannot be deleted; on POSIX it can, and
            // there the count above is what finds an open one.
            EXPECT_TRUE(platform::DeleteFile(path));
        }
    }
}

TEST_F(LogoTest, MissingFileOrOverlongPathIsRefused) {
    CBaseImage missing;
    EXPECT_EQ(missing.LoadFile((folder / "Sample.bmp").c_str()), 0);

#ifndef _WIN32  // Windows paths end at MAX_PATH (260), far below the path member's limit
    // 511 characters still fit the path member, 512 do not.
    BmpSpec s;
    s.rows = Row("\x01\x02\x03");
    const std::string bytes = BuildBmp(s);
    std::string dir = folder.Path();
    std::string name = "/";
    // The characters left for everything after the folder and its slash, so that the whole path
    // comes to 511 whatever the length of the scratch folder's path.
    const size_t nameLength = 511 - dir.size() - 1;
    // Leaves 204 characters for the second part: a slash, the file name and its extension.
    name += std::string(nameLength - 4 - 200, 'n');  // keep each path part below NAME_MAX
    ASSERT_EQ(::mkdir((dir + name).c_str(), 0700), 0);
    // The folder's length cancels out here: 199 times f remain, and with .bmp the file name has
    // 203 characters.
    const std::string fits =
        dir + name + "/" + std::string(511 - dir.size() - name.size() - 1 - 4, 'f') + ".bmp";
    ASSERT_EQ(fits.size(), 511u);
    ASSERT_TRUE(package::WriteRawFile(fits, bytes));
    CBaseImage ok;
    EXPECT_EQ(ok.LoadFile(fits.c_str()), 1);

    // Takes off .bmp and puts g.bmp in its place, one character more in the same folder.
    const std::string tooLong = fits.substr(0, fits.size() - 4) + "g.bmp";
    ASSERT_EQ(tooLong.size(), 512u);
    // The file is really written, so the refusal below comes from the length of the path and not
    // from a missing file.
    ASSERT_TRUE(package::WriteRawFile(tooLong, bytes));
    CBaseImage refused;
    EXPECT_EQ(refused.LoadFile(tooLong.c_str()), 0);
#endif
}

// Compares the recorded calls with the expected order and checks that the drawing uses the image's
// own memory.
TEST_F(LogoTest, PaintDrawsTheBlockUnscaledAtTheCorner) {
    struct Row2 {
        const char* what;
        uint16_t bits;
    };
    for (const Row2 r : {Row2{"paletted", 8}, Row2{"direct colour", 32}}) {
        SCOPED_TRACE(r.what);
        BmpSpec s;
        s.bitsPerPixel = r.bits;
        s.width = 3;
        // The negative height must reach the drawing call unchanged, as 3x-2 below, or the rows
        // would be drawn upside down.
        s.height = -2;
        if (r.bits == 8) s.table = Ramp(256);
        s.rows =
            Row(std::string(3u * r.bits / 8, '\x05')) + Row(std::string(3u * r.bits / 8, '\x06'));
        CBaseImage image;
        ASSERT_EQ(image.LoadFile(Write("paint.bmp", BuildBmp(s)).c_str()), 1);

        RecordingContext dc;
        EXPECT_EQ(image.Paint(dc), 1);
        std::vector<std::string> expected = {"stretch mode", "dib 0,0 3x-2"};
        // A platform palette exists only where the display has one (not on POSIX).
        if (image.Palette() != nullptr && image.Palette()->Handle() != nullptr) {
            // The palette has to be selected and realized before the pixels are drawn, as their
            // indices are resolved through it. The previous palette is put back last, so that the
            // context is left as it was found.
            expected = {"select logo palette", "realize", "stretch mode", "dib 0,0 3x-2",
                        "select previous"};
        }
        EXPECT_EQ(dc.calls, expected);
        // The same pointers, not equal contents: the context is given the loaded block itself,
        // without a copy.
        EXPECT_EQ(dc.drawn.info, image.InfoHeader());
        EXPECT_EQ(dc.drawn.bits, image.PixelData());
        EXPECT_EQ(dc.drawn.bitsBytes, s.rows.size());
        // Painting changes nothing: the same view again.
        EXPECT_EQ(image.Paint(dc), 1);
        EXPECT_EQ(dc.drawn.bits, image.PixelData());
    }
}

TEST_F(LogoTest, PaintWithoutBitmapDrawsNothing) {
    // Two ways to have no bitmap: nothing was ever loaded, or loading was refused.
    CBaseImage empty;
    RecordingContext dc;
    EXPECT_EQ(empty.Paint(dc), 0);
    CBaseImage failed;
    // 62 bytes are enough for both headers, so this file is not refused for being too short to
    // read them.
    EXPECT_EQ(failed.LoadFile(Write("mb.bmp", "MB" + std::string(60, '\0')).c_str()), 0);
    EXPECT_EQ(failed.Paint(dc), 0);
    // Checked once for both images, as they share the context. Even the stretch mode must not be
    // set when there is nothing to draw.
    EXPECT_TRUE(dc.calls.empty());
}

// Converts a 2 x 2 view: all four pixels when it converts, else none and no size.
void ConvertAndCheck(const DibView& view, bool converts, std::vector<uint32_t>& pixels) {
    // Starting from -1 shows that a refused view sets both sizes to 0 and does not just leave them
    // alone.
    int width = -1, height = -1;
    EXPECT_EQ(dib::DibToPixels(view, pixels, width, height), converts);
    // The callers pass in three old pixels, so a conversion that returned early without clearing
    // them would be found here.
    EXPECT_EQ(pixels.size(), converts ? 4u : 0u);
    EXPECT_EQ(width, converts ? 2 : 0);
    EXPECT_EQ(height, converts ? 2 : 0);
}

// The conversion takes views that no loader checked (a host may hand it anything).
TEST(DibPixels, ViewsThatReachPastTheirBytesAreRefused) {
    BmpSpec s;
    s.bitsPerPixel = 8;
    s.width = 2;
    s.height = 2;
    s.table = Ramp(256);
    s.rows = Row("\x01\x02") + Row("\x03\x04");
    const std::string bytes = BuildBmp(s);
    // Skips the 14-byte file header. The view points into bytes and owns nothing, so bytes must
    // outlive it.
    const auto* block = reinterpret_cast<const unsigned char*>(bytes.data()) + 14;
    const size_t blockBytes = bytes.size() - 14;
    // The info header and its length, the rows and their length, then the size. The rows lie
    // behind 40 bytes of header and 256 * 4 = 1024 bytes of table, and are two of 4 bytes each.
    const DibView sound{block, blockBytes, block + 40 + 1024, 8, 2, 2};

    struct Case {
        const char* what;
        DibView view;
        bool converts;
    };
    DibView noInfo = sound;
    noInfo.info = nullptr;
    DibView noBits = sound;
    noBits.bits = nullptr;
    DibView shortRows = sound;
    // One byte below the 8 that the two rows need. The table and header cases below are also short
    // by a single byte, so a check that is off by one is caught.
    shortRows.bitsBytes = 7;
    DibView shortTable = sound;
    shortTable.infoBytes = 40 + 1023;
    DibView shortHeader = sound;
    shortHeader.infoBytes = 39;
    const Case cases[] = {{"sound", sound, true},
                          {"no info header", noInfo, false},
                          {"no pixel rows", noBits, false},
                          {"rows cut short", shortRows, false},
                          {"table cut short", shortTable, false},
                          {"header cut short", shortHeader, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> pixels{1, 2, 3};
        ConvertAndCheck(c.view, c.converts, pixels);
    }
}

// Run-length code is read only as far as the header's image size, and never past the view.
TEST(DibPixels, CodeThatReachesPastItsViewIsRefused) {
    const BmpSpec s =
        Rle8(2, 2, rle::Run(2, 1) + rle::EndOfLine() + rle::Run(2, 2) + rle::EndOfBitmap());
    const std::string bytes = BuildBmp(s);
    const auto* block = reinterpret_cast<const unsigned char*>(bytes.data()) + 14;
    const DibView sound{block, bytes.size() - 14, block + 40 + 1024, s.rows.size(), 2, 2};
    DibView shortCode = sound;
    // The header still states the full image size, so the view holds one byte less than promised
    // and is refused. This differs from code that is complete but stops inside a line, which
    // converts with pixels left undrawn.
    shortCode.bitsBytes = s.rows.size() - 1;
    struct Case {
        const char* what;
        DibView view;
        bool converts;
    };
    for (const Case& c : {Case{"sound", sound, true}, Case{"code cut short", shortCode, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> pixels{1, 2, 3};
        ConvertAndCheck(c.view, c.converts, pixels);
        if (c.converts) {
            // The first run belongs to the bottom row, so the second, with index 2, comes out on
            // top.
            const std::vector<uint32_t> expected = {s.table[2], s.table[2], s.table[1], s.table[1]};
            EXPECT_EQ(pixels, expected);
        }
    }
}

// A logo of run-length code that leaves most of its picture undrawn takes a few bytes for many
// pixels: the picture, not the code, is what may be large.
TEST_F(LogoTest, ASparseRunLengthLogoLoadsAndDraws) {
    // Moves 100 pixels right and 200 rows up from the bottom left corner, then draws 50 pixels.
    // Both distances fit the single byte that the code has for each.
    const BmpSpec s = Rle8(500, 370, rle::Delta(100, 200) + rle::Run(50, 3) + rle::EndOfBitmap());
    // The move takes four bytes, the run two and the end two: 8 for a picture of 185,000 pixels.
    ASSERT_LT(s.rows.size(), 12u);

    CBaseImage image;
    ASSERT_EQ(image.LoadFile(Write("sparse.bmp", BuildBmp(s)).c_str()), 1);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(dib::DibToPixels(image.View(), pixels, width, height));
    ASSERT_EQ(width, 500);
    ASSERT_EQ(height, 370);
    // Stored row 200 from the bottom is row 169 from the top.
    const size_t row = 369 - 200;
    size_t drawn = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] == dib::kUndrawn) continue;
        ++drawn;
        EXPECT_EQ(pixels[i], s.table[3]);
        EXPECT_EQ(i / 500, row);
        EXPECT_TRUE(i % 500 >= 100 && i % 500 < 150) << i % 500;
    }
    // The loop would also pass with nothing drawn. Exactly 50 pixels, each in one row and within
    // columns 100 to 149, means that the run is complete.
    EXPECT_EQ(drawn, 50u);
}

#ifndef _WIN32
// What a package stores of a file: its deflated size.
size_t DeflatedSize(const std::string& bytes) {
    // compressBound gives room for the worst case. compress2 reads size as the room in the buffer
    // and overwrites it with the length it really used.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return 0;
    }
    return size;
}

// 2 MiB of run-length code deflate to about 2 KB, and once stood for a picture of a gigabyte
// (which ended the updater with std::bad_alloc). Loaded and drawn in a child whose address space
// is 512 MiB: the largest picture the loader takes (64 MiB drawn) fits, a larger one is refused,
// and neither ends the child.
TEST_F(LogoTest, RunLengthCodeThatDeflatesToAlmostNothingCostsNoMoreThanItsPicture) {
    if (!testing_support::kAddressSpaceLimitWorks) {
        GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for an address-space limit";
    }
    // The child's exit codes. A gtest check that failed in the child would not reach this process,
    // so the outcome is passed as a number. One type for all of them also lets the lambda below
    // deduce its return type from several returns.
    enum : int { kDrawn = 0, kNotLoaded = 1, kNotDrawn = 2 };
    struct Row {
        const char* what;
        int32_t width;
        int32_t height;
        int expected;
    };
    // At four bytes a pixel the first picture needs 1 GiB, twice the child's limit, and the second
    // 64 MiB, which fits beside the 2 MiB of code.
    const Row rows[] = {
        {"16384 x 16384, a gigabyte once drawn", 16384, 16384, kNotLoaded},
        {"4096 x 4096, the largest picture", 4096, 4096, kDrawn},
    };
    std::string code;
    // 2^20 - 1 runs of two bytes and the two-byte end make exactly 2 MiB. No line ever ends: at a
    // width of 4096 the 17th run is cut at the right edge, and those after it lie wholly beyond it
    // and draw nothing.
    for (int i = 0; i < (1 << 20) - 1; ++i) code += rle::Run(255, 7);
    code += rle::EndOfBitmap();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rle8 takes the code by value, so it is copied here and can serve the next row as well.
        const std::string bytes = BuildBmp(Rle8(row.width, row.height, code));
        // Confirms that the file really is of the kind in question: small inside a package, large
        // once unpacked.
        ASSERT_LT(DeflatedSize(bytes), 4096u);
        const std::string path = Write("coded.bmp", bytes);

        // The limit applies to the child, so running out of memory ends that process and not the
        // test run. The file is written beforehand; the child has just to read it.
        const testing_support::ChildEnd end =
            testing_support::RunWithAddressSpaceLimit(512u << 20, [&path] {
                CBaseImage image;
                if (image.LoadFile(path.c_str()) != 1) return kNotLoaded;
                std::vector<uint32_t> pixels;
                int width = 0, height = 0;
                return dib::DibToPixels(image.View(), pixels, width, height) ? kDrawn : kNotDrawn;
            });
        // The exit code counts only if the child ended by itself; one that was killed or aborted
        // fails here whatever its code.
        EXPECT_TRUE(end.exited && end.code == row.expected) << end.Describe();
        // Printed for information and not checked, as peak memory varies between systems.
        std::printf("%s: peak memory %ld KiB\n", row.what, end.peakKb);
    }
}
#endif

}  // namespace
