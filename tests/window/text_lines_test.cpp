// How a control lays its text out: where a static text breaks its lines, how many it draws in
// its height, and what a one-line control shows of a text wider than itself.
#include "window/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using text_lines::Line;

// Every character 7 pixels wide but the blank (3) and 'i' (3), as in the window's font.
int Advance(char32_t c) {
    return c == U' ' || c == U'i' ? 3 : 7;
}

std::vector<std::u32string> Texts(std::u32string_view text, const std::vector<Line>& lines) {
    std::vector<std::u32string> out;
    for (const Line& l : lines) out.emplace_back(text.substr(l.begin, l.end - l.begin));
    return out;
}

struct WrapRow {
    const char* what;
    std::u32string text;
    int width;
    std::vector<std::u32string> lines;
};

const WrapRow kWrapRows[] = {
    {"an empty text is one empty line", U"", 50, {U""}},
    {"a text that fits stays one line", U"aa aa", 31, {U"aa aa"}},
    {"one pixel less breaks at the blank", U"aa aa", 30, {U"aa", U"aa"}},
    {"the blanks at a break belong to no line", U"aa    aa", 14, {U"aa", U"aa"}},
    {"blanks that begin the text are kept", U"  aa", 50, {U"  aa"}},
    {"a word wider than the line stands alone", U"a aaaaaaaaaa a", 30,
     {U"a", U"aaaaaaaaaa", U"a"}},
    // A hyphen is 7 pixels wide here.
    {"a line may end after a hyphen", U"b aa-aa", 31, {U"b aa-", U"aa"}},
    {"after the last hyphen that fits", U"aa-aa-aa", 42, {U"aa-aa-", U"aa"}},
    {"a word too long breaks at its hyphens", U"aa-aa-aa", 30, {U"aa-", U"aa-", U"aa"}},
    {"a hyphen that does not fit breaks nothing", U"aaaaaa-aa b", 30, {U"aaaaaa-aa", U"b"}},
    {"a dash is no hyphen", U"a \u2013 b", 12, {U"a", U"\u2013", U"b"}},
    {"words fill each line as far as they fit", U"aa aa aa aa aa", 51,
     {U"aa aa aa", U"aa aa"}},
    // "aa aa" is 31 pixels, but the blank after it makes 34.
    {"a line before a blank needs room for it", U"aa aa aa", 33, {U"aa", U"aa aa"}},
    {"the last line needs none", U"aa aa aa", 48, {U"aa aa aa"}},
    {"a line feed ends a line", U"aa\naa", 100, {U"aa", U"aa"}},
    {"a carriage return before it is no part of the line", U"aa\r\naa", 100, {U"aa", U"aa"}},
    {"a line feed at the end opens an empty line", U"aa\n", 100, {U"aa", U""}},
};

TEST(TextLines, StaticTextsBreakAtBlanksAsWindowsBreaksThem) {
    for (const WrapRow& row : kWrapRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Texts(row.text, text_lines::Wrap(row.text, row.width, Advance)), row.lines);
    }
}

struct HeightRow {
    int height;
    int whole;
    int drawn;
};

// Lines 14 pixels apart, as in the window's font.
const HeightRow kHeightRows[] = {
    {14, 1, 1}, {20, 1, 2}, {17, 1, 2}, {28, 2, 2}, {29, 2, 3}, {10, 0, 1}, {0, 0, 1},
};

TEST(TextLines, ALineThatBeginsInsideTheControlIsDrawnCutAtTheBottom) {
    for (const HeightRow& row : kHeightRows) {
        SCOPED_TRACE(row.height);
        EXPECT_EQ(text_lines::WholeLines(row.height, 14), row.whole);
        EXPECT_EQ(text_lines::LinesDrawn(row.height, 14), row.drawn);
    }
    const std::u32string text = U"aa aa aa aa";
    EXPECT_EQ(Texts(text, text_lines::ShownLines(text, 14, 20, 14, Advance)),
              (std::vector<std::u32string>{U"aa", U"aa"}));
}

struct SingleLineRow {
    const char* what;
    std::u32string text;
    int width;
    text_lines::Align align;
    std::u32string shown;
};

const SingleLineRow kSingleLineRows[] = {
    {"a title that fits", U"aaa", 21, text_lines::Align::Left, U"aaa"},
    {"a title loses its end", U"aaaa", 27, text_lines::Align::Left, U"aaa"},
    {"a button's text that fits", U"aaa", 30, text_lines::Align::Centre, U"aaa"},
    // 28 pixels of text in 20: it starts at -4, so the first 'a' (-4 to 3) and the last (17
    // to 24) are cut.
    {"a button loses as much on either side", U"abcd", 20, text_lines::Align::Centre, U"bc"},
    {"an odd difference is lost more on the right", U"abcd", 27, text_lines::Align::Centre,
     U"abc"},
    {"nothing whole in a room narrower than a character", U"ab", 5, text_lines::Align::Centre,
     U""},
};

TEST(TextLines, OneLineControlsShowTheCharactersInsideTheirEdges) {
    for (const SingleLineRow& row : kSingleLineRows) {
        SCOPED_TRACE(row.what);
        const Line part = text_lines::ShownSingleLine(row.text, row.width, row.align, Advance);
        EXPECT_EQ(row.text.substr(part.begin, part.end - part.begin), row.shown);
    }
    EXPECT_EQ(text_lines::SingleLineStart(28, 20, text_lines::Align::Centre), -4);
    EXPECT_EQ(text_lines::SingleLineStart(28, 21, text_lines::Align::Centre), -3);
    EXPECT_EQ(text_lines::SingleLineStart(28, 27, text_lines::Align::Centre), 0);
    EXPECT_EQ(text_lines::SingleLineStart(10, 20, text_lines::Align::Centre), 5);
    EXPECT_EQ(text_lines::SingleLineStart(28, 20, text_lines::Align::Left), 0);
}

}  // namespace
