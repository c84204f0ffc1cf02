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
        // A tab could line a forged text up with the columns around it.
        {"tab, and line feed stays", "a\tb\nc", "a\\x09b\nc", "a\\x09b\nc"},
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
        // Bytes that are no UTF-8 would break UTF-8 text: escaped there; letters of a code page.
        {"Windows-1252 letters", std::string("\xdc") + "ber \xe4", "\\xdcber \\xe4",
         std::string("\xdc") + "ber \xe4"},
        {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b", "\xc0\x9b"},
        {"sequence cut short at the end", "a\xc2", "a\\xc2", "a\xc2"},
        // What reorders a line or breaks it unseen: the right-to-left override would show
        // "exe.txt" as "txt.exe".
        {"right-to-left override", "a\xe2\x80\xaetxt.exe", "a\\u202etxt.exe",
         "a\xe2\x80\xaetxt.exe"},
        {"every embedding and override", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"},
        {"the isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u2066\\u2067\\u2068\\u2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029",
         "a\xe2\x80\xa8" "b\xe2\x80\xa9"},
        {"their neighbours stay", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"backslash stays", "C:\\x1b", "C:\\x1b", "C:\\x1b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(text::VisibleText(row.in, Encoding::Utf8), row.utf8);
        EXPECT_EQ(text::VisibleText(row.in, Encoding::CodePage), row.codePage);
    }
}

// Where the text must stay on one line, its line feeds are escapes too; nothing else changes.
TEST(VisibleText, OnOneLineALineFeedIsAnEscapeToo) {
    using text::LineBreaks;
    const struct {
        const char* what;
        std::string in;
        std::string shown;
    } rows[] = {
        {"a loader's words that would forge a line", "x.dll: bad\nOrvaneUpdate: done",
         "x.dll: bad\\x0aOrvaneUpdate: done"},
        {"carriage return and line feed", "a\r\nb", "a\\x0d\\x0ab"},
        {"no line feed: as ever", "a\tb\x1b", "a\\x09b\\x1b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(text::VisibleText(row.in, Encoding::Utf8, LineBreaks::Escape), row.shown);
        EXPECT_EQ(text::VisibleText(row.in, Encoding::CodePage, LineBreaks::Escape), row.shown);
    }
}

// Nothing that a terminal takes as a control is left, whatever the bytes: every byte value,
// alone and after each lead byte of UTF-8.
TEST(VisibleText, LeavesNoControlByteInAnyInput) {
    auto controlsIn = [](const std::string& shown, Encoding encoding) {
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto c = static_cast<unsigned char>(shown[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
            if (encoding == Encoding::Utf8 && c == 0xC2 && i + 1 < shown.size() &&
                static_cast<unsigned char>(shown[i + 1]) <= 0x9F &&
                static_cast<unsigned char>(shown[i + 1]) >= 0x80) {
                return true;
            }
            // U+2028 to U+202E and U+2066 to U+2069.
            if (encoding == Encoding::Utf8 && c == 0xE2 && i + 2 < shown.size()) {
                const auto second = static_cast<unsigned char>(shown[i + 1]);
                const auto third = static_cast<unsigned char>(shown[i + 2]);
                if ((second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
                    (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                    return true;
                }
            }
        }
        return false;
    };
    for (int lead = 0; lead < 256; ++lead) {
        std::string in;
        for (int c = 0; c < 256; ++c) {
            in += static_cast<char>(lead);
            in += static_cast<char>(c);
            // And as the lead of a three-byte sequence of U+2000 to U+20FF.
            in += "\xe2";
            in += static_cast<char>(lead);
            in += static_cast<char>(c);
        }
        SCOPED_TRACE(lead);
        EXPECT_FALSE(controlsIn(text::VisibleText(in, Encoding::Utf8), Encoding::Utf8));
        EXPECT_FALSE(controlsIn(text::VisibleText(in, Encoding::CodePage), Encoding::CodePage));
    }
}

}  // namespace
