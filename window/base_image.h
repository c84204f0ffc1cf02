// CBaseImage: a Windows bitmap (BMP) file read whole into memory once, painted unscaled at the
// top-left corner of a drawing context. The info header, colour table and pixel rows are
// located inside the one block that holds the file after its 14-byte file header.
#pragma once

#include <cstdint>
#include <memory>

#include "window/drawing.h"

// The framework's palette object: owns one platform palette and deletes it when destroyed.
class CPalette {
public:
    CPalette() = default;
    ~CPalette();
    CPalette(const CPalette&) = delete;
    CPalette& operator=(const CPalette&) = delete;
    // Takes over a platform palette made from the logical palette record; false when the
    // platform cannot make one (the object then holds none).
    bool CreatePalette(const void* logicalPalette);
    void* Handle() const { return m_handle; }

private:
    void* m_handle = nullptr;
};

class CBaseImage {
public:
    CBaseImage() = default;
    virtual ~CBaseImage();
    CBaseImage(const CBaseImage&) = delete;
    CBaseImage& operator=(const CBaseImage&) = delete;

    // Loads the bitmap at path with exactly two reads (the file header, then the rest in one
    // block) and closes the file on every path. 1: loaded and ready to paint. 0: the path is
    // 512 bytes or more, the file is missing or unreadable, its type is not "BM", its declared
    // size is below the headers or above the file, the block cannot hold the info header, the
    // colour table or the pixel rows, or the bitmap is of a kind that cannot be painted.
    int LoadFile(const char* path);
    // Makes the palette record and the palette object from the colour table. 1 when both exist
    // (the platform palette inside may still be missing), 0 otherwise.
    int MakePalette();
    // Draws the bitmap at (0, 0). 0 when nothing is loaded (and nothing is drawn), else 1.
    int Paint(IDrawingContext& dc);

    // What the loader found, for the window and tests.
    int32_t ColourCount() const { return m_colourCount; }
    const unsigned char* InfoHeader() const { return m_infoHeader; }
    const unsigned char* PixelData() const { return m_pixelData; }
    const unsigned char* Block() const { return m_block.get(); }
    const unsigned char* PaletteRecord() const { return m_paletteRecord.get(); }
    const CPalette* Palette() const { return m_palette.get(); }
    DibView View() const;

private:
    unsigned char m_fileHeader[14] = {};
    const unsigned char* m_infoHeader = nullptr;
    const unsigned char* m_pixelData = nullptr;  // null: no bitmap loaded
    std::unique_ptr<unsigned char[]> m_block;
    int32_t m_colourCount = 0;
    std::unique_ptr<unsigned char[]> m_paletteRecord;
    std::unique_ptr<CPalette> m_palette;
    char m_path[512] = {};
    uint32_t m_blockSize = 0;  // bytes in m_block: what bounds every access into it
};
