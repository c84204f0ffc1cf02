// The measuring under orvane-pack's fit check: how bytes become the characters the window
// shows, and how a static text wraps. (What it warns of is tested through the tool.)
#include "tools/pack/fit_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using pack::DecodeText;
using pack::TextCoding;

// The literals end at their first zero byte when they become strings, so a row with a NUL inside
// needs an explicit length.
struct DecodeRow {
    const char* what;
    std::string bytes;
    // Decides how the same bytes read: C3 A4 gives two characters as Windows1252, but the single
    // U+00E4 as Utf8OrWindows1252.
    TextCoding coding;
    std::u32string characters;
};

// In the malformed rows each byte of the bad sequence becomes a character of its own: ED A0 80
// gives U+00ED, U+00A0, U+20AC, with no replacement character and nothing dropped.
const DecodeRow kDecodeRows[] = {
    {"ASCII", "Exit", TextCoding::Windows1252, U"Exit"},
    {"Windows-1252 letters", "Ger\xE4t \x80 \x9C", TextCoding::Windows1252,
     U"Ger\u00E4t \u20AC \u0153"},
    {"bytes that Windows-1252 leaves undefined", "\x81\x8D\x8F\x90\x9D", TextCoding::Windows1252,
     U"\u0081\u008D\u008F\u0090\u009D"},
    {"UTF-8 on a Windows stub is read byte by byte", "\xC3\xA4", TextCoding::Windows1252,
     U"\u00C3\u00A4"},
    {"UTF-8 on a Linux stub", "Ger\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x98\x80",
     TextCoding::Utf8OrWindows1252, U"Ger\u00E4t \u20AC \U0001F600"},
    {"Windows-1252 on a Linux stub", "Ger\xE4t", TextCoding::Utf8OrWindows1252, U"Ger\u00E4t"},
    {"an overlong form is not UTF-8", "\xC0\xAF", TextCoding::Utf8OrWindows1252, U"\u00C0\u00AF"},
    {"a surrogate is not UTF-8", "\xED\xA0\x80", TextCoding::Utf8OrWindows1252,
     U"\u00ED\u00A0\u20AC"},
    {"a sequence cut short is not UTF-8", "ab\xE2\x82", TextCoding::Utf8OrWindows1252,
     U"ab\u00E2\u201A"},
    {"above U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", TextCoding::Utf8OrWindows1252,
     U"\u00F4\u0090\u20AC\u20AC"},
};

TEST(FitCheckDecode, BytesShowTheCharactersTheWindowDrawsForThem) {
    for (const DecodeRow& row : kDecodeRows) {
        SCOPED_TRACE(row.what);
        // A mismatch reports only false, not the two strings; the trace tells which row failed,
        // and the loop goes on.
        EXPECT_TRUE(DecodeText(row.bytes, row.coding) == row.characters);
    }
}

TEST(FitCheckWidth, CharactersTheFontLacksCountAsItsMissingGlyph) {
    // Hebrew is not in Liberation Sans 1.07; both are drawn as the same box.
    EXPECT_EQ(pack::TextWidth(U"\u05D0"), pack::TextWidth(U"\u05D1"));
    // Without this, the equality above would also hold if both widths were 0.
    EXPECT_GT(pack::TextWidth(U"\u05D0"), 0);
    EXPECT_EQ(pack::TextWidth(U""), 0);
    // Widths add up without kerning here, which the sums in kWrapRows rely on.
    EXPECT_EQ(pack::TextWidth(U"aa"), 2 * pack::TextWidth(U"a"));
}

// 'a' is 7 pixels wide, a blank 3.
struct WrapRow {
    const char* what;
    std::u32string text;
    // In pixels, and inclusive: "aa aa" takes 14 + 3 + 14 = 31, so 31 holds it and 30 does not.
    int width;
    // INT_MAX means that no number of lines is enough, since words are not split.
    int lines;
};

// In the last row "a a" takes 17; adding a blank and "aaaa" would make 48, over 28, so the long
// word moves down and fills its line exactly.
const WrapRow kWrapRows[] = {
    {"an empty text takes its one line", U"", 10, 1},
    {"a word as wide as the line", U"aaa", 21, 1},
    {"a word wider than the line never fits", U"aaa", 20, INT_MAX},
    {"two words with the blank between them", U"aa aa", 31, 1},
    {"one pixel less breaks at the blank", U"aa aa", 30, 2},
    {"each word on a line of its own", U"aa aa aa", 17, 3},
    {"blanks at a break take no room", U"aa   aa", 14, 2},
    {"a long word after short ones", U"a a aaaa", 28, 2},
};

TEST(FitCheckWrap, StaticTextsBreakAtBlanks) {
    for (const WrapRow& row : kWrapRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(pack::LinesNeeded(row.text, row.width), row.lines);
    }
}

}  // namespace
