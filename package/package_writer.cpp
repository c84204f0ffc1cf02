/*
 * Writes a package as one run of bytes: a stub, a zlib stream for each entry, then the directory
 * that locates them. PackageWriter hands its output to a sink and counts it in m_position, from
 * which each entry's stream offset and compressed size are taken. The calls must come in file
 * order, stub first, entries next and Finish last, because nothing written is revisited. The
 * BuildPackageBytes functions run that sequence into a string. The rest makes a tiny PE image,
 * gives it a certificate table and enlarges that table in place, with the file offsets and lengths
 * kept in step.
 */
#include "package/package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "package/pe_image.h"
#include "platform/file.h"

namespace package {
namespace {

constexpr size_t kBlockSize = 65536;
// Stream offsets are signed 32-bit: every stream must begin below this.
constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

// Ties deflateEnd to scope, so a source or sink that throws in DeflateStream does not leak zlib's
// state. Copying is ruled out because two copies would end the same stream.
class DeflateState {
public:
    DeflateState() {
        // zlib reads the allocator fields here, so the stream must already be zeroed. Its member
        // initializer has run by now, although it is declared last.
        if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
            throw WriteError("zlib cannot start a stream");
        }
    }
    ~DeflateState() { deflateEnd(&stream); }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
    z_stream stream{};
};

// The read position sits behind a shared_ptr so that copies of the source advance together. The
// bytes themselves are not copied and must outlive the source. Once they are used up, copy returns
// 0, which DeflateStream takes as the end.
ByteSource SourceOf(std::string_view content) {
    auto taken = std::make_shared<size_t>(0);
    return [content, taken](char* buffer, size_t n) {
        size_t k = content.copy(buffer, n, *taken);
        *taken += k;
        return k;
    };
}

}  // namespace

// The name goes before its own length because records are parsed from their end. A single entry
// "Language.ini" gives 16 + 12 bytes of record and 18 of tail, 46 in all.
std::string EncodeDirectory(const std::vector<PackageEntry>& entries) {
    std::string out;
    for (const PackageEntry& entry : entries) {
        AppendLe32(out, static_cast<uint32_t>(entry.streamOffset));
        AppendLe32(out, entry.uncompressedSize);
        AppendLe32(out, entry.compressedSize);
        out += entry.name;
        AppendLe32(out, static_cast<uint32_t>(entry.name.size()));
    }
    AppendLe32(out, static_cast<uint32_t>(entries.size()));
    out += kPackageVersion;
    out += kPackageMagic;
    return out;
}

// Pulls blocks until the source returns 0, so a source must not return 0 before its real end. A
// short block is fine. Empty content still yields a complete zlib stream, since the first pass
// then goes straight to Z_FINISH.
uint64_t DeflateStream(const ByteSource& source, const ByteSink& sink) {
    DeflateState state;
    z_stream& zs = state.stream;
    auto in = std::make_unique<char[]>(kBlockSize);
    auto out = std::make_unique<unsigned char[]>(kBlockSize);
    for (;;) {
        const size_t n = source(in.get(), kBlockSize);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(in.get());
        zs.avail_in = static_cast<uInt>(n);
        int ret = Z_OK;
        // A full output buffer means deflate may hold more, so it is called again with the input
        // it has left. Room left over means the whole input block was consumed, and only then may
        // the buffer be refilled.
        do {
            zs.next_out = out.get();
            zs.avail_out = static_cast<uInt>(kBlockSize);
            ret = deflate(&zs, flush);
            // Z_BUF_ERROR is let through: it only says that a repeated call had nothing to do, as
            // can happen when the previous output filled the buffer exactly.
            if (ret == Z_STREAM_ERROR) throw WriteError("zlib failed while compressing");
            const size_t produced = kBlockSize - zs.avail_out;
            if (produced > 0) sink(out.get(), produced);
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) {
            if (ret != Z_STREAM_END) throw WriteError("zlib did not end the stream");
            return zs.total_in;
        }
    }
}

std::string CompressStream(std::string_view content) {
    std::string out;
    DeflateStream(SourceOf(content), [&out](const unsigned char* data, size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
    });
    return out;
}

// The sink keeps a reference, so the file must stay alive as long as any writer uses the sink.
ByteSink PackageWriter::SinkTo(platform::File& file) {
    return [&file](const unsigned char* data, size_t n) { file.Write(data, n); };
}

