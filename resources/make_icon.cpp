// Draws the application icon (icon resource 128) and writes it as an ICO file with one
// 32 x 32 image of 32 bits per pixel: a detector body with a down arrow (the update) under
// three radar waves. The picture is made of a few shapes, each sampled 4 x 4 times per pixel
// for smooth edges, so the committed orvane.ico can always be rebuilt from this file:
//   orvane-make-icon <output.ico>
// Exit code 0 when the file was written, 1 on a usage error or when it cannot be written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

namespace {

constexpr int kSize = 32;    // the icon is kSize x kSize pixels
constexpr int kSamples = 4;  // sub-samples per pixel along each axis
constexpr int kBitsPerPixel = 32;

struct Colour {
    double r, g, b;  // 0 to 1
};

// A premultiplied pixel being composed.
struct Pixel {
    double r = 0, g = 0, b = 0, a = 0;
};

using Shape = std::function<bool(double x, double y)>;

// Covers every pixel with the colour as far as the shape covers it ("over" composition).
void Fill(std::vector<Pixel>& canvas, const Shape& inside, Colour c) {
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = px + (sx + 0.5) / kSamples;
                    const double y = py + (sy + 0.5) / kSamples;
                    if (inside(x, y)) ++hits;
                }
            }
            const double cover = static_cast<double>(hits) / (kSamples * kSamples);
            Pixel& p = canvas[static_cast<size_t>(py * kSize + px)];
            p.r = c.r * cover + p.r * (1 - cover);
            p.g = c.g * cover + p.g * (1 - cover);
            p.b = c.b * cover + p.b * (1 - cover);
            p.a = cover + p.a * (1 - cover);
        }
    }
}

Shape RoundedRect(double left, double top, double right, double bottom, double radius) {
    return [=](double x, double y) {
        if (x < left || x > right || y < top || y > bottom) return false;
        const double cx = std::fmin(std::fmax(x, left + radius), right - radius);
        const double cy = std::fmin(std::fmax(y, top + radius), bottom - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

// A ring around (cx, cy) between the two radii, limited to the directions within halfAngle
// (radians) of straight up.
Shape Arc(double cx, double cy, double inner, double outer, double halfAngle) {
    return [=](double x, double y) {
        const double dx = x - cx, dy = y - cy;
        const double r = std::sqrt(dx * dx + dy * dy);
        return r >= inner && r <= outer && std::fabs(std::atan2(dx, -dy)) <= halfAngle;
    };
}

Shape Disc(double cx, double cy, double radius) {
    return [=](double x, double y) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

// A down arrow: a shaft, then a head whose tip points down.
Shape DownArrow(double cx, double shaftTop, double shaftHalf, double headTop, double headHalf,
                double tip) {
    return [=](double x, double y) {
        if (y >= shaftTop && y <= headTop && std::fabs(x - cx) <= shaftHalf) return true;
        if (y < headTop || y > tip) return false;
        const double half = headHalf * (tip - y) / (tip - headTop);
        return std::fabs(x - cx) <= half;
    };
}

std::vector<Pixel> Draw() {
    std::vector<Pixel> canvas(kSize * kSize);
    const Colour outline{0.05, 0.08, 0.12};
    const Colour body{0.16, 0.22, 0.30};
    const Colour screen{0.08, 0.11, 0.16};
    const Colour amber{1.00, 0.69, 0.00};
    const Colour green{0.24, 0.80, 0.35};
    const double wave = std::numbers::pi / 4;

    Fill(canvas, RoundedRect(3.0, 13.0, 29.0, 31.0, 4.5), outline);
    Fill(canvas, RoundedRect(4.2, 14.2, 27.8, 29.8, 3.5), body);
    Fill(canvas, RoundedRect(7.0, 16.0, 25.0, 28.0, 2.0), screen);
    Fill(canvas, DownArrow(16.0, 17.0, 2.0, 21.5, 6.0, 27.0), green);
    Fill(canvas, Disc(16.0, 10.5, 1.7), amber);
    Fill(canvas, Arc(16.0, 11.0, 4.2, 5.9, wave), amber);
    Fill(canvas, Arc(16.0, 11.0, 7.6, 9.3, wave), amber);
    return canvas;
}

void PutLe16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void PutLe32(std::vector<unsigned char>& out, uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

unsigned char ToByte(double v) {
    const double clamped = std::fmin(std::fmax(v, 0.0), 1.0);
    return static_cast<unsigned char>(std::lround(clamped * 255.0));
}

// ICONDIR, one ICONDIRENTRY, then the image: a BITMAPINFOHEADER of twice the height (colour
// rows, then the AND mask), the colour rows bottom-up in blue, green, red, alpha, and a 1-bit
// mask that is set where the picture is fully transparent.
std::vector<unsigned char> EncodeIco(const std::vector<Pixel>& canvas) {
    constexpr uint32_t kHeaderBytes = 40;
    constexpr uint32_t kColourBytes = kSize * kSize * 4;
    constexpr uint32_t kMaskRowBytes = (kSize + 31) / 32 * 4;
    constexpr uint32_t kMaskBytes = kMaskRowBytes * kSize;
    constexpr uint32_t kImageBytes = kHeaderBytes + kColourBytes + kMaskBytes;
    constexpr uint32_t kImageOffset = 6 + 16;

    std::vector<unsigned char> out;
    PutLe16(out, 0);  // reserved
    PutLe16(out, 1);  // type: icon
    PutLe16(out, 1);  // one image
    out.push_back(kSize);
    out.push_back(kSize);
    out.push_back(0);  // no colour table
    out.push_back(0);  // reserved
    PutLe16(out, 1);   // planes
    PutLe16(out, kBitsPerPixel);
    PutLe32(out, kImageBytes);
    PutLe32(out, kImageOffset);

    PutLe32(out, kHeaderBytes);
    PutLe32(out, kSize);
    PutLe32(out, kSize * 2);
    PutLe16(out, 1);
    PutLe16(out, kBitsPerPixel);
    PutLe32(out, 0);  // no compression
    PutLe32(out, kColourBytes + kMaskBytes);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);

    for (int row = kSize - 1; row >= 0; --row) {
        for (int x = 0; x < kSize; ++x) {
            const Pixel& p = canvas[static_cast<size_t>(row * kSize + x)];
            const double a = p.a;
            out.push_back(a > 0 ? ToByte(p.b / a) : 0);
            out.push_back(a > 0 ? ToByte(p.g / a) : 0);
            out.push_back(a > 0 ? ToByte(p.r / a) : 0);
            out.push_back(ToByte(a));
        }
    }
    for (int row = kSize - 1; row >= 0; --row) {
        std::vector<unsigned char> mask(kMaskRowBytes, 0);
        for (int x = 0; x < kSize; ++x) {
            if (ToByte(canvas[static_cast<size_t>(row * kSize + x)].a) == 0) {
                mask[static_cast<size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), mask.begin(), mask.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane-make-icon <output.ico>\n");
        return 1;
    }
    const std::vector<unsigned char> ico = EncodeIco(Draw());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(ico.data(), 1, ico.size(), f) == ico.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "%s: cannot write the icon\n", argv[1]);
        return 1;
    }
    return 0;
}
