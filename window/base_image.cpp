#include "window/base_image.h"

#include <cstring>
#include <new>

#include "platform/file.h"
#include "platform/palette.h"
#include "window/dib_pixels.h"

namespace {

// The logical palette record: version, entry count, then red, green, blue, flags per entry.
constexpr uint16_t kPaletteVersion = 0x300;
constexpr size_t kPaletteHeaderBytes = 4;
constexpr size_t kPaletteEntryBytes = 4;
// The path member holds at most this many characters and a terminating zero.
constexpr size_t kPathBytes = 512;

void PutLe16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

CPalette::~CPalette() {
    if (m_handle != nullptr) platform::DeletePlatformPalette(m_handle);
}

bool CPalette::CreatePalette(const void* logicalPalette) {
    if (m_handle != nullptr) {
        platform::DeletePlatformPalette(m_handle);
        m_handle = nullptr;
    }
    m_handle = platform::CreatePlatformPalette(logicalPalette);
    return m_handle != nullptr;
}

CBaseImage::~CBaseImage() = default;

int CBaseImage::LoadFile(const char* path) {
    // A path that does not fit the member is refused rather than cut: a cut path names
    // another file.
    if (path == nullptr) return 0;
    const size_t length = std::strlen(path);
    if (length >= kPathBytes) return 0;
    std::memcpy(m_path, path, length + 1);

    uint32_t blockSize = 0;
    try {
        platform::File file;  // closed when this scope ends, on every path
        if (!file.OpenRead(m_path, platform::Share::None)) return 0;
        if (file.Read(m_fileHeader, sizeof m_fileHeader) != sizeof m_fileHeader) return 0;
        if (dib::Le16(m_fileHeader) != dib::kFileType) return 0;

        // The declared size is checked against the file before anything is allocated, and the
        // block must at least hold an info header. Bytes after the declared size are not read.
        const uint32_t declared = dib::Le32(m_fileHeader + 2);
        if (declared < dib::kFileHeaderSize + dib::kInfoHeaderSize) return 0;
        if (static_cast<int64_t>(declared) > file.Size()) return 0;
        blockSize = declared - static_cast<uint32_t>(dib::kFileHeaderSize);

        m_block.reset(new (std::nothrow) unsigned char[blockSize]);
        if (!m_block) return 0;
        if (file.Read(m_block.get(), blockSize) != blockSize) return 0;
    } catch (const platform::FileError&) {
        return 0;  // a read or size query failed on the open file
    } catch (const std::bad_alloc&) {
        return 0;  // no memory for the path or the file: the logo is not loaded
    }
    m_blockSize = blockSize;

    // Everything that painting reads must lie inside the block: the info header, the colour
    // table and every pixel row. The pixel rows follow the colour table directly.
    dib::Format format;
    if (!dib::ReadFormat(m_block.get(), m_blockSize, format)) return 0;
    if (!dib::PixelsFit(format, m_blockSize - format.PixelOffset())) return 0;

    m_infoHeader = m_block.get();
    m_colourCount = format.colourCount;
    m_pixelData = m_block.get() + format.PixelOffset();
    if (m_colourCount == 0) return 1;
    if (MakePalette() == 1) return 1;
    m_pixelData = nullptr;  // without its palette record the bitmap counts as not loaded
    return 0;
}

int CBaseImage::MakePalette() {
    m_palette.reset();
    m_paletteRecord.reset();
    if (m_infoHeader == nullptr || m_colourCount <= 0) return 0;

    const auto count = static_cast<size_t>(m_colourCount);
    m_paletteRecord.reset(
        new (std::nothrow) unsigned char[kPaletteHeaderBytes + kPaletteEntryBytes * count]);
    m_palette.reset(new (std::nothrow) CPalette);
    if (!m_paletteRecord || !m_palette) {
        m_paletteRecord.reset();
        m_palette.reset();
        return 0;
    }

    unsigned char* record = m_paletteRecord.get();
    PutLe16(record, kPaletteVersion);
    PutLe16(record + 2, static_cast<uint16_t>(count));
    // LoadFile has made sure the whole table lies inside the block.
    const unsigned char* table = m_infoHeader + dib::Le32(m_infoHeader);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* in = table + dib::kColourEntryBytes * i;
        unsigned char* out = record + kPaletteHeaderBytes + kPaletteEntryBytes * i;
        out[0] = in[2];  // red
        out[1] = in[1];  // green
        out[2] = in[0];  // blue
        out[3] = 0;      // flags
    }
    // Without a platform palette (always so on POSIX) the bitmap is drawn from its colour table.
    m_palette->CreatePalette(record);
    return 1;
}

DibView CBaseImage::View() const {
    DibView view;
    if (m_pixelData == nullptr) return view;
    view.info = m_infoHeader;
    view.infoBytes = m_blockSize;
    view.bits = m_pixelData;
    view.bitsBytes = m_blockSize - static_cast<size_t>(m_pixelData - m_block.get());
    view.width = static_cast<int32_t>(dib::Le32(m_infoHeader + 4));
    view.height = static_cast<int32_t>(dib::Le32(m_infoHeader + 8));
    return view;
}

int CBaseImage::Paint(IDrawingContext& dc) {
    if (m_pixelData == nullptr) return 0;
    void* replaced = nullptr;
    const bool selected = m_palette && m_palette->Handle() != nullptr;
    if (selected) {
        replaced = dc.SelectBackgroundPalette(m_palette->Handle());
        dc.RealizePalette();
    }
    dc.SetStretchModeColorOnColor();
    dc.DrawDib(0, 0, View());
    if (selected && replaced != nullptr) dc.SelectBackgroundPalette(replaced);
    return 1;
}