// Stub, streams and directory all pass through here, which keeps m_position equal to the bytes
// handed on. It moves only after the sink returns, so a throwing sink leaves it unchanged.
void PackageWriter::Write(const void* data, size_t n) {
    m_out(static_cast<const unsigned char*>(data), n);
    m_position += static_cast<int64_t>(n);
}

void PackageWriter::AddStub(std::string_view bytes) {
    Write(bytes.data(), bytes.size());
}

void PackageWriter::AddStubFromFile(platform::File& stub) {
    auto block = std::make_unique<char[]>(kBlockSize);
    for (;;) {
        const size_t n = stub.Read(block.get(), kBlockSize);
        if (n == 0) break;
        Write(block.get(), n);
    }
}

void PackageWriter::AddEntryFromSource(const std::string& name, const ByteSource& source) {
    // Only the start of a stream is limited: one may begin at 2147483647 and run past it, while a
    // start at 2147483648 would not fit the signed offset.
    if (m_position > kMaxOffset) throw WriteError("the package would reach 2 GiB");
    PackageEntry entry;
    entry.name = name;
    entry.streamOffset = static_cast<int32_t>(m_position);
    const int64_t start = m_position;
    const uint64_t taken =
        DeflateStream(source, [this](const unsigned char* data, size_t n) { Write(data, n); });
    // The size is known only after the stream has gone to the sink. When this throws, those bytes
    // are already out but no record is added, so the output has to be discarded.
    if (taken > std::numeric_limits<uint32_t>::max()) {
        throw WriteError("the content of '" + name + "' is 4 GiB or more");
    }
    entry.uncompressedSize = static_cast<uint32_t>(taken);
    entry.compressedSize = static_cast<uint32_t>(m_position - start);
    m_entries.push_back(std::move(entry));
}

void PackageWriter::AddEntry(const std::string& name, std::string_view content) {
    AddEntryFromSource(name, SourceOf(content));
}

void PackageWriter::AddEntryFromFile(const std::string& name, platform::File& in) {
    AddEntryFromSource(name, [&in](char* buffer, size_t n) { return in.Read(buffer, n); });
}

// Nothing may be written after this, because the reader looks for the magic in the last 10 bytes.
void PackageWriter::Finish() {
    const std::string directory = EncodeDirectory(m_entries);
    Write(directory.data(), directory.size());
}

std::string BuildPackageBytes(std::string_view stub, const std::vector<NamedContent>& entries) {
    std::string out;
    PackageWriter writer([&out](const unsigned char* data, size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
    });
    writer.AddStub(stub);
    for (const auto& [name, content] : entries) writer.AddEntry(name, content);
    writer.Finish();
    return out;
}

std::string BuildPackageBytes(std::string_view stub, const std::vector<NamedContent>& entries,
                              const std::function<void(std::vector<PackageEntry>&)>& alter) {
    std::string out;
    PackageWriter writer([&out](const unsigned char* data, size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
    });
    writer.AddStub(stub);
    for (const auto& [name, content] : entries) writer.AddEntry(name, content);
    // Finish is not called here: a copy of the records is altered and encoded in its place. The
    // streams stay as written, so the directory can be made to disagree with them.
    std::vector<PackageEntry> records = writer.Entries();
    alter(records);
    return out + EncodeDirectory(records);
}

bool WriteRawFile(const std::string& path, std::string_view bytes) {
    platform::File file;
    if (!file.CreateWrite(path)) return false;
    file.Write(bytes.data(), bytes.size());
    return true;
}

bool WritePackageFile(const std::string& path, std::string_view stub,
                      const std::vector<NamedContent>& entries) {
    return WriteRawFile(path, BuildPackageBytes(stub, entries));
}

