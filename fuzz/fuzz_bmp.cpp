// Arbitrary bytes as the logo file: loading must never read or allocate past what the file
// holds; a loaded bitmap must convert to exactly width x height pixels and paint; the conversion
// must also hold against the raw bytes handed over as a view that no loader checked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/base_image.h"
#include "window/dib_pixels.h"

namespace {

const std::string& FilePath() {
    static const std::string path = "/tmp/orvane-fuzz-bmp-" + std::to_string(::getpid()) + ".bmp";
    return path;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Reads every byte of each view it is asked to draw, so the sanitizers see any overreach.
class TouchingContext : public IDrawingContext {
public:
    void* SelectBackgroundPalette(void*) override { return nullptr; }
    void RealizePalette() override {}
    void SetStretchModeColorOnColor() override {}
    void DrawDib(int, int, const DibView& dib) override {
        for (size_t i = 0; i < dib.infoBytes; ++i) sum += dib.info[i];
        for (size_t i = 0; i < dib.bitsBytes; ++i) sum += dib.bits[i];
    }
    void EraseIconBackground() override {}
    void DrawIcon(int, int, intptr_t) override {}
    int SystemIconWidth() override { return 32; }
    int SystemIconHeight() override { return 32; }
    unsigned sum = 0;
};

// The conversion of a view must agree with its own promise: pixels for every place or nothing.
void Convert(const DibView& view, bool mustConvert) {
    std::vector<uint32_t> pixels;
    int width = -1, height = -1;
    const bool ok = dib::DibToPixels(view, pixels, width, height);
    if (mustConvert) Check(ok);
    if (ok) {
        Check(width > 0 && height > 0);
        Check(pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height));
        for (uint32_t p : pixels) Check((p >> 24) == 0);
    } else {
        Check(pixels.empty() && width == 0 && height == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The raw bytes as a view: the info header right after a file header's room.
    if (size >= dib::kFileHeaderSize) {
        const unsigned char* info = data + dib::kFileHeaderSize;
        const size_t infoBytes = size - dib::kFileHeaderSize;
        const size_t split = infoBytes / 2;
        Convert({info, infoBytes, info + split, infoBytes - split, 0, 0}, false);
    }

    std::FILE* f = std::fopen(FilePath().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    CBaseImage image;
    TouchingContext dc;
    if (image.LoadFile(FilePath().c_str()) == 1) {
        Check(image.PixelData() != nullptr);
        Convert(image.View(), true);
        Check(image.Paint(dc) == 1);
    } else {
        Check(image.Paint(dc) == 0);
    }
    return 0;
}
