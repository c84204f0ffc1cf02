#include "package/pe_image.h"

#include "package/format.h"
#include "platform/file.h"

namespace package {
namespace {

// Reads exactly n bytes at pos; false when they do not all lie inside the file.
bool ReadAt(platform::File& file, int64_t size, int64_t pos, unsigned char* out, int64_t n) {
    if (pos < 0 || n < 0 || pos > size || n > size - pos) return false;
    file.Seek(pos);
    return file.Read(out, static_cast<size_t>(n)) == static_cast<size_t>(n);
}

}  // namespace

CertificateTable FindCertificateTable(platform::File& file, int64_t size) {
    const CertificateTable none;
    unsigned char dos[kDosHeaderSize];
    if (!ReadAt(file, size, 0, dos, sizeof dos)) return none;
    if (dos[0] != 'M' || dos[1] != 'Z') return none;
    const int64_t peOffset = ReadLe32(dos + kPeOffsetField);

    // Signature, COFF header and the optional header up to the end of the security entry of
    // the larger (PE32+) layout; a PE32 header needs less of it.
    constexpr int64_t kOptional = kPeSignatureSize + kCoffHeaderSize;
    constexpr int64_t kSecurityEnd =
        kPe32PlusDirectories + (kSecurityDirectoryIndex + 1) * kDataDirectoryEntrySize;
    unsigned char header[kOptional + kSecurityEnd] = {};
    const int64_t available = size - peOffset;
    if (available < kOptional + 2) return none;  // up to the optional header's magic
    const int64_t wanted = available < static_cast<int64_t>(sizeof header)
                               ? available
                               : static_cast<int64_t>(sizeof header);
    if (!ReadAt(file, size, peOffset, header, wanted)) return none;
    if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return none;
    const int64_t optionalSize = ReadLe16(header + kPeSignatureSize + kCoffOptionalHeaderSizeField);

    const uint16_t magic = ReadLe16(header + kOptional);
    int64_t countField = 0;
    int64_t directories = 0;
    if (magic == kPe32Magic) {
        countField = kPe32DirectoryCountField;
        directories = kPe32Directories;
    } else if (magic == kPe32PlusMagic) {
        countField = kPe32PlusDirectoryCountField;
        directories = kPe32PlusDirectories;
    } else {
        return none;
    }
    const int64_t security = directories + kSecurityDirectoryIndex * kDataDirectoryEntrySize;
    const int64_t headersEnd = kOptional + security + kDataDirectoryEntrySize;
    // The security entry must lie inside the optional header as the COFF header sizes it, and
    // inside the bytes of the file.
    if (optionalSize < security + kDataDirectoryEntrySize || wanted < headersEnd) return none;
    if (ReadLe32(header + kOptional + countField) <= kSecurityDirectoryIndex) return none;

    const int64_t tableOffset = ReadLe32(header + kOptional + security);
    const int64_t tableSize = ReadLe32(header + kOptional + security + 4);
    // 64-bit sums: a size that wraps around in 32 bits does not reach the end.
    if (tableSize == 0 || tableOffset + tableSize != size) return none;
    // The table cannot begin inside the headers it was named in.
    if (tableOffset < peOffset + headersEnd) return {CertificateTable::Kind::Malformed, -1};
    return {CertificateTable::Kind::AtEnd, tableOffset};
}

}  // namespace package
