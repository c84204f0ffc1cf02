// Control characters of a package's texts are written as visible escapes, in UTF-8 text and in
// a code page's; everything else passes unchanged.
#include "window/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using text::Encoding;

struct Row {
    const char* what;
    std::string in;
    std::string utf8;      // as UTF-8 text
    std::string codePage;  // as a code page's text
};

TEST(VisibleText, WritesEveryControlCharacterAsAnEscapeAndKeepsTheRest) {
    const Row rows[] = {
        {"plain text", "Firmware Update 1.0", "Firmware Update 1.0", "Firmware Update 1.0"},
        {"empty", "", "", ""},
        {"tab and line feed stay", "a\tb\nc", "a\tb\nc", "a\tb\nc"},
        {"clear the screen", "\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        {"set the title (OSC ... BEL)", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07",
         "\\x1b]0;pwned\\x07"},
        {"move up and erase a line", "\x1b[1A\x1b[2KOK", "\\x1b[1A\\x1b[2KOK",
         "\\x1b[1A\\x1b[2KOK"},
        {"carriage return, backspace, NUL", std::string("a\rb\bc\0d", 7), "a\\x0db\\x08c\\x00d",
         "a\\x0db\\x08c\\x00d"},
        {"the first and last C0, DEL", "\x01\x1f\x7f", "\\x01\\x1f\\x7f", "\\x01\\x1f\\x7f"},
        // U+009B (CSI) and U+0085 (NEL) in UTF-8: the code point; in a code page "\xC2" is a
        // letter and "\x9B" another (a quotation mark in Windows-1252).
        {"C1 in UTF-8", std::string("x\xc2\x9b") + "2Jy\xc2\x85", "x\\x9b2Jy\\x85",
         std::string("x\xc2\x9b") + "2Jy\xc2\x85"},
        {"the first and last C1", "\xc2\x80\xc2\x9f", "\\x80\\x9f", "\xc2\x80\xc2\x9f"},
        // A lone C1 byte is a control for a terminal that reads 8-bit codes.
        {"lone C1 byte", std::string("a\x9b") + "b", "a\\x9bb", std::string("a\x9b") + "b"},
        {"letters around C1 stay", "\xc2\xa0\xc3\x9c\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\x9c\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\x9c\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Bytes that are no UTF-8 and no C1 pass; an overlong form of ESC is not ESC.
        {"Windows-1252 letters", std::string("\xdc") + "ber \xe4", std::string("\xdc") + "ber \xe4",
         std::string("\xdc") + "ber \xe4"},
        {"overlong ESC", "\xc0\x9b", "\xc0\\x9b", "\xc0\x9b"},
        {"sequence cut short at the end", "a\xc2", "a\xc2", "a\xc2"},
        {"backslash stays", "C:\\x1b", "C:\\x1b", "C:\\x1b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(text::VisibleText(row.in, Encoding::Utf8), row.utf8);
        EXPECT_EQ(text::VisibleText(row.in, Encoding::CodePage), row.codePage);
    }
}

// Nothing that a terminal takes as a control is left, whatever the bytes: every byte value,
// alone and after each lead byte of UTF-8.
TEST(VisibleText, LeavesNoControlByteInAnyInput) {
    auto controlsIn = [](const std::string& shown, Encoding encoding) {
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto c = static_cast<unsigned char>(shown[i]);
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
            if (encoding == Encoding::Utf8 && c == 0xC2 && i + 1 < shown.size() &&
                static_cast<unsigned char>(shown[i + 1]) <= 0x9F &&
                static_cast<unsigned char>(shown[i + 1]) >= 0x80) {
                return true;
            }
        }
        return false;
    };
    for (int lead = 0; lead < 256; ++lead) {
        std::string in;
        for (int c = 0; c < 256; ++c) {
            in += static_cast<char>(lead);
            in += static_cast<char>(c);
        }
        SCOPED_TRACE(lead);
        EXPECT_FALSE(controlsIn(text::VisibleText(in, Encoding::Utf8), Encoding::Utf8));
        EXPECT_FALSE(controlsIn(text::VisibleText(in, Encoding::CodePage), Encoding::CodePage));
    }
}

}  // namespace