namespace {

void PutLe16(std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

// Overwrites four bytes in place, where AppendLe32 would extend the string. The caller must make
// sure that at + 4 lies within it.
void PutLe32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Layout of MinimalPeImage: headers in the first 512 bytes, the section in the next 512.
constexpr size_t kMinimalPeOffset = kDosHeaderSize;
constexpr size_t kMinimalFileAlignment = 0x200;
constexpr uint32_t kMinimalSectionAlignment = 0x1000;
constexpr uint32_t kDataDirectoryCount = 16;

// Where the optional header and its security entry lie in a PE file; 0 when it holds none.
size_t SecurityEntryOf(const std::string& pe) {
    // 0 can stand for "none" because a real entry always lies behind the signature, the COFF
    // header and part of the optional header.
    if (pe.size() < kDosHeaderSize || pe[0] != 'M' || pe[1] != 'Z') return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pe.data());
    const size_t peOffset = ReadLe32(bytes + kPeOffsetField);
    const size_t optional = peOffset + kPeSignatureSize + kCoffHeaderSize;
    if (optional + 2 > pe.size()) return 0;
    const int magic = bytes[optional] | bytes[optional + 1] << 8;
    // The directories start at 96 in a PE32 optional header and at 112 in PE32+, where several
    // fields are wider. With the optional header at 88, as in MinimalPeImage, the security entry
    // is at 88 + 112 + 4 * 8 = 232 for PE32+ and at 216 for PE32.
    const int64_t directories = magic == kPe32PlusMagic ? kPe32PlusDirectories : kPe32Directories;
    const size_t entry = optional + static_cast<size_t>(directories) +
                         kSecurityDirectoryIndex * kDataDirectoryEntrySize;
    return entry + kDataDirectoryEntrySize <= pe.size() ? entry : 0;
}

}  // namespace

