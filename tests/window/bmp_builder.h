// Builds BMP files byte by byte for the logo tests: a 14-byte file header, an info header of any
// size, bit-field masks, a colour table and the pixel rows (or run-length code) as given, every
// field settable so that broken files can be made as easily as sound ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct BmpSpec {
    std::string type = "BM";
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // Red, green, blue (and alpha) masks: inside a header of 52 bytes or more (at byte 40), after
    // a 40-byte one. Empty: none written.
    std::vector<uint32_t> masks;
    std::vector<uint32_t> table;  // entries as 0x00RRGGBB, written blue, green, red, 0
    std::string rows;             // the pixel rows exactly as stored, padding included
    std::string trailing;         // bytes after the rows, inside the declared size
    // The declared file size; 0 means the real size of what is built.
    uint32_t declaredSize = 0;
    // The image size field; -1 means the size of rows.
    int64_t imageSize = -1;
};

inline void PutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string BuildBmp(const BmpSpec& s) {
    std::string info;
    PutLe(info, s.headerSize, 4);
    PutLe(info, static_cast<uint32_t>(s.width), 4);
    PutLe(info, static_cast<uint32_t>(s.height), 4);
    PutLe(info, s.planes, 2);
    PutLe(info, s.bitsPerPixel, 2);
    PutLe(info, s.compression, 4);
    PutLe(info, s.imageSize < 0 ? s.rows.size() : static_cast<uint64_t>(s.imageSize), 4);
    PutLe(info, 2835, 4);
    PutLe(info, 2835, 4);
    PutLe(info, s.coloursUsed, 4);
    PutLe(info, 0, 4);
    // Larger headers are padded with zeros; smaller ones are cut (for broken files).
    info.resize(s.headerSize < 12 ? 12 : s.headerSize, '\0');
    if (s.headerSize <= 40) {
        for (uint32_t mask : s.masks) PutLe(info, mask, 4);
    } else {
        for (size_t i = 0; i < s.masks.size() && 40 + 4 * i + 4 <= info.size(); ++i) {
            for (size_t b = 0; b < 4; ++b) {
                info[40 + 4 * i + b] = static_cast<char>((s.masks[i] >> (8 * b)) & 0xFF);
            }
        }
    }
    for (uint32_t rgb : s.table) {
        info.push_back(static_cast<char>(rgb & 0xFF));
        info.push_back(static_cast<char>((rgb >> 8) & 0xFF));
        info.push_back(static_cast<char>((rgb >> 16) & 0xFF));
        info.push_back('\0');
    }
    const std::string body = info + s.rows + s.trailing;
    const uint64_t size = 14 + body.size();
    std::string file = s.type.substr(0, 2);
    PutLe(file, s.declaredSize != 0 ? s.declaredSize : size, 4);
    PutLe(file, 0, 4);
    PutLe(file, 14 + info.size(), 4);
    return file + body;
}

// Stored bytes of one row, padded with zeros to a multiple of 4.
inline std::string Row(std::string bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back('\0');
    return bytes;
}

// Run-length code, one command at a time (RLE8 and RLE4 share them).
namespace rle {
inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}
// count pixels of one byte (RLE4: its two halves in turn).
inline std::string Run(int count, int value) { return Bytes({count, value}); }
// The bytes as they stand: count pixels (RLE4: two per byte), padded to two bytes.
inline std::string Absolute(int count, std::initializer_list<int> bytes) {
    std::string out = Bytes({0, count});
    out += Bytes(bytes);
    if (bytes.size() % 2 != 0) out.push_back('\0');
    return out;
}
inline std::string EndOfLine() { return Bytes({0, 0}); }
inline std::string EndOfBitmap() { return Bytes({0, 1}); }
inline std::string Delta(int right, int up) { return Bytes({0, 2, right, up}); }
}  // namespace rle

}  // namespace testing_support
