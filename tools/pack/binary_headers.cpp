/*
 * Turns the raw bytes of a file into a BinaryHeaders record and words such a record for messages.
 * ReadBinaryHeaders picks a parser by the leading signature, and ReadPe or ReadElf then fills the
 * record field by field through one shared CheckedBytes reader. That reader remembers an overrun,
 * so the parsers read a group of fields first and test the group once before using it. Counts,
 * sizes and offsets taken from the file are checked against the view before a loop relies on them.
 * When a parser gives up it puts a reason in unreadable and returns, leaving in place what it has
 * already filled in.
 */
#include "tools/pack/binary_headers.h"

#include <algorithm>
#include <cstdio>

#include "package/pe_image.h"

namespace pack {
namespace {

// A view of the file's bytes whose reads are checked: a read that does not lie wholly inside
// the view gives 0 and marks the view as overrun, so a parser can read a whole header and look
// once afterwards.
class CheckedBytes {
public:
    explicit CheckedBytes(std::string_view bytes) : m_bytes(bytes) {}
    // The order applies to later reads only. Little-endian is the default, which PE files rely on
    // because ReadPe does not set it.
    void SetBigEndian(bool big) { m_big = big; }

    // Compares by subtraction because offset + length could wrap for values taken from a file. In
    // a view of 100 bytes, offset 90 with length 11 fails since only 10 are left, while offset 100
    // with length 0 passes.
    bool Inside(uint64_t offset, uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    // The overrun mark is not cleared by a later good read, so one test covers all reads before
    // it. The 0 given for a failed read looks like a real 0, so callers must test Overrun() before
    // they trust a value.
    uint64_t Read(uint64_t offset, unsigned width) {
        if (!Inside(offset, width)) {
            m_overrun = true;
            return 0;
        }
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(m_bytes[static_cast<size_t>(offset) + i]);
            // For the bytes 12 34 (hex) and width 2, little-endian shifts by 0 and 8 and gives
            // 0x3412; big-endian shifts by 8 and 0 and gives 0x1234.
            const unsigned shift = 8 * (m_big ? width - 1 - i : i);
            value |= static_cast<uint64_t>(byte) << shift;
        }
        return value;
    }
    uint16_t U16(uint64_t offset) { return static_cast<uint16_t>(Read(offset, 2)); }
    uint32_t U32(uint64_t offset) { return static_cast<uint32_t>(Read(offset, 4)); }
    uint64_t U64(uint64_t offset) { return Read(offset, 8); }
    // A 32-bit or 64-bit field, by the file's class.
    uint64_t Word(uint64_t offset, bool wide) { return wide ? U64(offset) : U32(offset); }
    uint8_t U8(uint64_t offset) { return static_cast<uint8_t>(Read(offset, 1)); }

