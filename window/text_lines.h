// What a control of the window shows of its text, as Windows' controls draw it: a static text
// breaks its text into lines at blanks and draws each line that begins inside its height (the
// last one cut at the bottom where the height does not hold it whole); a push button and a
// group box title show one line. The Qt window draws its texts by these lines and
// orvane-pack tells from them what remains visible of a text that does not fit, so the two
// cannot disagree. No toolkit: the caller measures characters in the window's font.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace text_lines {

// The width in pixels of one character in the window's font. Windows draws a dialog's texts
// without kerning, so a run of characters is as wide as the sum of theirs.
using Advance = std::function<int(char32_t)>;

// One line of a text: the characters [begin, end) of it.
struct Line {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Line&) const = default;
};

// Sum of the advances of the characters.
int Width(std::u32string_view text, const Advance& advance);

// The lines of a static text `width` pixels wide, as Windows' static control breaks them: a
// line ends before the word that would pass the right edge, or after a hyphen within it (the
// hyphen stays on the line); a line that ends before a blank needs room for that blank too;
// the blanks at the break belong to no line; a word wider than the whole line, with no hyphen
// that fits, stands alone and whole on its line (cut at the right edge); a line feed (with a
// carriage return before it) ends a line. Blanks that begin the text are kept. An empty text
// is one empty line.
std::vector<Line> Wrap(std::u32string_view text, int width, const Advance& advance);

// How many lines a static text `height` pixels high holds whole, of lines `lineHeight` apart
// (lineHeight positive).
int WholeLines(int height, int lineHeight);
// How many it draws: those that begin inside it, never fewer than one; the last of them is cut
// at the bottom when it is not whole.
int LinesDrawn(int height, int lineHeight);

// What a static text `width` x `height` pixels draws: the first LinesDrawn lines of Wrap.
std::vector<Line> ShownLines(std::u32string_view text, int width, int height, int lineHeight,
                             const Advance& advance);

// How a one-line control places its text: a push button centres it, so a text wider than the
// button loses as much on the left as on the right; a group box title starts at its left end
// and loses what passes the right end.
enum class Align { Left, Centre };

// The characters of a one-line text that `width` pixels show whole (a character cut by an edge
// counts as not shown): [begin, end), empty (begin == end) when none is.
Line ShownSingleLine(std::u32string_view text, int width, Align align, const Advance& advance);

// Where a one-line text of textWidth pixels starts in a room of `width` pixels: 0 for Left;
// for Centre half the difference, rounded toward zero, negative when the text is wider than
// the room.
int SingleLineStart(int textWidth, int width, Align align);

}  // namespace text_lines
