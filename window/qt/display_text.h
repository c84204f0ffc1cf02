// Text for display. The updater's core keeps 8-bit bytes as the package and its language file
// carry them; only the window turns them into characters. Bytes that form valid UTF-8 are shown
// as UTF-8; anything else is read in a code page, Windows-1252 unless the environment variable
// ORVANE_CODEPAGE names another one that iconv knows (CP1251, CP949, ...).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qt_host {

inline constexpr const char* kCodePageVariable = "ORVANE_CODEPAGE";
inline constexpr const char* kDefaultCodePage = "WINDOWS-1252";

// True when bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. Plain ASCII is UTF-8.
bool IsValidUtf8(std::string_view bytes);

// The code page for text that is not UTF-8: the value of ORVANE_CODEPAGE when it is set and not
// empty, else Windows-1252.
std::string DisplayCodePage();

// Decodes bytes in the code page. A byte that the code page does not define (or a multi-byte
// sequence it rejects) becomes the character with the byte's own value, as Windows maps the
// holes of its single-byte code pages. When iconv cannot open the code page, the bytes are read
// as Latin-1.
QString DecodeCodePage(std::string_view bytes, const std::string& codePage);

// How the window reads its texts: as the Linux window does (UTF-8 where the bytes are such, the
// default), or as the Windows window does (always in the code page: UTF-8 shows garbled, "GerÃ¤t"),
// for a preview of that window.
enum class TextReading { Utf8OrCodePage, CodePageOnly };
void SetTextReading(TextReading reading);

// The text to show for bytes from the core: UTF-8 when valid (unless the texts are read as the
// Windows window reads them), else DecodeCodePage with DisplayCodePage().
QString DisplayText(std::string_view bytes);

}  // namespace qt_host
