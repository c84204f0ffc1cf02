// Arbitrary bytes as the logo file: loading must never read or allocate past what the file
// holds; a loaded bitmap must convert to exactly width x height pixels and paint; the conversion
// must also hold against the raw bytes handed over as a view that no loader checked, and against
// bit-field masks and run-length code from the input behind a header made here (which random
// bytes would seldom make sound enough to reach them).
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/memory_file.h"
#include "window/base_image.h"
#include "window/dib_pixels.h"

namespace {

MemoryFile& Input() {
    static MemoryFile file("orvane-fuzz-bmp");
    return file;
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

// The conversion of a view must agree with its own promise: pixels for every place or nothing,
// exactly when the format is sound; undrawn pixels only where run-length code leaves them.
void Convert(const DibView& view, bool mustConvert) {
    std::vector<uint32_t> pixels;
    int width = -1, height = -1;
    const bool ok = dib::DibToPixels(view, pixels, width, height);
    if (mustConvert) Check(ok);
    dib::Format format;
    const bool sound = view.bits != nullptr && dib::ReadFormat(view.info, view.infoBytes, format) &&
                       dib::PixelsFit(format, view.bitsBytes);
    Check(ok == sound);
    if (ok) {
        Check(width > 0 && height > 0);
        Check(pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height));
        for (uint32_t p : pixels) {
            Check((p >> 24) == 0 || (p == dib::kUndrawn && format.RunLengthCoded()));
        }
    } else {
        Check(pixels.empty() && width == 0 && height == 0);
    }
}

void PutLe(std::vector<unsigned char>& out, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The kinds of header that the input's first byte picks: size, depth, compression.
struct Kind {
    uint32_t headerSize;
    uint16_t bits;
    uint32_t compression;
};
constexpr Kind kKinds[] = {
    {40, 8, dib::kCompressionRle8},       {40, 4, dib::kCompressionRle4},
    {124, 8, dib::kCompressionRle8},      {40, 16, dib::kCompressionBitFields},
    {40, 32, dib::kCompressionBitFields}, {52, 16, dib::kCompressionBitFields},
    {56, 32, dib::kCompressionBitFields}, {108, 16, dib::kCompressionBitFields},
    {124, 32, dib::kCompressionBitFields},
};

// Input: kind, width, height, colours used, then the masks (bit fields) and the pixel bytes or
// the code. The header's image size is all that follows, so the decoder sees the whole input.
void ConvertMadeBitmap(const uint8_t* data, size_t size) {
    constexpr size_t kParameterBytes = 4;
    if (size < kParameterBytes) return;
    const Kind& kind = kKinds[data[0] % std::size(kKinds)];
    const int32_t width = 1 + data[1] % 64;
    const int32_t height = 1 + data[2] % 32;
    const bool fields = kind.compression == dib::kCompressionBitFields;
    const size_t tableBytes = fields ? 0 : dib::kColourEntryBytes << kind.bits;
    const size_t masksAfter = fields && kind.headerSize == dib::kInfoHeaderSize ? dib::kMaskBytes : 0;
    const uint8_t* input = data + kParameterBytes;
    size_t rest = size - kParameterBytes;

    // Exactly the bytes that each part holds, so that ASan sees any read past them.
    std::vector<unsigned char> info(kind.headerSize + masksAfter + tableBytes, 0);
    PutLe(info, 0, kind.headerSize, 4);
    PutLe(info, 4, static_cast<uint32_t>(width), 4);
    PutLe(info, 8, static_cast<uint32_t>(height), 4);
    PutLe(info, 12, 1, 2);
    PutLe(info, 14, kind.bits, 2);
    PutLe(info, 16, kind.compression, 4);
    PutLe(info, 32, data[3], 4);  // colours used
    for (size_t i = 0; i < tableBytes; ++i) {
        info[kind.headerSize + i] = static_cast<unsigned char>(i * 37);
    }
    if (fields) {  // inside the larger headers, right after the 40-byte one: at byte 40 either way
        const size_t maskBytes = rest < dib::kMaskBytes ? rest : dib::kMaskBytes;
        for (size_t i = 0; i < maskBytes; ++i) info[dib::kMasksAt + i] = input[i];
        input += maskBytes;
        rest -= maskBytes;
    }
    const std::vector<unsigned char> bits(input, input + rest);
    PutLe(info, 20, static_cast<uint32_t>(bits.size()), 4);  // image size
    Convert({info.data(), info.size(), bits.data(), bits.size(), width, height}, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ConvertMadeBitmap(data, size);

    // The raw bytes as a view: the info header right after a file header's room.
    if (size >= dib::kFileHeaderSize) {
        const unsigned char* info = data + dib::kFileHeaderSize;
        const size_t infoBytes = size - dib::kFileHeaderSize;
        const size_t split = infoBytes / 2;
        Convert({info, infoBytes, info + split, infoBytes - split, 0, 0}, false);
    }

    if (!Input().Hold(data, size)) return 0;

    CBaseImage image;
    TouchingContext dc;
    if (image.LoadFile(Input().Path().c_str()) == 1) {
        Check(image.PixelData() != nullptr);
        Convert(image.View(), true);
        Check(image.Paint(dc) == 1);
    } else {
        Check(image.Paint(dc) == 0);
    }
    return 0;
}
