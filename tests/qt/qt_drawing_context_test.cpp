// The Qt host's drawing of the logo: what run-length code leaves undrawn keeps whatever the
// surface showed there, as under SetDIBitsToDevice, and drawn pixels are opaque.
#include "window/qt/qt_drawing_context.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <string>

#include "tests/window/bmp_builder.h"
#include "window/dib_pixels.h"

namespace {

namespace rle = testing_support::rle;

TEST(QtDrawingContext, PixelsThatRunLengthCodeLeavesUndrawnShowTheSurface) {
    constexpr QRgb kSurface = 0xFF336699;
    testing_support::BmpSpec s;
    s.bitsPerPixel = 8;
    s.compression = dib::kCompressionRle8;
    s.width = 3;
    s.height = 2;
    s.table = {0x000000, 0xFF0000, 0x00FF00};
    s.table.resize(256, 0x0000FF);
    // Bottom row: index 1, then two pixels skipped; top row: index 2, the rest never reached.
    s.rows = rle::Run(1, 1) + rle::EndOfLine() + rle::Run(1, 2) + rle::EndOfBitmap();
    const std::string bytes = testing_support::BuildBmp(s);
    const auto* block = reinterpret_cast<const unsigned char*>(bytes.data()) + 14;
    const DibView view{block, bytes.size() - 14, block + 40 + 1024, s.rows.size(), 3, 2};

    QImage surface(5, 4, QImage::Format_ARGB32);
    surface.fill(QColor::fromRgba(kSurface));
    qt_host::DibImageCache cache;
    {
        QPainter painter(&surface);
        qt_host::QtDrawingContext dc(painter, cache);
        dc.DrawDib(1, 1, view);
    }
    ASSERT_EQ(cache.Conversions(), 1);
    const QRgb expected[2][3] = {{0xFF00FF00, kSurface, kSurface},
                                 {0xFFFF0000, kSurface, kSurface}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(surface.pixel(1 + x, 1 + y), expected[y][x]) << x << ", " << y;
        }
    }
    EXPECT_EQ(surface.pixel(0, 0), kSurface);
    EXPECT_EQ(surface.pixel(4, 3), kSurface);
}

}  // namespace
