// What the Qt window's static texts show of a text with '&' (prefix_text::Strip) against what
// Windows' static controls show: they draw their text with DrawText and its prefix processing
// (all but the one marked SS_NOPREFIX). The underline does not change a text's width, so the
// width DrawText measures for the text must be that of Strip's text; where no character is
// underlined, the two are drawn pixel for pixel alike.
#include "platform/win32/win32_api.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "window/prefix_text.h"

namespace {

constexpr int kCanvasWidth = 400;
constexpr int kCanvasHeight = 40;

// A memory canvas with the dialog font of the system selected.
class Canvas {
public:
    Canvas() {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kCanvasWidth;
        info.bmiHeader.biHeight = -kCanvasHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        m_oldFont = SelectObject(m_dc, GetStockObject(DEFAULT_GUI_FONT));
    }
    ~Canvas() {
        SelectObject(m_dc, m_oldFont);
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int Width(const std::string& text, UINT format) {
        RECT r{0, 0, kCanvasWidth, kCanvasHeight};
        DrawTextA(m_dc, text.c_str(), static_cast<int>(text.size()), &r,
                  format | DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
        return r.right - r.left;
    }
    int ExtentWidth(const std::string& text) {
        SIZE size{};
        GetTextExtentPoint32A(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    std::vector<uint32_t> Drawn(const std::string& text, UINT format) {
        auto* pixels = static_cast<uint32_t*>(m_bits);
        std::fill(pixels, pixels + kCanvasWidth * kCanvasHeight, 0x00FFFFFFu);
        RECT r{0, 0, kCanvasWidth, kCanvasHeight};
        DrawTextA(m_dc, text.c_str(), static_cast<int>(text.size()), &r,
                  format | DT_SINGLELINE | DT_LEFT);
        GdiFlush();
        return std::vector<uint32_t>(pixels, pixels + kCanvasWidth * kCanvasHeight);
    }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    void* m_bits = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldFont = nullptr;
};

const char* const kTexts[] = {
    "Plain text",  "&Firmware", "Firmware &update", "Save && Exit", "USB & Co",
    "Ends with &", "&&&x",      "a&b&c",            "&&",           "\xC4&nderung",
    "&",           "x&&&&y&",
};

TEST(PrefixCrossCheck, StaticTextsShowWhatStripGives) {
    Canvas canvas;
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const auto shown = prefix_text::Strip(std::string_view(text));
        EXPECT_EQ(canvas.Width(text, 0), canvas.ExtentWidth(shown.text));
        EXPECT_EQ(canvas.Width(text, 0), canvas.Width(shown.text, DT_NOPREFIX));
        if (shown.mnemonic == prefix_text::kNoMnemonic) {
            EXPECT_EQ(canvas.Drawn(text, 0), canvas.Drawn(shown.text, DT_NOPREFIX));
        } else {
            // The underline is what differs: the text is drawn, but not as without it.
            EXPECT_NE(canvas.Drawn(text, 0), canvas.Drawn(shown.text, DT_NOPREFIX));
        }
    }
}

TEST(PrefixCrossCheck, WithoutPrefixProcessingTheAmpersandsAreShown) {
    Canvas canvas;
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(canvas.Width(text, DT_NOPREFIX), canvas.ExtentWidth(text));
    }
}

}  // namespace