    // The zero-terminated name at offset, at most kMaxName bytes; false when it does not end
    // inside the file within that length.
    bool Name(uint64_t offset, std::string& name) const {
        // substr throws when its start lies beyond the end, so the offset is tested first. An
        // offset exactly at the end passes here and fails below, as there is no terminator to
        // find.
        if (!Inside(offset, 0)) return false;
        // The extra byte leaves room for the terminator, so a name of exactly 4096 bytes is still
        // accepted. A failure here is told only by the return value; it does not set the overrun
        // mark.
        const std::string_view rest = m_bytes.substr(static_cast<size_t>(offset), kMaxName + 1);
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) return false;
        name.assign(rest.substr(0, end));
        return true;
    }
    bool Overrun() const { return m_overrun; }
    uint64_t Size() const { return m_bytes.size(); }

private:
    // Longer symbol names exist (C++), but none that the checks look for comes near this.
    static constexpr size_t kMaxName = 4096;
    std::string_view m_bytes;
    bool m_big = false;
    bool m_overrun = false;
};

// --- PE -----------------------------------------------------------------------------------

// The PE layout constants that the package reader uses too live in package/pe_image.h.
using package::kPe32Magic;
using package::kPe32PlusMagic;
constexpr uint16_t kPeCharacteristicDll = 0x2000;
constexpr uint64_t kSectionHeaderBytes = 40;
constexpr uint64_t kExportDirectoryBytes = 40;

struct PeSection {
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// The file offset of a relative virtual address, through the section table; false when no
// section holds it in its raw data.
bool RvaToOffset(const std::vector<PeSection>& sections, uint32_t rva, uint64_t& offset) {
    // The first section that holds the address wins. With virtualAddress 0x1000, rawSize 0x200 and
    // rawOffset 0x400, address 0x1010 gives offset 0x410. Address 0x1200 gives false even if
    // virtualSize is larger, because those bytes exist only in memory. The result may still lie
    // beyond the file's end, so callers check it against the view.
    for (const auto& s : sections) {
        const uint64_t start = s.virtualAddress;
        const uint64_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= start && rva - start < span && rva - start < s.rawSize) {
            // Widened to 64 bits before adding, since two 32-bit values from the file could wrap.
            offset = static_cast<uint64_t>(s.rawOffset) + (rva - start);
            return true;
        }
    }
    return false;
}

// Walks from the signature to the COFF header, the optional header, the section table and the
// export names. Each stage needs positions found by the one before, so the order is fixed.
void ReadPe(CheckedBytes& in, BinaryHeaders& h, ReadDepth depth) {
    const uint64_t pe = in.U32(package::kPeOffsetField);
    if (in.Overrun() || !in.Inside(pe, 4) || in.U32(pe) != 0x00004550) {  // "PE\0\0"
        h.format = BinaryFormat::Unknown;  // an "MZ" file of another kind (DOS, NE, ...)
        return;
    }
    h.format = BinaryFormat::Pe;
    const uint64_t coff = pe + package::kPeSignatureSize;
    h.machine = in.U16(coff);
    const uint16_t sectionCount = in.U16(coff + 2);
    const uint16_t optionalSize = in.U16(coff + package::kCoffOptionalHeaderSizeField);
    h.dll = (in.U16(coff + 18) & kPeCharacteristicDll) != 0;
    const uint64_t optional = coff + package::kCoffHeaderSize;
    const uint16_t magic = in.U16(optional);
    // One test covers every read since the signature; until it passes, the magic may be the 0 of a
    // failed read.
    if (in.Overrun()) {
        h.unreadable = "the file ends inside its COFF header";
        return;
    }
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        h.unreadable = "its optional header is of no known kind";
        return;
    }
    h.pe32 = magic == kPe32Magic;
    // A Kind read ends before the directories and sections, so the first bytes of a file are
    // enough for it.
    if (depth == ReadDepth::Kind) return;
    // The number of data directories and the directories themselves sit further out in the
    // 64-bit header.
    const uint64_t countField = optional + (h.pe32 ? package::kPe32DirectoryCountField
                                                   : package::kPe32PlusDirectoryCountField);
    const uint64_t directories =
        optional + (h.pe32 ? package::kPe32Directories : package::kPe32PlusDirectories);
    const uint32_t directoryCount = in.U32(countField);
    // The header's declared size must reach the directories too: the bytes past it belong to the
    // section table, and would otherwise be taken for directory entries.
    if (in.Overrun() || directories > optional + optionalSize) {
        h.unreadable = "the file ends inside its optional header";
        return;
    }
    // Leaves before entry 0 is read, because a header without directories may rightly end here and
    // must not be reported as cut short.
    if (directoryCount == 0) return;  // no data directories: exports nothing
    const uint32_t exportRva = in.U32(directories);
    const uint32_t exportSize = in.U32(directories + 4);  // entry 0: the export table
    if (in.Overrun() || directories + package::kDataDirectoryEntrySize > optional + optionalSize) {
        h.unreadable = "the file ends inside its optional header";
        return;
    }
    std::vector<PeSection> sections;
    const uint64_t table = optional + optionalSize;
    if (!in.Inside(table, sectionCount * kSectionHeaderBytes)) {
        h.unreadable = "its section table lies outside the file";
        return;
    }
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = table + i * kSectionHeaderBytes;
        // The struct begins with the virtual address, but the file stores the virtual size first,
        // hence offset 12 before offset 8.
        sections.push_back({in.U32(s + 12), in.U32(s + 8), in.U32(s + 16), in.U32(s + 20)});
    }
    // Stands after the section table check, so a file with a broken table gets a reason even when
    // it exports nothing.
    if (exportRva == 0 || exportSize == 0) return;  // exports nothing

    uint64_t exports = 0;
    if (!RvaToOffset(sections, exportRva, exports) || !in.Inside(exports, kExportDirectoryBytes)) {
        h.unreadable = "its export table lies outside the file";
        return;
    }
    // Counts only exports that have a name; those exported by ordinal alone do not show up in the
    // list.
    const uint32_t nameCount = in.U32(exports + 24);
    uint64_t names = 0;
    if (nameCount == 0) return;
    // Checking the whole table up front also bounds the loop below: a count of four billion would
    // need 16 GB of file and is refused here.
    if (!RvaToOffset(sections, in.U32(exports + 32), names) ||
        !in.Inside(names, static_cast<uint64_t>(nameCount) * 4)) {
        h.unreadable = "its table of export names lies outside the file";
        return;
    }
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint64_t at = 0;
        std::string name;
        // Each table entry is itself a relative virtual address and goes through the sections
        // again. On failure the names gathered so far stay in exports, so that list is complete
        // only while unreadable is empty.
        if (!RvaToOffset(sections, in.U32(names + 4ull * i), at) || !in.Name(at, name)) {
            h.unreadable = "export name " + std::to_string(i) + " lies outside the file";
            return;
        }
        h.exports.push_back(std::move(name));
    }
}