std::string MinimalPeImage(bool pe32Plus) {
    // Fields not set below stay zero, the security directory among them, so the image counts as
    // unsigned until AppendCertificateTable fills that entry.
    std::string pe(2 * kMinimalFileAlignment, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    PutLe32(pe, kPeOffsetField, kMinimalPeOffset);
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    pe.replace(kMinimalPeOffset, 4, std::string("PE\0\0", 4));

    const size_t coff = kMinimalPeOffset + kPeSignatureSize;
    const int64_t directories = pe32Plus ? kPe32PlusDirectories : kPe32Directories;
    const auto optionalSize =
        static_cast<uint16_t>(directories + kDataDirectoryCount * kDataDirectoryEntrySize);
    PutLe16(pe, coff, pe32Plus ? 0x8664 : 0x14C);  // machine: x86-64 or i386
    PutLe16(pe, coff + 2, 1);                      // one section
    PutLe16(pe, coff + kCoffOptionalHeaderSizeField, optionalSize);
    PutLe16(pe, coff + 18, pe32Plus ? 0x0022 : 0x0102);  // executable (large-address / 32-bit)

    const size_t opt = coff + kCoffHeaderSize;
    PutLe16(pe, opt, pe32Plus ? kPe32PlusMagic : kPe32Magic);
    PutLe32(pe, opt + 4, kMinimalFileAlignment);       // size of code
    PutLe32(pe, opt + 16, kMinimalSectionAlignment);   // entry point
    PutLe32(pe, opt + 20, kMinimalSectionAlignment);   // base of code
    // PE32 has a base-of-data field at 24 and a 4-byte image base at 28. PE32+ uses all eight
    // bytes for the image base. From 32 to 71 the two layouts agree again.
    if (pe32Plus) {
        PutLe32(pe, opt + 24, 0x40000000);  // image base (low half)
        PutLe32(pe, opt + 28, 0x1);         // image base (high half): 0x140000000
    } else {
        PutLe32(pe, opt + 28, 0x400000);  // image base
    }
    PutLe32(pe, opt + 32, kMinimalSectionAlignment);
    PutLe32(pe, opt + 36, kMinimalFileAlignment);
    PutLe16(pe, opt + 40, 4);  // operating system version 4.0
    PutLe16(pe, opt + 48, 4);  // subsystem version 4.0
    PutLe32(pe, opt + 56, 2 * kMinimalSectionAlignment);          // size of image
    PutLe32(pe, opt + 60, kMinimalFileAlignment);                 // size of headers
    PutLe16(pe, opt + 68, 3);                                     // console subsystem
    const size_t sizes = opt + 72;  // stack and heap reserve and commit
    const size_t sizeField = pe32Plus ? 8 : 4;
    const uint32_t reserveCommit[] = {0x100000, 0x1000, 0x100000, 0x1000};
    // In PE32+ these fields are 8 bytes wide. Only the low halves are written, and the high ones
    // stay zero from the fill.
    for (size_t i = 0; i < 4; ++i) PutLe32(pe, sizes + i * sizeField, reserveCommit[i]);
    PutLe32(pe, opt + static_cast<size_t>(pe32Plus ? kPe32PlusDirectoryCountField
                                                   : kPe32DirectoryCountField),
            kDataDirectoryCount);

    // The section table must follow the optional header directly. For PE32+ it starts at 88 + 240
    // = 328, and its one 40-byte header ends at 368, within the 512 bytes of headers.
    const size_t section = opt + optionalSize;
    pe.replace(section, 5, ".text");
    PutLe32(pe, section + 8, 1);                          // virtual size
    PutLe32(pe, section + 12, kMinimalSectionAlignment);  // virtual address
    PutLe32(pe, section + 16, kMinimalFileAlignment);     // size of raw data
    PutLe32(pe, section + 20, kMinimalFileAlignment);     // pointer to raw data
    PutLe32(pe, section + 36, 0x60000020);                // code, execute, read
    // File offset 0x200 is mapped to virtual address 0x1000, the entry point, so the program
    // returns at once.
    pe[kMinimalFileAlignment] = static_cast<char>(0xC3);  // ret
    return pe;
}

std::string AppendCertificateTable(std::string pe, std::string_view certificateTable) {
    const size_t entry = SecurityEntryOf(pe);
    if (entry == 0) throw WriteError("not a PE file");
    constexpr auto kAlignment = static_cast<size_t>(kCertificateAlignment);
    // The outer remainder makes the padding 0 for a size that is already aligned. With an
    // alignment of 8, 1021 bytes get 3 zeros and 1024 get none.
    pe.append((kAlignment - pe.size() % kAlignment) % kAlignment, '\0');
    // The security directory holds a file offset, not a virtual address. It must be taken after
    // the padding and before the table is appended, when the size is exactly where the table
    // begins.
    PutLe32(pe, entry, static_cast<uint32_t>(pe.size()));
    PutLe32(pe, entry + 4, static_cast<uint32_t>(certificateTable.size()));
    pe += certificateTable;
    return pe;
}

namespace {

// The certificate table that ends pe: its offset, and where its size lies in the security
// entry. Throws WriteError when there is none.
std::pair<size_t, size_t> TableAtEnd(const std::string& pe) {
    const size_t entry = SecurityEntryOf(pe);
    if (entry == 0) throw WriteError("not a PE file");
    const auto* bytes = reinterpret_cast<const unsigned char*>(pe.data());
    const uint64_t offset = ReadLe32(bytes + entry);
    const uint64_t size = ReadLe32(bytes + entry + 4);
    // A certificate starts with an 8-byte header, whose length field GrowCertificateTable
    // rewrites. The sum is made in 64 bits so that two large 32-bit values cannot wrap round to
    // the file size.
    if (size < 8 || offset + size != pe.size()) throw WriteError("no certificate table ends it");
    return {static_cast<size_t>(offset), entry};
}

}  // namespace

// Tells where n bytes must start so that the grown table's length is a multiple of the alignment.
// For a 64-byte table at 1024 and n = 5, 69 needs 3 zeros, so the bytes start at 1088 + 3 = 1091
// and the table becomes 72 long.
size_t GrownTableOffset(const std::string& pe, size_t n) {
    const size_t table = TableAtEnd(pe).first;
    constexpr auto kAlignment = static_cast<size_t>(kCertificateAlignment);
    return pe.size() + (kAlignment - (pe.size() - table + n) % kAlignment) % kAlignment;
}

std::string GrowCertificateTable(std::string pe, std::string_view bytes) {
    const auto [table, entry] = TableAtEnd(pe);
    // The zeros go in front of the new bytes, not behind, so that the new bytes end the file. A
    // package appended this way keeps its magic last.
    pe.resize(GrownTableOffset(pe, bytes.size()), '\0');
    pe += bytes;
    const auto length = static_cast<uint32_t>(pe.size() - table);
    // The length stands both in the certificate's own header and in the security entry, and the
    // two must change together. Both positions are still valid, as the file only grew at its end.
    PutLe32(pe, table, length);
    PutLe32(pe, entry + 4, length);
    return pe;
}

std::string SubstitutePackage(const std::string& signedPe,
                              const std::vector<NamedContent>& entries) {
    // The package's length decides the padding and so its start, hence a first build just to
    // measure it. Offsets take four bytes whatever their value, so the second build is equally
    // long.
    const size_t at = GrownTableOffset(signedPe, BuildPackageBytes("", entries).size());
    // Building behind a stub of at zero bytes makes the stream offsets count from the start of the
    // final file. The zeros are then cut off, and GrowCertificateTable, given the same length,
    // puts the package at exactly that offset.
    return GrowCertificateTable(signedPe, BuildPackageBytes(std::string(at, '\0'), entries).substr(at));
}

}  // namespace package
