#include "window/text_lines.h"

#include <algorithm>

namespace text_lines {
namespace {

constexpr char32_t kBlank = U' ';
constexpr char32_t kLineFeed = U'\n';
constexpr char32_t kReturn = U'\r';
constexpr char32_t kHyphen = U'-';

bool IsBlank(char32_t c) {
    return c == kBlank;
}

}  // namespace

int Width(std::u32string_view text, const Advance& advance) {
    int width = 0;
    for (char32_t c : text) width += advance(c);
    return width;
}

std::vector<Line> Wrap(std::u32string_view text, int width, const Advance& advance) {
    std::vector<Line> lines;
    size_t i = 0;
    while (true) {
        const size_t begin = i;
        size_t end = i;  // the end of the last word on the line
        int used = 0;
        bool forced = false;
        while (i < text.size()) {
            if (text[i] == kLineFeed) {
                forced = true;
                break;
            }
            // The blanks before the next piece, then the piece: a word, or its part up to and
            // with a hyphen.
            size_t wordEnd = i;
            int piece = 0;
            while (wordEnd < text.size() && IsBlank(text[wordEnd])) piece += advance(text[wordEnd++]);
            while (wordEnd < text.size() && !IsBlank(text[wordEnd]) &&
                   text[wordEnd] != kLineFeed) {
                piece += advance(text[wordEnd]);
                // A line may also end after a hyphen, which stays on it.
                if (text[wordEnd++] == kHyphen) break;
            }
            // A line that ends before a blank fits only with that blank.
            const int after =
                wordEnd < text.size() && IsBlank(text[wordEnd]) ? advance(text[wordEnd]) : 0;
            if (used + piece + after > width) {
                if (end != begin) break;
                // A line's first word stands on it however wide it is, whole: a hyphen in it
                // breaks it only where the part before fits.
                while (wordEnd < text.size() && !IsBlank(text[wordEnd]) &&
                       text[wordEnd] != kLineFeed) {
                    piece += advance(text[wordEnd++]);
                }
            }
            used += piece;
            end = wordEnd;
            i = wordEnd;
            if (used > width) break;
        }
        if (forced) {
            lines.push_back({begin, end > begin && text[end - 1] == kReturn ? end - 1 : end});
            ++i;  // the line feed
            if (i == text.size()) {
                lines.push_back({i, i});  // a line feed at the end opens a last, empty line
                break;
            }
            continue;
        }
        lines.push_back({begin, end});
        // The blanks at the break belong to no line.
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
    }
    return lines;
}

int WholeLines(int height, int lineHeight) {
    return std::max(0, height / lineHeight);
}

int LinesDrawn(int height, int lineHeight) {
    return std::max(1, (height + lineHeight - 1) / lineHeight);
}

std::vector<Line> ShownLines(std::u32string_view text, int width, int height, int lineHeight,
                             const Advance& advance) {
    std::vector<Line> lines = Wrap(text, width, advance);
    const auto shown = static_cast<size_t>(LinesDrawn(height, lineHeight));
    if (lines.size() > shown) lines.resize(shown);
    return lines;
}

int SingleLineStart(int textWidth, int width, Align align) {
    if (align == Align::Left) return 0;
    // Halved as Windows halves it, toward zero: a text one pixel too wide starts at the left
    // edge and loses its last pixel.
    return (width - textWidth) / 2;
}

Line ShownSingleLine(std::u32string_view text, int width, Align align, const Advance& advance) {
    const int start = SingleLineStart(Width(text, advance), width, align);
    Line shown{text.size(), text.size()};
    int x = start;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const int next = x + advance(text[i]);
        if (x >= 0 && next <= width) {
            if (!any) shown.begin = i;
            shown.end = i + 1;
            any = true;
        }
        x = next;
    }
    if (!any) shown = {0, 0};
    return shown;
}

}  // namespace text_lines
