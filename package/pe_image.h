// Signed Windows executables. Signing (Authenticode: signtool, osslsigncode) appends a
// certificate table behind everything else in the file and names it in the security entry of
// the PE optional header's data directories; the table is 8-byte aligned, so the signing tool
// first pads the file with up to 7 zero bytes. A package that was appended before signing then
// ends just before that padding instead of at the end of the file.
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

// The file offset of the certificate table, when the file of the given size is a PE file
// (PE32 or PE32+) whose security directory is not empty and ends exactly at the end of the
// file; -1 for anything else (not PE, headers cut short or out of bounds, no security entry, a
// directory that wraps around, lies beyond the file, starts inside the headers or does not
// reach the end). Throws platform::FileError when a read fails on the open file.
int64_t CertificateTableStart(platform::File& file, int64_t size);

}  // namespace package
