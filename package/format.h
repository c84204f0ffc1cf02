// The update package appended to the updater's executable: zlib streams back to back, then the
// directory, which is read from the end of the file:
//   record 0 ... record n-1 | entry count (4) | "0.90" (4) | "!TORV_SFX!" (10)
// Each record is: stream offset (4) | uncompressed size (4) | compressed size (4) | name (L) | L (4)
// so a record can only be parsed from its end. All integers are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace package {

inline constexpr std::string_view kPackageMagic = "!TORV_SFX!";  // the last 10 bytes of the file
inline constexpr std::string_view kPackageVersion = "0.90";      // the 4 bytes before the magic
inline constexpr int32_t kMaxEntries = 256;                      // size of the entry table
inline constexpr uint32_t kMaxNameLength = 1000;                 // longest name in a record
// Magic, version text and entry count: the fixed tail behind the records.
inline constexpr int64_t kDirectoryTail = 18;
// A record without its name: offset, two sizes, name length.
inline constexpr int64_t kRecordFixedBytes = 16;

// Fixed entry names that the updater looks up in the temp folder.
inline constexpr std::string_view kLibraryName = "KavoUSB.dll";
inline constexpr std::string_view kLanguageName = "Language.ini";

// Result codes of the package reader and extractor.
enum : int {
    kResultNotReadable = 1000,   // the package file cannot be opened to read its directory
    kResultNoPackage = 1001,     // no magic or version text, or a directory the reader refuses
    kResultSuccess = 1002,
    kResultDamaged = 1003,       // an entry's stream is damaged (bad data, check value, cut
                                 // short)
    kResultEmpty = 1004,         // the entry count is 0
    kResultCannotCreate = 1005,  // an entry's file cannot be created, or is not written: its
                                 // name is unsafe or an earlier entry's, the recorded sizes
                                 // exceed the free space, or it inflates past its recorded
                                 // size to where the disk would fall below the reserve
    kResultNotReadableForUnpack = 1006,  // the package file cannot be opened for unpacking
};

// Codes passed to the progress callback.
enum : int {
    kProgressBeforeEntry = 1000,  // data: the entry's record (const PackageEntry*)
    kProgressAfterEntry = 1001,   // data: the same record, after it unpacked with 1002
    kProgressInflate = 1002,      // data: int* holding PercentOfEntry()
};

// One record of the package directory.
struct PackageEntry {
    std::string name;
    uint32_t uncompressedSize = 0;
    uint32_t compressedSize = 0;
    int32_t streamOffset = 0;
};

// The name under which Windows writes a file that is asked for by this name: without the dots
// and blanks that end it ("FW.hdr." gives "FW.hdr", " Version 2.0." gives " Version 2.0").
// Both builds write every entry under this name, so a package unpacks to the same files on
// each, and read it back by this name.
std::string WrittenFileName(std::string_view name);

// True when the name can be used as a file name inside the target folder on every system the
// package may be unpacked on (a package is built on one and run on another). Not safe:
// - empty once its trailing dots and blanks are dropped (".", "..", "..."), or holding '/',
//   '\\' or ':': the name could reach outside the folder;
// - a name that Windows opens as a device in any folder: "CON", "PRN", "AUX", "NUL",
//   "COM1" ... "COM9", "LPT1" ... "LPT9", "COM" and "LPT" with a superscript digit 1, 2 or 3
//   (Windows-1252 bytes B9, B2, B3), "CONIN$", "CONOUT$", in any letter case, also with an
//   extension or blanks before it ("nul.txt", "Com1 .log").
bool IsSafeEntryName(std::string_view name);

// True when two entry names name the same file on Windows' file systems, which compare names
// without regard to the case of ASCII letters (bytes above 127 are compared as they are), once
// the dots and blanks that end them are dropped ("FW.hdr" and "fw.HDR." are one file).
bool SameEntryName(std::string_view a, std::string_view b);

// Little-endian integers, assembled byte by byte.
inline uint16_t ReadLe16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void AppendLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace package
