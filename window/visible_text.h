// Text from the package as a terminal, a log or a JSON document may show it: its control
// characters written as visible escapes, so that a package cannot move the cursor, clear the
// screen, retitle the terminal or rewrite a line that the operator has already seen.
#pragma once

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

// The text with every control character written as "\xHH" (two lower-case hex digits: "\x1b"
// for ESC, "\x9b" for CSI): the C0 controls 0x00 to 0x1F but tab and line feed, DEL (0x7F), and
// the C1 controls as the encoding has them. Everything else, backslashes included, is kept as
// it is, so a text without controls comes back unchanged.
std::string VisibleText(std::string_view bytes, Encoding encoding);

}  // namespace text
