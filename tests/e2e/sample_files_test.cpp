// The demonstration samples must look to the updater exactly like a vendor's files: image
// headers that pass its checks, the language file's layout and the logo's BMP layout. A fault
// here would make the demo and the end-to-end tests prove nothing.
#include "tools/samples/sample_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "window/dib_pixels.h"

namespace {

// Goes through unsigned char because plain char may be signed: the byte 0xFF would otherwise widen
// to 4294967295 and spoil the sums and shifts built on it. The caller must keep the index inside
// the string.
unsigned Byte(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}
unsigned Le16(const std::string& bytes, size_t at) {
    return Byte(bytes, at) | Byte(bytes, at + 1) << 8;
}
// Joins two Le16 halves, the low one first: the bytes 78 56 34 12 give 0x12345678.
uint32_t Le32(const std::string& bytes, size_t at) {
    return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

struct ImageCase {
    const char* name;
    samples::ImageKind kind;
    size_t size;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ImageCase& image, std::ostream* out) {
    *out << image.name;
}

class SampleImage : public ::testing::TestWithParam<ImageCase> {};

// An image is a header of 1024 bytes followed by the data part. The size is asserted first because
// the checks after it index into the string.
TEST_P(SampleImage, HeaderPassesTheUpdatersChecksAndDescribesTheDataPart) {
    const ImageCase c = GetParam();
    const std::string image = samples::MakeImage(c.kind, c.size);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(image[0], '$');
    EXPECT_NE(Byte(image, 1), 0u);
    EXPECT_EQ(Byte(image, 2), static_cast<unsigned>(c.kind));
    // The header counts the data part in blocks of 256 bytes: an image of 5120 bytes has 4096 data
    // bytes, so the field holds 16. The HeaderOnly case expects 0.
    EXPECT_EQ(Le16(image, 8) * 256u, c.size - 1024);
    for (size_t i = 16; i < 1024; ++i) ASSERT_EQ(Byte(image, i), 0u) << "header byte " << i;

    // The checksum is the plain sum of the data bytes, modulo 2^32, without the header; an image
    // that is only a header must therefore store 0.
    uint32_t sum = 0;
    for (size_t i = 1024; i < image.size(); ++i) sum += Byte(image, i);
    EXPECT_EQ(Le32(image, 4), sum);
    // Data that is all one value would hide a transfer that repeats or drops a chunk.
    if (image.size() >= 1024 + 2048) {
        // Looks at the first 2048 data bytes and wants more than 200 of the 256 possible byte
        // values among them. Images with less data, such as HeaderOnly, skip this.
        std::set<unsigned> seen;
        for (size_t i = 1024; i < 1024 + 2048; ++i) seen.insert(Byte(image, i));
        EXPECT_GT(seen.size(), 200u);
    }
}

// Content that depended on a clock, or on state left behind by the first call, could show up here
// as a difference.
TEST_P(SampleImage, SameCallGivesTheSameBytes) {
    const ImageCase c = GetParam();
    EXPECT_EQ(samples::MakeImage(c.kind, c.size), samples::MakeImage(c.kind, c.size));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleImage,
    ::testing::Values(
        ImageCase{"Firmware", samples::ImageKind::Firmware, samples::kFirmwareImageBytes},
        ImageCase{"Database", samples::ImageKind::Database, samples::kDatabaseImageBytes},
        ImageCase{"Voice", samples::ImageKind::Voice, samples::kVoiceImageBytes},
        ImageCase{"HeaderOnly", samples::ImageKind::Voice, 1024}),
    [](const ::testing::TestParamInfo<ImageCase>& image) { return image.param.name; });

// Only the data parts are compared: the kind byte at offset 2 already makes the headers differ, so
// whole images would be unequal even with identical data.
TEST(SampleImages, KindsCarryDifferentDataSoAMixUpIsSeen) {
    const std::string fw = samples::MakeImage(samples::ImageKind::Firmware, 1024 + 4096);
    const std::string db = samples::MakeImage(samples::ImageKind::Database, 1024 + 4096);
    EXPECT_NE(fw.substr(1024), db.substr(1024));
}

TEST(SampleImages, SizesThatTheHeaderCannotDescribeAreRefused) {
    // The first two sizes are too short for a header. 1025 and 1279 leave data parts of 1 and 255
    // bytes, which are no whole number of 256-byte blocks. The last needs 65536 blocks, one more
    // than a 16-bit count can hold.
    for (size_t size : {size_t{0}, size_t{1023}, size_t{1025}, size_t{1024 + 255},
                        size_t{1024} + size_t{256} * 65536}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(samples::MakeImage(samples::ImageKind::Firmware, size).empty());
    }
}

TEST(SampleImages, ModesSelectTheirImagesInSendingOrder) {
    using K = samples::ImageKind;
    // Modes 0 and 6 lie outside the range 3 to 5 and must give an empty list. The vectors are
    // compared element by element, so a wrong order fails as well as a wrong set.
    const std::map<int, std::vector<K>> expected = {{3, {K::Voice}},
                                                    {4, {K::Firmware, K::Database}},
                                                    {5, {K::Firmware, K::Database, K::Voice}},
                                                    {0, {}},
                                                    {6, {}}};
    for (const auto& [mode, kinds] : expected) {
        SCOPED_TRACE(mode);
        std::vector<K> got;
        for (const samples::ImageSpec& spec : samples::ImagesOfMode(mode)) got.push_back(spec.kind);
        EXPECT_EQ(got, kinds);
    }
}

// The language file, split into sections of (key, value) in file order.
using Section = std::vector<std::pair<std::string, std::string>>;

// Splits at CR LF only and reports each line that is neither a section header nor an entry below
// one. For example, "[A]", CR LF, "0=x" gives one section A with the pair (0, x).
std::vector<std::pair<std::string, Section>> SplitSections(const std::string& text) {
    std::vector<std::pair<std::string, Section>> sections;
    size_t at = 0;
    // The comparison includes the end of the text, so a file that ends in CR LF yields one last
    // empty line, which is reported as stray.
    while (at <= text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
        } else if (!sections.empty() && line.find('=') != std::string::npos) {
            // The first equals sign separates key and value, so a value may contain more of them:
            // "3=a=b" gives the key 3 and the value "a=b".
            size_t eq = line.find('=');
            sections.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
        } else {
            // Records a failure without leaving the function, so the rest of the file is still
            // split. Blank lines and entries before the first section end up here.
            ADD_FAILURE() << "stray line: " << line;
        }
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return sections;
}

// Keeps file order and duplicates, so a comparison of the result notices swapped or repeated keys.
std::vector<std::string> Keys(const Section& section) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : section) keys.push_back(key);
    return keys;
}

