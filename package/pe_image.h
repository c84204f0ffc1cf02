// Signed Windows executables. Signing (Authenticode: signtool, osslsigncode) appends a
// certificate table behind everything else in the file and names it in the security entry of
// the PE optional header's data directories; the table is 8-byte aligned, so the signing tool
// first pads the file with up to 7 zero bytes. A package that was appended before signing then
// ends just before that padding instead of at the end of the file. Neither the table nor the
// security entry is covered by the signature: bytes inside the table can be anyone's.
//
// Every field is read with explicit bounds: the file is outside input, and a header that lies
// about its offsets is simply not a signed executable.
#pragma once

#include <cstdint>

namespace platform {
class File;
}

namespace package {

// DOS header: "MZ" at 0, the offset of the PE signature at 0x3C.
inline constexpr int64_t kDosHeaderSize = 64;
inline constexpr int64_t kPeOffsetField = 0x3C;
// "PE\0\0", then the 20-byte COFF header; its optional header size field is at 16.
inline constexpr int64_t kPeSignatureSize = 4;
inline constexpr int64_t kCoffHeaderSize = 20;
inline constexpr int64_t kCoffOptionalHeaderSizeField = 16;
// Optional header magic and where its data directory count and entries lie.
inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint16_t kPe32PlusMagic = 0x20B;
inline constexpr int64_t kPe32DirectoryCountField = 92;
inline constexpr int64_t kPe32Directories = 96;
inline constexpr int64_t kPe32PlusDirectoryCountField = 108;
inline constexpr int64_t kPe32PlusDirectories = 112;
// Data directory entries are (offset, size) pairs of 8 bytes; entry 4 is the security
// directory, whose offset is a file offset (not a virtual address like the others).
inline constexpr int64_t kDataDirectoryEntrySize = 8;
inline constexpr uint32_t kSecurityDirectoryIndex = 4;
// The certificate table starts on an 8-byte boundary; signing tools pad with zeros to it.
inline constexpr int64_t kCertificateAlignment = 8;
inline constexpr int64_t kMaxCertificatePadding = kCertificateAlignment - 1;

// What the security directory says about the end of a file of the given size.
struct CertificateTable {
    enum class Kind {
        None,       // no table reaches the end of the file: not a PE file (PE32 or PE32+), its
                    // headers cut short or out of bounds, no security entry or an empty one, or
                    // a table that ends before or beyond the end of the file (64-bit sums: a
                    // size that wraps around in 32 bits does not reach it)
        AtEnd,      // a table that ends exactly at the end of the file: it begins at start
        Malformed,  // a table that ends at the end of the file but begins inside the headers
                    // that name it
    };
    Kind kind = Kind::None;
    int64_t start = -1;  // AtEnd: the table's file offset
};

// Reads the PE headers of the open file. Throws platform::FileError when a read fails.
CertificateTable FindCertificateTable(platform::File& file, int64_t size);

}  // namespace package
