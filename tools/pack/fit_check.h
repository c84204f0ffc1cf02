// Whether the texts that the language table puts on the window's controls fit them. Each text is
// measured as the window draws it: in the template's font at 9 points and 96 DPI, for which the
// character widths of the substitute font (Liberation Sans, the font of the Linux window) stand
// in, taken from a table made from that font (substitute_font_metrics.h), so no font is needed
// here. Controls are as wide as the template and the layout of the update mode make them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

// The lines that `orvane-pack --help` shows about the fit check.
extern const char kFitCheckHelp[];

// How the window reads the bytes of its texts: the Windows window draws them in the system's
// code page (measured as Windows-1252, the code page of Western Europe and the Americas); the
// Linux window shows valid UTF-8 as UTF-8 and other text as Windows-1252.
enum class TextCoding { Windows1252, Utf8OrWindows1252 };

// The characters that the bytes show.
std::u32string DecodeText(std::string_view bytes, TextCoding coding);

// Width in pixels of a line of these characters: the sum of their advances (Windows draws a
// dialog's text without kerning); a character the font lacks counts as its missing-glyph box.
int TextWidth(std::u32string_view characters);

// The room that a control gives its text.
struct TextRoom {
    int width = 0;       // pixels available to one line of the text
    int lines = 1;       // lines shown (a static text wraps at blanks; others show one line)
    bool wraps = false;  // a static text breaks a long line at blanks
};

// Lines that the characters need in a room of width pixels, wrapped at blanks as a static
// text wraps them; a word wider than the room on its own makes it never fit (returns a count
// above any room: INT32_MAX).
int LinesNeeded(std::u32string_view characters, int width);

// The window's texts for one update mode: the values of the language table's slots 0 to 16
// (as the window fills them), whether each came from the language file, and the version label.
struct WindowTexts {
    std::vector<std::string> values;  // 17 texts, by slot
    std::vector<bool> fromFile;       // 17 flags
    std::string label;
};

// The language table as the window fills it from the language file at path (any path;
// missing or unreadable: every slot takes its built-in text).
WindowTexts ReadWindowTexts(const std::string& languagePath, const std::string& label);

// One warning per text that would not fit its control in update mode `mode` (3, 4 or 5; no
// warning for other modes): which key (or the label), its text, the control, the text's width
// and the room. Texts on controls that the mode hides are not measured, nor the window title
// (drawn by the system in its caption font).
std::vector<std::string> FitWarnings(const WindowTexts& texts, int32_t mode, TextCoding coding);

// The logo is painted at the window's top-left corner, unscaled, and the controls are drawn over
// it. A warning when a logo of width x rows pixels does not show whole in update mode `mode`:
// which controls the window draws over it (the placeholder aside, which the logo hides) and
// how many rows stay clear, and whether it is wider than the window; empty when it shows
// whole. The Windows window's controls stand where its own font places them, the Linux
// window's where Liberation Sans does.
std::string LogoCoverWarning(int32_t width, int32_t rows, int32_t mode, bool windowsWindow);

}  // namespace pack