// Both ends are included: Numbers(0, 3) gives the four keys 0, 1, 2 and 3.
std::vector<std::string> Numbers(int from, int to) {
    std::vector<std::string> keys;
    for (int i = from; i <= to; ++i) keys.push_back(std::to_string(i));
    return keys;
}

TEST(SampleLanguageFile, LinesEndInCrLfExceptTheLastAndCarryNoMark) {
    const std::string text = samples::MakeLanguageFile();
    // Without two characters the subtraction in the next line would wrap round and substr would
    // throw.
    ASSERT_GE(text.size(), 2u);
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text[0], '[');  // no byte-order mark
    // Checks both directions: each LF needs a CR before it and each CR needs an LF after it, so
    // neither can stand alone.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
        }
    }
}

TEST(SampleLanguageFile, HasTheFourSectionsWithTheirKeys) {
    const auto sections = SplitSections(samples::MakeLanguageFile());
    // Must be an assertion, because the loop below indexes the sections by the expected list's
    // positions.
    ASSERT_EQ(sections.size(), 4u);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"MAIN", Numbers(0, 22)},
        {"OPTIONS", Numbers(0, 20)},
        {"OPTIONSTATUS", Numbers(0, 3)},
        {"VOICEMAIN",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "15", "16"}}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(sections[i].first, expected[i].first);
        EXPECT_EQ(Keys(sections[i].second), expected[i].second);
    }
}

TEST(SampleLanguageFile, VoiceMainValuesAreThoseThatTheTestsExpect) {
    const auto sections = SplitSections(samples::MakeLanguageFile());
    ASSERT_EQ(sections.size(), 4u);
    std::map<int, std::string> values;
    // Section 3 is VOICEMAIN by the order that the test before this one checks. std::stoi throws
    // on a key that is no number, which also fails the test.
    for (const auto& [key, value] : sections[3].second) values[std::stoi(key)] = value;
    for (int slot = 0; slot <= 16; ++slot) {
        SCOPED_TRACE(slot);
        const std::string want(samples::VoiceMainText(slot));
        // Slots 13 and 14 have no text and no line in the file. count() is used since operator[]
        // would insert the missing key.
        if (slot == 13 || slot == 14) {
            EXPECT_TRUE(want.empty());
            EXPECT_EQ(values.count(slot), 0u);
        } else {
            EXPECT_FALSE(want.empty());
            // A missing slot reads as an empty string here and so differs from the text, which was
            // just found not to be empty.
            EXPECT_EQ(values[slot], want);
            EXPECT_LE(want.size(), 127u);
        }
    }
    // One Windows-1252 letter, which is not valid UTF-8 on its own, tests the host's decoding.
    EXPECT_NE(values[10].find('\xDC'), std::string::npos);
}

