// Small PE and ELF libraries made by hand, byte by byte, for tests of what reads their headers:
// each is sound as it stands, and its fields lie at named offsets, so that a test can make it
// lie about one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hand_made {

// Writes a little-endian value of width bytes at offset.
inline void Put(std::string& bytes, size_t offset, uint64_t value, int width) {
    if (bytes.size() < offset + static_cast<size_t>(width)) bytes.resize(offset + width, '\0');
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 64-bit little-endian ELF shared object for x86-64 with three section headers (none, the
// dynamic symbol table, its names) and two exported functions, open_dev and open_file.
namespace elf {
constexpr size_t kSectionTableField = 40, kSectionCountField = 60;
constexpr size_t kDynsymHeader = 64 + 64, kDynstrHeader = 64 + 128;      // section headers 1, 2
constexpr size_t kOffset = 24, kSize = 32, kLink = 40, kEntrySize = 56;  // in a section header
constexpr size_t kDynsym = 256, kDynstr = kDynsym + 3 * 24;
inline std::string Library() {
    std::string b = std::string(
        "\x7F"
        "ELF\x02\x01\x01",
        7);
    Put(b, 16, 3, 2);   // shared object
    Put(b, 18, 62, 2);  // x86-64
    Put(b, 20, 1, 4);
    Put(b, kSectionTableField, 64, 8);
    Put(b, 52, 64, 2);
    Put(b, 58, 64, 2);
    Put(b, kSectionCountField, 3, 2);
    Put(b, kDynsymHeader + 4, 11, 4);  // SHT_DYNSYM
    Put(b, kDynsymHeader + kOffset, kDynsym, 8);
    Put(b, kDynsymHeader + kSize, 3 * 24, 8);
    Put(b, kDynsymHeader + kLink, 2, 4);
    Put(b, kDynsymHeader + kEntrySize, 24, 8);
    const std::string names("\0open_dev\0open_file\0", 20);
    Put(b, kDynstrHeader + 4, 3, 4);  // SHT_STRTAB
    Put(b, kDynstrHeader + kOffset, kDynstr, 8);
    Put(b, kDynstrHeader + kSize, names.size(), 8);
    for (size_t i = 1; i <= 2; ++i) {
        const size_t sym = kDynsym + 24 * i;
        Put(b, sym, i == 1 ? 1 : 10, 4);  // name
        Put(b, sym + 4, 0x12, 1);         // global function
        Put(b, sym + 6, 1, 2);            // defined in section 1
    }
    b.resize(kDynstr);
    return b + names;
}
}  // namespace elf

// A PE32 DLL for i386 with one section that holds the export directory and two names,
// open_dev and open_file.
namespace pe {
constexpr size_t kNewHeaderField = 0x3C, kSectionCount = 0x46, kOptionalSize = 0x54;
constexpr size_t kDirectoryCount = 0xB4, kExportRva = 0xB8;
constexpr size_t kNameCount = 0x200 + 24, kNameTable = 0x200 + 32, kFirstNameRva = 0x228;
inline std::string Library() {
    std::string b = "MZ";
    Put(b, kNewHeaderField, 0x40, 4);
    Put(b, 0x40, 0x00004550, 4);  // "PE\0\0"
    Put(b, 0x44, 0x14C, 2);       // i386
    Put(b, kSectionCount, 1, 2);
    Put(b, kOptionalSize, 224, 2);
    Put(b, 0x56, 0x2102, 2);  // DLL, 32-bit, executable
    Put(b, 0x58, 0x10B, 2);   // PE32
    Put(b, kDirectoryCount, 16, 4);
    Put(b, kExportRva, 0x1000, 4);
    Put(b, kExportRva + 4, 0x100, 4);
    const size_t section = 0x58 + 224;
    Put(b, section, 0x61746164652E, 6);  // ".edata"
    Put(b, section + 8, 0x200, 4);       // virtual size
    Put(b, section + 12, 0x1000, 4);     // virtual address
    Put(b, section + 16, 0x200, 4);      // raw size
    Put(b, section + 20, 0x200, 4);      // raw offset
    Put(b, kNameCount, 2, 4);
    Put(b, kNameTable, 0x1028, 4);
    Put(b, kFirstNameRva, 0x1030, 4);
    Put(b, kFirstNameRva + 4, 0x1039, 4);
    b.resize(0x230);
    b += std::string("open_dev\0open_file\0", 19);
    b.resize(0x400, '\0');
    return b;
}
}  // namespace pe

}  // namespace hand_made
