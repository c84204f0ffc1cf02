// The drawing context of the Qt host: what CBaseImage's painting needs, on a QPainter.
// Displays here have no hardware palette, so the palette operations do nothing; bitmaps are
// drawn from their own colour tables.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <cstdint>

#include "window/drawing.h"

namespace qt_host {

// Keeps the picture of the one bitmap the window paints. The logo never changes once loaded,
// so it is converted once, on its first paint, and every later paint draws the kept picture.
class DibImageCache {
public:
    // The picture of dib: converted when dib's pixel rows are not the ones kept, else the kept
    // picture. A null image when the bitmap cannot be converted (nothing is then drawn).
    const QImage& ImageFor(const DibView& dib);
    // How many conversions have run.
    int Conversions() const { return m_conversions; }

private:
    const unsigned char* m_bits = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    QImage m_image;
    int m_conversions = 0;
};

class QtDrawingContext : public IDrawingContext {
public:
    QtDrawingContext(QPainter& painter, DibImageCache& cache)
        : m_painter(painter), m_cache(cache) {}

    void* SelectBackgroundPalette(void* palette) override;
    void RealizePalette() override {}
    void SetStretchModeColorOnColor() override {}
    void DrawDib(int x, int y, const DibView& dib) override;

    void EraseIconBackground() override {}
    // icon: what QtDialogHost::LoadIcon handed out (a QIcon it owns).
    void DrawIcon(int x, int y, intptr_t icon) override;
    int SystemIconWidth() override { return kIconSize; }
    int SystemIconHeight() override { return kIconSize; }

    static constexpr int kIconSize = 32;

private:
    QPainter& m_painter;
    DibImageCache& m_cache;
    void* m_palette = nullptr;  // what SelectBackgroundPalette was given last
};

}  // namespace qt_host