TEST(SampleLogo, HeadersDescribeA500By370Bottom32BitBitmapOf740056Bytes) {
    const std::string bmp = samples::MakeLogo();
    // The headers take 54 bytes and the pixels 500 x 370 x 4 = 740,000, which makes 740,054; the
    // expected file is two bytes longer.
    ASSERT_EQ(bmp.size(), 740'056u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bmp, 2), 740'056u);
    // The pixels start after the file header of 14 bytes and the info header of 40, whose size is
    // checked next.
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    EXPECT_EQ(Le32(bmp, 18), 500u);
    EXPECT_EQ(Le32(bmp, 22), 370u);  // positive height: bottom-up rows
    EXPECT_EQ(Le16(bmp, 26), 1u);
    EXPECT_EQ(Le16(bmp, 28), 32u);
    EXPECT_EQ(Le32(bmp, 30), 0u);
    EXPECT_EQ(Le32(bmp, 46), 0u);  // no colour table
}

// Brightness of the pixel at (x, y) of the picture, y counted from the top.
unsigned Brightness(const std::string& bmp, int x, int y) {
    // Picture row y is stored as row 369 - y, and rows of four-byte pixels need no padding. For
    // (250, 205) the stored row is 164, so the offset is 54 + (164 x 500 + 250) x 4 = 329,054.
    const size_t at = 54 + (static_cast<size_t>(369 - y) * 500 + static_cast<size_t>(x)) * 4;
    // Adds the three colour bytes and leaves out the fourth, so the result runs from 0 for black
    // to 765 for white.
    return Byte(bmp, at) + Byte(bmp, at + 1) + Byte(bmp, at + 2);
}

TEST(SampleLogo, RowsAreStoredBottomUp) {
    // The low sun sits just above the horizon; at the mirrored height lies the detector's dark
    // body. Rows stored top-down would swap the two.
    const std::string bmp = samples::MakeLogo();
    EXPECT_GT(Brightness(bmp, 250, 205), 600u);
    // 369 - 205 is 164, the picture row that the lookup above would hit if the rows were stored
    // top-down.
    EXPECT_LT(Brightness(bmp, 250, 369 - 205), 300u);
}

// The logo's picture as the updater's own conversion gives it.
std::vector<uint32_t> LogoPixels(const std::string& bmp) {
    // Steps over the 14-byte file header, since the conversion takes a bitmap that begins at its
    // info header. The pixel offset used below is counted from there too.
    const auto* info = reinterpret_cast<const unsigned char*>(bmp.data()) + 14;
    const size_t infoBytes = bmp.size() - 14;
    dib::Format format;
    if (!dib::ReadFormat(info, infoBytes, format)) return {};
    // The view holds pointers into bmp, which must therefore stay alive until the conversion is
    // done.
    const DibView view{info,      infoBytes, info + format.PixelOffset(),
                       static_cast<size_t>(infoBytes - format.PixelOffset()), format.width,
                       format.height};
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    // A failed conversion and a wrong size both give an empty vector, so callers must check the
    // pixel count before they index.
    if (!dib::DibToPixels(view, pixels, width, height) || width != 500 || height != 370) return {};
    return pixels;
}

// The other forms of the logo show the same picture as the plain one, each within what its
// fewer colour levels allow, with every pixel drawn.
TEST(SampleLogo, BitFieldAndRunLengthFormsShowThePlainPicture) {
    const std::vector<uint32_t> plain = LogoPixels(samples::MakeLogo());
    ASSERT_EQ(plain.size(), 500u * 370u);
    struct Form {
        const char* what;
        samples::LogoKind kind;
        uint32_t compression;
        int tolerance;  // largest difference of one colour part
    };
    // The numbers are the compression field's value and the tolerance. Five bits give 32 levels
    // about 8.2 apart, so the nearest is at most about 4.1 away, within 5. Six even levels are 51
    // apart, at most 25.5 away, within 26.
    const Form forms[] = {
        {"16-bit 5-6-5 bit fields", samples::LogoKind::BitFields565, 3, 5},
        {"RLE8 in 6 x 7 x 6 colours", samples::LogoKind::Rle8, 1, 26},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.what);
        const std::string bmp = samples::MakeLogo(f.kind);
        EXPECT_EQ(Le32(bmp, 2), bmp.size());
        EXPECT_EQ(Le32(bmp, 30), f.compression);
        const std::vector<uint32_t> pixels = LogoPixels(bmp);
        ASSERT_EQ(pixels.size(), plain.size());
        int worst = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Run-length data can jump over pixels, and one that was never written would keep this
            // marker value.
            ASSERT_NE(pixels[i], dib::kUndrawn) << "pixel " << i;
            // Compares the three colour parts of eight bits each; the top byte of the pixel is not
            // looked at.
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>(pixels[i] >> shift & 0xFF);
                const int b = static_cast<int>(plain[i] >> shift & 0xFF);
                // Only the largest difference is kept and checked once after the loop, so a bad
                // form gives one failure instead of one for each pixel.
                worst = std::max(worst, std::abs(a - b));
            }
        }
        EXPECT_LE(worst, f.tolerance);
    }
    // The coded logo is far smaller than its rows would be.
    EXPECT_LT(samples::MakeLogo(samples::LogoKind::Rle8).size(), 500u * 370u / 4);
}

}  // namespace

