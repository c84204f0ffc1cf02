// Text as the two windows show it. The core keeps text as bytes; the Windows window hands
// them to the ANSI calls, which read them as Windows-1252 on the systems of the updater's users,
// while the Qt window shows valid UTF-8 as UTF-8. orvane-pack uses these to say what the
// Windows window would show, to write file names as the Windows tool would, and to print names
// whose bytes are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pack {

// True when the bytes are valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(std::string_view text);

// True when a byte is above 127.
bool HasHighBytes(std::string_view text);

// The bytes read as Windows-1252, in UTF-8: what the Windows window shows. The five bytes that
// Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D) and control characters are written as
// "\xHH", so that the text can be printed.
std::string Windows1252ForDisplay(std::string_view bytes);

// The characters of UTF-8 text. False when the bytes are not UTF-8; |out| is then undefined.
bool Utf8Characters(std::string_view utf8, std::u32string& out);

// The characters that Windows-1252 gives the bytes. The five bytes it leaves undefined stand
// for the control characters of the same number, as Windows draws them.
std::u32string Windows1252Characters(std::string_view bytes);

// The characters in UTF-8.
std::string Utf8Of(std::u32string_view characters);

// The Windows-1252 bytes of UTF-8 text. False when the text is not UTF-8 or holds a character
// that Windows-1252 has no byte for; |out| is then undefined.
bool Utf8ToWindows1252(std::string_view utf8, std::string& out);

// Bytes of unknown encoding, printable: valid UTF-8 passes, every other byte above 127 and
// every control character is written as "\xHH".
std::string EscapedForDisplay(std::string_view bytes);

// The text as a JSON string, quotes included. |utf8| is valid UTF-8 (EscapedForDisplay gives
// such text); quotes, backslashes and control characters are escaped.
std::string JsonString(std::string_view utf8);

// The bytes in hexadecimal digits, two per byte ("C3A9").
std::string HexBytes(std::string_view bytes);

}  // namespace pack
