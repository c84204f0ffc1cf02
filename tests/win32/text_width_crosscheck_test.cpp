// The metric table of orvane-pack's fit check against Windows' own text measuring: Wine draws
// Liberation Sans (the substitute of the window's template font, fonts-liberation) at 9 points
// and 96 DPI, as the window's static texts and buttons draw their texts, and every character
// and every text must be exactly as wide as the table says.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win32/win32_api.h"
#include "tools/pack/fit_check.h"
#include "tools/pack/substitute_font_metrics.h"
#include "window/prefix_text.h"
#include "window/text_lines.h"

namespace {

// A memory drawing context with the font selected: 12 pixels to the em, normal weight, the
// character set of the template (ANSI).
class FontCanvas {
public:
    FontCanvas() {
        m_dc = CreateCompatibleDC(nullptr);
        const std::string face(font_metrics::kFace);
        m_font = CreateFontA(-font_metrics::kPixelsPerEm, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face.c_str());
        m_old = SelectObject(m_dc, m_font);
    }
    ~FontCanvas() {
        SelectObject(m_dc, m_old);
        DeleteObject(m_font);
        DeleteDC(m_dc);
    }
    FontCanvas(const FontCanvas&) = delete;
    FontCanvas& operator=(const FontCanvas&) = delete;

    std::string Face() const {
        char face[LF_FACESIZE] = {};
        GetTextFaceA(m_dc, LF_FACESIZE, face);
        return face;
    }
    TEXTMETRICA Metrics() const {
        TEXTMETRICA tm{};
        GetTextMetricsA(m_dc, &tm);
        return tm;
    }
    int CharWidth(unsigned char byte) const {
        INT width = -1;
        GetCharWidth32A(m_dc, byte, byte, &width);
        return width;
    }
    int ExtentWidth(const std::string& text) const {
        SIZE size{};
        GetTextExtentPoint32A(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    // What DrawText measures for a static text or a button: one line, '&' as a mnemonic.
    // How many lines DrawText breaks a text into in a rectangle this wide, as a static text
    // (SS_LEFT) draws it: at word breaks.
    int WrappedLines(const std::string& text, int width) const {
        RECT r{0, 0, width, 10000};
        const int height = DrawTextA(m_dc, text.c_str(), static_cast<int>(text.size()), &r,
                                     DT_CALCRECT | DT_WORDBREAK | DT_LEFT | DT_NOPREFIX);
        return height / Metrics().tmHeight;
    }
    int DrawnWidth(const std::string& text) const {
        RECT r{0, 0, 2000, 100};
        DrawTextA(m_dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
        return r.right - r.left;
    }

private:
    HDC m_dc = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_old = nullptr;
};

int TableWidth(std::string_view bytes) {
    return pack::TextWidth(pack::DecodeText(bytes, pack::TextCoding::Windows1252));
}

TEST(TextWidthCrosscheck, TheFontIsThereAndAsHighAsTheTableSays) {
    const FontCanvas canvas;
    ASSERT_EQ(canvas.Face(), std::string(font_metrics::kFace))
        << "Wine finds no Liberation Sans: install fonts-liberation (scripts/install-deps.sh wine)";
    const TEXTMETRICA tm = canvas.Metrics();
    EXPECT_EQ(tm.tmAscent, font_metrics::kAscent);
    EXPECT_EQ(tm.tmDescent, font_metrics::kDescent);
    // The dialog base unit: the 52 letters' width over 52, rounded as Windows rounds it.
    const int letters = canvas.ExtentWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(letters, TableWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ((letters / 26 + 1) / 2, 7);
}

TEST(TextWidthCrosscheck, EveryWindows1252CharacterIsAsWideAsInTheTable) {
    const FontCanvas canvas;
    ASSERT_EQ(canvas.Face(), std::string(font_metrics::kFace));
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
        const std::string text(1, static_cast<char>(byte));
        EXPECT_EQ(canvas.CharWidth(static_cast<unsigned char>(byte)), TableWidth(text));
    }
}

// Texts of the window in the languages of its packages (Windows-1252), with the pairs that a
// kerning renderer would draw closer, and '&' marks.
const char* const kTexts[] = {
    "Aktualisierung starten",
    "Start Update",
    "Exit",
    "Firmware download is completed",
    "USB : X (Not connected)",
    "USB : O (connected)",
    "Update Information",
    "Version : V2.31",
    "Firmware-Aktualisierung abgeschlossen",
    "Mise \xE0 jour du micrologiciel termin\xE9"
    "e",
    "Actualizaci\xF3n de la base de datos",
    "\xDC"
    "bertragung l\xE4uft \x80 \x84\x93\x94\x96\x97\x85",
    "AVAWAYTo LT Ty Wa",
    "&Start Update",
    "Save && Exit",
    "Fi&rmware &update",
};

TEST(TextWidthCrosscheck, TextsAreAsWideAsTheFitCheckMeasuresThem) {
    const FontCanvas canvas;
    ASSERT_EQ(canvas.Face(), std::string(font_metrics::kFace));
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const std::string bytes = text;
        const std::string shown = prefix_text::Strip(std::string_view(bytes)).text;
        EXPECT_EQ(canvas.ExtentWidth(shown), TableWidth(shown));
        EXPECT_EQ(canvas.DrawnWidth(bytes), TableWidth(shown));
    }
}

// Where a static text breaks its lines: DrawText, as the static control calls it, against
// text_lines::Wrap with the table's widths (what the Linux window draws and orvane-pack's fit
// check tells), over a sweep of widths, so that every break of every text is met.
TEST(TextWidthCrosscheck, StaticTextsBreakWhereTheLinuxWindowBreaksThem) {
    const FontCanvas canvas;
    ASSERT_EQ(canvas.Face(), std::string(font_metrics::kFace));
    const text_lines::Advance advance = [](char32_t c) {
        return pack::TextWidth(std::u32string(1, c));
    };
    const char* const texts[] = {
        "Firmware-Aktualisierung l\xE4uft \x96 bitte das Ger\xE4t nicht trennen",
        "Datenbank-Aktualisierung l\xE4uft \x96 bitte das Ger\xE4t nicht trennen, bis die "
        "\xDC" "bertragung abgeschlossen ist",
        "Mise \xE0 jour du micrologiciel termin\xE9" "e",
        "Sprachdatenaktualisierungsvorgangsbeschreibungstextfeld und mehr",
        "FW-, Sprach- und DB-Update: Firmware-Aktualisierung",
        "a  b   c    d e-f-g  h",
        "USB : X (Nicht verbunden)",
    };
    for (const char* text : texts) {
        const std::u32string characters =
            pack::DecodeText(text, pack::TextCoding::Windows1252);
        for (int width = 40; width <= 480; width += 3) {
            SCOPED_TRACE(testing::Message() << text << " in " << width << " px");
            EXPECT_EQ(canvas.WrappedLines(text, width),
                      static_cast<int>(text_lines::Wrap(characters, width, advance).size()));
        }
    }
}

}  // namespace
