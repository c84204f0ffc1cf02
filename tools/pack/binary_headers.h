// What orvane-pack reads of an executable or a shared library: whether it is a PE or an ELF
// file, for which machine, whether it is a library, and the names it exports. The inputs are
// vendors' files, so every field is read with bounds checks from a view of the bytes, integers
// assembled byte by byte in the file's own byte order; a file that ends inside a header, or
// whose offsets point outside it, gives a reason in |unreadable| instead of a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

enum class BinaryFormat { Unknown, Pe, Elf };

// PE machine numbers (COFF header) and ELF machine numbers (e_machine) that messages name.
inline constexpr uint16_t kPeMachineI386 = 0x014C;
inline constexpr uint16_t kPeMachineAmd64 = 0x8664;

struct BinaryHeaders {
    BinaryFormat format = BinaryFormat::Unknown;
    // Why the headers could not be read to the end (a field outside the file); empty when they
    // could. With a format set and a reason, the fields read before the fault are valid.
    std::string unreadable;
    uint16_t machine = 0;  // PE: COFF Machine; ELF: e_machine
    // PE only.
    bool pe32 = false;  // optional header of the 32-bit kind (magic 0x10B)
    bool dll = false;   // IMAGE_FILE_DLL in the COFF characteristics
    // ELF only.
    uint8_t elfClass = 0;  // 1: 32-bit, 2: 64-bit
    uint8_t elfData = 0;   // 1: little-endian, 2: big-endian
    uint16_t elfType = 0;  // e_type: 2 executable, 3 shared object (or position-independent exe)
    bool pie = false;      // a shared object that says it is a position-independent executable
    // PE: the names of the export table. ELF: the global and weak symbols of the dynamic
    // symbol table that are defined in the file and visible to a loader.
    std::vector<std::string> exports;
};

// How far to read: the kind alone (format, machine, class; for a stub, from its first bytes),
// or everything above including the exports (from the whole file).
enum class ReadDepth { Kind, Exports };

// Reads the headers from |bytes|, never outside them.
BinaryHeaders ReadBinaryHeaders(std::string_view bytes, ReadDepth depth = ReadDepth::Exports);

// "PE DLL for i386", "ELF shared object, 64-bit x86-64", "ELF executable, 32-bit ARM", ...
// for messages.
std::string DescribeBinary(const BinaryHeaders& headers);

}  // namespace pack
