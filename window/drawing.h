// What painting needs of a drawing surface. A host makes one for the window's client area and
// hands it to COrvaneUpdateDlg::OnPaint; the Win32 host maps each operation to GDI one to one.
#pragma once

#include <cstddef>
#include <cstdint>

// A device-independent bitmap in memory, as CBaseImage holds it: the info header followed by
// its colour table, and the pixel rows. The sizes say how many bytes each pointer may reach.
struct DibView {
    const unsigned char* info = nullptr;  // info header, then the colour table
    size_t infoBytes = 0;                 // bytes available from info (the whole block's rest)
    const unsigned char* bits = nullptr;  // first byte of the pixel rows
    size_t bitsBytes = 0;                 // bytes available from bits
    int32_t width = 0;                    // from the info header
    int32_t height = 0;                   // from the info header; negative for top-down rows
};

class IDrawingContext {
public:
    virtual ~IDrawingContext() = default;

    // Selects a platform palette into the context as a background palette and returns the
    // palette that it replaced (null when none).
    virtual void* SelectBackgroundPalette(void* palette) = 0;
    virtual void RealizePalette() = 0;
    virtual void SetStretchModeColorOnColor() = 0;
    // Draws the bitmap unscaled with its top-left corner at (x, y); only the context's own
    // clipping applies.
    virtual void DrawDib(int x, int y, const DibView& dib) = 0;

    // Painting of the minimised window (Windows only; other hosts never call OnPaint so).
    virtual void EraseIconBackground() = 0;
    virtual void DrawIcon(int x, int y, intptr_t icon) = 0;
    virtual int SystemIconWidth() = 0;
    virtual int SystemIconHeight() = 0;
};