// --- ELF ----------------------------------------------------------------------------------

constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLittle = 1;
constexpr uint8_t kElfDataBig = 2;
constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kShtDynsym = 11;
constexpr uint16_t kShnUndefined = 0;
constexpr uint64_t kDtFlags1 = 0x6FFFFFFB;
constexpr uint64_t kDf1Pie = 0x08000000;
constexpr uint8_t kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10;
constexpr uint8_t kStvDefault = 0, kStvProtected = 3;

// The fields of a section header that are used here. For a symbol table, link is the index of the
// section that holds its names.
struct ElfSection {
    uint32_t type = 0;
    uint64_t offset = 0, size = 0, entrySize = 0;
    uint32_t link = 0;
};

// Expects the ELF signature to have been matched already. Class and byte order are single bytes,
// so they can be read before either is known.
void ReadElf(CheckedBytes& in, BinaryHeaders& h, ReadDepth depth) {
    h.format = BinaryFormat::Elf;
    h.elfClass = in.U8(4);
    h.elfData = in.U8(5);
    if ((h.elfClass != kElfClass32 && h.elfClass != kElfClass64) ||
        (h.elfData != kElfDataLittle && h.elfData != kElfDataBig)) {
        h.unreadable = "its class or byte order is of no known kind";
        return;
    }
    const bool wide = h.elfClass == kElfClass64;
    // Must come before the first field wider than one byte, or a big-endian file would give
    // swapped numbers.
    in.SetBigEndian(h.elfData == kElfDataBig);
    h.elfType = in.U16(16);
    h.machine = in.U16(18);
    const uint64_t sectionTable = in.Word(wide ? 40 : 32, wide);
    const uint16_t sectionBytes = in.U16(wide ? 58 : 46);
    const uint16_t sectionCount = in.U16(wide ? 60 : 48);
    if (in.Overrun()) {
        h.unreadable = "the file ends inside its ELF header";
        return;
    }
    // Up to here nothing past byte 61 was read for a 64-bit file, or byte 49 for a 32-bit one.
    if (depth == ReadDepth::Kind) return;
    if (sectionTable == 0 || sectionCount == 0) {
        h.unreadable = "it has no section headers, so its dynamic symbols cannot be read";
        return;
    }
    // Entries may be larger than the known layout but not smaller; the loop steps by the file's
    // own entry size.
    if (sectionBytes < (wide ? 64 : 40) ||
        !in.Inside(sectionTable, static_cast<uint64_t>(sectionCount) * sectionBytes)) {
        h.unreadable = "its section headers lie outside the file";
        return;
    }
    // All headers are loaded before any is used, since a symbol table may link to a section that
    // comes later.
    std::vector<ElfSection> sections(sectionCount);
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = sectionTable + static_cast<uint64_t>(i) * sectionBytes;
        auto& section = sections[i];
        section.type = in.U32(s + 4);
        section.offset = in.Word(s + (wide ? 24 : 16), wide);
        section.size = in.Word(s + (wide ? 32 : 20), wide);
        section.link = in.U32(s + (wide ? 40 : 24));
        section.entrySize = in.Word(s + (wide ? 56 : 36), wide);
    }
    for (const auto& section : sections) {
        if (section.type == kShtDynamic && in.Inside(section.offset, section.size)) {
            const uint64_t step = wide ? 16 : 8;
            for (uint64_t d = section.offset; d + step <= section.offset + section.size;
                 d += step) {
                const uint64_t tag = in.Word(d, wide);
                if (tag == 0) break;  // DT_NULL
                // The value fills the second half of an entry: 8 bytes in for 64-bit, 4 for
                // 32-bit.
                if (tag == kDtFlags1 && (in.Word(d + step / 2, wide) & kDf1Pie) != 0) h.pie = true;
            }
        }
        if (section.type != kShtDynsym) continue;
        const uint64_t symbolBytes = wide ? 24 : 16;
        // The link is used as an index and the entry size as a divisor, so both are tested first.
        // The minimum entry size also rules out a division by zero.
        if (section.link >= sections.size() || section.entrySize < symbolBytes ||
            !in.Inside(section.offset, section.size)) {
            h.unreadable = "its dynamic symbol table lies outside the file";
            return;
        }
        const ElfSection& strings = sections[section.link];
        if (!in.Inside(strings.offset, strings.size)) {
            h.unreadable = "the names of its dynamic symbols lie outside the file";
            return;
        }
        // A table of 240 bytes with 24-byte entries gives 10, so symbols 1 to 9 are looked at.
        const uint64_t count = section.size / section.entrySize;
        for (uint64_t i = 1; i < count; ++i) {  // symbol 0 is always the empty one
            const uint64_t sym = section.offset + i * section.entrySize;
            const uint32_t nameOffset = in.U32(sym);
            // These three fields follow the name directly in the 64-bit layout, but come after
            // value and size in the 32-bit one.
            const uint8_t info = in.U8(sym + (wide ? 4 : 12));
            const uint8_t other = in.U8(sym + (wide ? 5 : 13));
            const uint16_t index = in.U16(sym + (wide ? 6 : 14));
            // The high four bits are the binding and the low four the type: 0x12 is binding 1,
            // global, with type 2.
            const uint8_t binding = info >> 4;
            const uint8_t visibility = other & 3;
            if (index == kShnUndefined) continue;  // imported, not exported
            if (binding != kStbGlobal && binding != kStbWeak && binding != kStbGnuUnique) continue;
            if (visibility != kStvDefault && visibility != kStvProtected) continue;
            std::string name;
            if (nameOffset >= strings.size || !in.Name(strings.offset + nameOffset, name)) {
                h.unreadable = "the name of dynamic symbol " + std::to_string(i) +
                               " lies outside its string table";
                return;
            }
            h.exports.push_back(std::move(name));
        }
    }
    if (in.Overrun()) h.unreadable = "a field of its section headers lies outside the file";
}

