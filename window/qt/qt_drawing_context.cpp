#include "window/qt/qt_drawing_context.h"

#include <vector>

#include "window/dib_pixels.h"

namespace qt_host {

namespace {

// The bitmap as a QImage that holds its own pixels; null when it is not a sound bitmap. Pixels
// that run-length code leaves undrawn are transparent, so the window's background shows there
// as it does under SetDIBitsToDevice.
QImage ConvertDib(const DibView& dib) {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    if (!dib::DibToPixels(dib, pixels, width, height)) return QImage();
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return QImage();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uint32_t* source = pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[x] = source[x] == dib::kUndrawn ? 0u : 0xFF000000u | source[x];
        }
    }
    return image;
}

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
