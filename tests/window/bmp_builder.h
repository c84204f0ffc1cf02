// Builds BMP files byte by byte for the logo tests: a 14-byte file header, an info header of any
// size, a colour table and the pixel rows as given, every field settable so that broken files
// can be made as easily as sound ones.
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
    std::vector<uint32_t> table;  // entries as 0x00RRGGBB, written blue, green, red, 0
    std::string rows;             // the pixel rows exactly as stored, padding included
    std::string trailing;         // bytes after the rows, inside the declared size
    // The declared file size; 0 means the real size of what is built.
    uint32_t declaredSize = 0;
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
    PutLe(info, s.rows.size(), 4);
    PutLe(info, 2835, 4);
    PutLe(info, 2835, 4);
    PutLe(info, s.coloursUsed, 4);
    PutLe(info, 0, 4);
    // Larger headers are padded with zeros; smaller ones are cut (for broken files).
    info.resize(s.headerSize < 12 ? 12 : s.headerSize, '\0');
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

}  // namespace testing_support