// PE and ELF number their machines separately, so the same value needs the format to be
// understood. Every format other than Pe is looked up in the ELF numbers.
std::string MachineName(BinaryFormat format, uint16_t machine) {
    if (format == BinaryFormat::Pe) {
        switch (machine) {
            case kPeMachineI386:
                return "i386";
            case kPeMachineAmd64:
                return "x86-64";
            case 0x01C0:
            case 0x01C4:
                return "ARM";
            case 0xAA64:
                return "ARM64";
            default:
                break;
        }
    } else {
        switch (machine) {
            case 3:
                return "i386";
            case 62:
                return "x86-64";
            case 40:
                return "ARM";
            case 183:
                return "AArch64";
            case 243:
                return "RISC-V";
            default:
                break;
        }
    }
    // Fits the longest result: two characters of prefix, four digits for a 16-bit number and the
    // terminator make seven.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", machine);
    return std::string("machine ") + hex;
}

}  // namespace

BinaryHeaders ReadBinaryHeaders(std::string_view bytes, ReadDepth depth) {
    BinaryHeaders h;
    CheckedBytes in(bytes);
    // substr cuts short input to what there is, so an empty or one-byte view just fails both
    // comparisons and stays Unknown. The ELF literal is split in two because E is a hex digit and
    // would be read as part of the \x7F escape.
    if (bytes.substr(0, 2) == "MZ") {
        ReadPe(in, h, depth);
    } else if (bytes.substr(0, 4) ==
               "\x7F"
               "ELF") {
        ReadElf(in, h, depth);
    }
    return h;
}

// Works from the fields of a Kind read, except pie, which only an Exports read sets: after a Kind
// read a position-independent executable is called a shared object.
std::string DescribeBinary(const BinaryHeaders& h) {
    const std::string machine = MachineName(h.format, h.machine);
    switch (h.format) {
        case BinaryFormat::Pe:
            return std::string(h.dll ? "a PE DLL" : "a PE executable") + " for " + machine +
                   (h.pe32 ? "" : " (PE32+)");
        case BinaryFormat::Elf: {
            std::string kind =
                h.elfType == 2 ? "an ELF executable"
                : h.elfType == 3
                    ? (h.pie ? "an ELF position-independent executable" : "an ELF shared object")
                    : "an ELF file of type " + std::to_string(h.elfType);
            return kind + ", " + (h.elfClass == 2 ? "64" : "32") + "-bit " + machine +
                   (h.elfData == 2 ? " (big-endian)" : "");
        }
        case BinaryFormat::Unknown:
            break;
    }
    return "neither a PE nor an ELF file";
}

}  // namespace pack
