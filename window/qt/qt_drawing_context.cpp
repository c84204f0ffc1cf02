#include "window/qt/qt_drawing_context.h"

namespace qt_host {

namespace {

// The bitmap as a QImage of its own (deep) copy of the pixels; null when it cannot be
// converted.
QImage ConvertDib(const DibView&) { return QImage(); }  // TEMPORARY until dib_pixels.h lands

}  // namespace

const QImage& DibImageCache::ImageFor(const DibView& dib) {
    if (dib.bits != m_bits || dib.width != m_width || dib.height != m_height) {
        m_image = ConvertDib(dib);
        m_bits = dib.bits;
        m_width = dib.width;
        m_height = dib.height;
        ++m_conversions;
    }
    return m_image;
}

void* QtDrawingContext::SelectBackgroundPalette(void* palette) {
    void* previous = m_palette;
    m_palette = palette;
    return previous;
}

void QtDrawingContext::DrawDib(int x, int y, const DibView& dib) {
    const QImage& image = m_cache.ImageFor(dib);
    if (!image.isNull()) m_painter.drawImage(x, y, image);
}

void QtDrawingContext::DrawIcon(int x, int y, intptr_t icon) {
    if (!icon) return;
    const QIcon& qicon = *reinterpret_cast<const QIcon*>(icon);
    m_painter.drawPixmap(x, y, qicon.pixmap(kIconSize, kIconSize));
}

}  // namespace qt_host
