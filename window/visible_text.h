// Text from the package as a terminal, a log or a JSON document may show it: its control
// characters written as visible escapes, so that a package cannot move the cursor, clear the
// screen, retitle the terminal or rewrite a line that the operator has already seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// How the text to be shown is encoded, which decides what C1 is.
enum class Encoding {
    Utf8,      // the C1 controls are the characters U+0080 to U+009F (bytes C2 80 to C2 9F); a
               // byte 0x80 to 0x9F that is no part of a UTF-8 sequence is a raw C1 control for a
               // terminal that reads 8-bit codes, and is escaped too
    CodePage,  // a Windows code page (the package's own, or a console's OEM page): bytes 0x80
               // to 0x9F are letters there (the euro sign, quotes, accented capitals), not C1
};

// What becomes of a line feed: kept, where the text is laid out in lines of its own (a message's
// text on the console), or written as an escape too, where the text must stay on one line (a
// line of the history; a name or a system's message inside a line).
enum class LineBreaks { Keep, Escape };

// The text with every character that could change what the reader sees written as a visible
// escape, so that a text can neither move the cursor, clear the screen, retitle the terminal or
// rewrite a line that the operator has already seen, nor forge a line of its own or make one
// display other than it is:
//  - the C0 controls 0x00 to 0x1F (tab included; the line feed as breaks says), DEL (0x7F), and
//    the C1 controls as the encoding has them, as "\xHH" (two lower-case hex digits: "\x1b" for
//    ESC, "\x9b" for CSI);
//  - in UTF-8, the characters that reorder or break a line where no control is seen: the line
//    and paragraph separators U+2028 and U+2029, the embeddings and overrides U+202A to U+202E
//    and the isolates U+2066 to U+2069, as "\uHHHH" ("\u202e"); and each byte that is not part
//    of well-formed UTF-8, as "\xHH".
// Everything else, backslashes included, is kept as it is, so a text without such characters
// comes back unchanged.
std::string VisibleText(std::string_view bytes, Encoding encoding,
                        LineBreaks breaks = LineBreaks::Keep);

// The characters of UTF-8 text that VisibleText writes as "\uHHHH": they reorder a line or break
// it without being seen (for writers of other escapes, JSON's among them).
bool IsHiddenLayoutCharacter(uint32_t code);

}  // namespace text