namespace {

// orvane-make-samples as the demo script uses it: one "role<TAB>value" line per entry.
std::vector<std::pair<std::string, std::string>> ParseListing(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line break still counts. When the text does end in one, the loop
        // stops there and adds no empty entry, unlike SplitSections.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // A line without a tab becomes a role with an empty value, because substr(0, npos) takes
        // the whole line.
        const size_t tab = line.find('\t');
        lines.emplace_back(line.substr(0, tab),
                           tab == std::string::npos ? "" : line.substr(tab + 1));
        at = end + 1;
    }
    return lines;
}

// For a refused command, label holds a text that the error output must contain, or is empty when
// the wording is not checked. Otherwise it is the exact value expected in the label entry.
struct ToolCase {
    std::vector<std::string> args;
    std::vector<std::string> roles;  // empty: the command is refused
    std::vector<size_t> imageSizes;
    std::string label;
};

TEST(MakeSamplesTool, ListsEveryEntryInPackageOrderAndWritesItsFiles) {
    const std::string label(samples::kDefaultLabel);
    // The first case passes no options and expects all three images, the same set as mode 5. The
    // label with a leading blank must come back with that blank kept.
    const std::vector<ToolCase> cases = {
        {{},
         {"mode", "image", "image", "image", "codec", "language", "logo", "label"},
         {samples::kFirmwareImageBytes, samples::kDatabaseImageBytes, samples::kVoiceImageBytes},
         label},
        {{"--mode", "3"},
         {"mode", "image", "codec", "language", "logo", "label"},
         {samples::kVoiceImageBytes},
         label},
        {{"--mode", "4", "--label", " Demo 1.2"},
         {"mode", "image", "image", "codec", "language", "logo", "label"},
         {samples::kFirmwareImageBytes, samples::kDatabaseImageBytes},
         " Demo 1.2"},
        {{"--mode", "6"}, {}, {}, "--mode must be 3, 4 or 5, not '6'"},
        {{"--mdoe", "4"}, {}, {}, "unknown option '--mdoe'; did you mean '--mode'?"},
        {{"--mode"}, {}, {}, ""},
        {{"--colour", "red"}, {}, {}, ""},
    };
    int n = 0;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The process id and the counter give each case its own name, also when several test
        // processes run at once. This matters because RunToEnd appends: a shared listing would mix
        // the outputs of two runs.
        const std::string folder = ::testing::TempDir() + "orvane-samples-" +
                                   std::to_string(::getpid()) + "-" + std::to_string(n++);
        std::vector<std::string> argv = {ORVANE_E2E_MAKE_SAMPLES, folder};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The listing lies beside the folder, not in it, so a refused command can be checked for
        // having created no folder.
        const std::string listing = folder + ".txt";
        // A tool that cannot be started gives -1, which fails the check for 64 as well as the one
        // for 0.
        const int code = e2e::RunToEnd(argv, listing);
        const std::string output = e2e::ReadFileBytes(listing);
        const auto lines = ParseListing(output);
        std::filesystem::remove(listing);
        if (c.roles.empty()) {
            // The usage error of every program of the tree: status 64, two short lines.
            EXPECT_EQ(code, 64);
            // rfind with position 0 tests for a prefix. Error messages are found in the listing
            // because standard error goes to the same file as standard output.
            EXPECT_EQ(output.rfind("orvane-make-samples: ", 0), 0u) << output;
            EXPECT_NE(output.find("\nTry 'orvane-make-samples --help'.\n"), std::string::npos)
                << output;
            if (!c.label.empty()) {
                EXPECT_NE(output.find(c.label), std::string::npos) << output;
            }
            EXPECT_FALSE(std::filesystem::exists(folder));
            continue;
        }
        ASSERT_EQ(code, 0);
        std::vector<std::string> roles;
        std::vector<size_t> sizes;
        for (const auto& [role, value] : lines) {
            roles.push_back(role);
            // The value is the path of the written file. file_size throws when it does not exist,
            // so an image that is listed but not written fails the test too.
            if (role == "image") sizes.push_back(std::filesystem::file_size(value));
            if (role == "logo") {
                EXPECT_EQ(std::filesystem::file_size(value), 740'056u);
            }
            if (role == "label") {
                EXPECT_EQ(value, c.label);
            }
        }
        // Compares the whole sequence, so a missing, extra or misplaced entry fails, whatever its
        // value.
        EXPECT_EQ(roles, c.roles);
        EXPECT_EQ(sizes, c.imageSizes);
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
