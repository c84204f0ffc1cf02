// How orvane-pack reads the headers of stubs and libraries: real files made by the compilers,
// and small hand-made PE and ELF files whose offsets and counts point outside the file, as a
// vendor's damaged or hostile input could. Nothing may be read outside the bytes (the ASan
// build shows it), and what does not fit must say why instead of passing as a library.
#include "tools/pack/binary_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"
#include "tests/tools/hand_made_binaries.h"
#include "tools/pack/checks.h"

namespace {

using pack::BinaryFormat;
using pack::BinaryHeaders;
using pack::ReadBinaryHeaders;

// A file that cannot be read fails the test but still returns, since ASSERT macros work only in
// functions that return void. The path in the message tells which file it was.
std::string Bytes(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
    return bytes;
}

using hand_made::Put;
namespace elf = hand_made::elf;
namespace pe = hand_made::pe;

// One input and what the reader must report about it. The exports also decide whether the file has
// to pass as a library: a case that lists both names is a sound one.
struct HeaderCase {
    const char* what;
    std::string bytes;
    BinaryFormat format;
    const char* unreadable;  // a part of the reason, or "" when the headers read to the end
    std::vector<std::string> exports;
};

TEST(BinaryHeaders, HandMadeFilesWithOffsetsOutsideTheFileSayWhyInsteadOfPassing) {
    // Compared without sorting, so the hand-made libraries must give their names in this order.
    const std::vector<std::string> both = {"open_dev", "open_file"};
    // Starts from a fresh sound library and overwrites one field of the given width in bytes, so a
    // case fails for that field alone and cannot disturb the next one.
    auto elfWith = [](size_t offset, uint64_t value, int width) {
        std::string b = elf::Library();
        Put(b, offset, value, width);
        return b;
    };
    auto peWith = [](size_t offset, uint64_t value, int width) {
        std::string b = pe::Library();
        Put(b, offset, value, width);
        return b;
    };
    // Several values are chosen to wrap in careless arithmetic. A section table at
    // 0xFFFFFFFFFFFFFFF0 plus three headers of 64 bytes (0xC0) comes to 0xB0 in 64 bits, which
    // would look as if it lay inside the file. 2^30 export names of 4 bytes each make 2^32 bytes,
    // which is 0 in 32 bits. The symbol name case skips 24 bytes, the size of a 64-bit ELF symbol,
    // to get past the reserved first entry. Where the format stays Unknown, no reason is expected.
    const HeaderCase cases[] = {
        {"sound ELF", elf::Library(), BinaryFormat::Elf, "", both},
        {"ELF: section table far beyond the end",
         elfWith(elf::kSectionTableField, 0xFFFFFFFFFFFFFFF0ull, 8),
         BinaryFormat::Elf,
         "section headers lie outside",
         {}},
        {"ELF: 65535 section headers",
         elfWith(elf::kSectionCountField, 0xFFFF, 2),
         BinaryFormat::Elf,
         "section headers lie outside",
         {}},
        {"ELF: no section headers",
         elfWith(elf::kSectionCountField, 0, 2),
         BinaryFormat::Elf,
         "no section headers",
         {}},
        {"ELF: symbol table beyond the end",
         elfWith(elf::kDynsymHeader + elf::kOffset, 0x7FFFFFFF, 8),
         BinaryFormat::Elf,
         "dynamic symbol table lies outside",
         {}},
        {"ELF: symbol table size wraps around",
         elfWith(elf::kDynsymHeader + elf::kSize, 0xFFFFFFFFFFFFFFFFull, 8),
         BinaryFormat::Elf,
         "dynamic symbol table lies outside",
         {}},
        {"ELF: symbols of size 0",
         elfWith(elf::kDynsymHeader + elf::kEntrySize, 0, 8),
         BinaryFormat::Elf,
         "dynamic symbol table lies outside",
         {}},
        {"ELF: names in section 9 of 3",
         elfWith(elf::kDynsymHeader + elf::kLink, 9, 4),
         BinaryFormat::Elf,
         "dynamic symbol table lies outside",
         {}},
        {"ELF: name table beyond the end",
         elfWith(elf::kDynstrHeader + elf::kSize, 0xFFFFFFFFFFFFull, 8),
         BinaryFormat::Elf,
         "names of its dynamic symbols lie outside",
         {}},
        {"ELF: a name beyond its table",
         elfWith(elf::kDynsym + 24, 0x7FFFFFF0, 4),
         BinaryFormat::Elf,
         "outside its string table",
         {}},
        {"ELF: cut inside its header",
         elf::Library().substr(0, 40),
         BinaryFormat::Elf,
         "ends inside its ELF header",
         {}},
        {"ELF: cut before its names",
         elf::Library().substr(0, elf::kDynstr + 4),
         BinaryFormat::Elf,
         "outside",
         {}},
        {"sound PE", pe::Library(), BinaryFormat::Pe, "", both},
        {"PE: new header far beyond the end",
         peWith(pe::kNewHeaderField, 0xFFFFFFF0u, 4),
         BinaryFormat::Unknown,
         "",
         {}},
        {"PE: 65535 sections",
         peWith(pe::kSectionCount, 0xFFFF, 2),
         BinaryFormat::Pe,
         "section table lies outside",
         {}},
        {"PE: optional header of 0 bytes",
         peWith(pe::kOptionalSize, 0, 2),
         BinaryFormat::Pe,
         "ends inside its optional header",
         {}},
        {"PE: export table at an address no section holds",
         peWith(pe::kExportRva, 0x9000, 4),
         BinaryFormat::Pe,
         "export table lies outside",
         {}},
        {"PE: 2^30 export names",
         peWith(pe::kNameCount, 0x40000000, 4),
         BinaryFormat::Pe,
         "table of export names lies outside",
         {}},
        {"PE: name table at an address no section holds",
         peWith(pe::kNameTable, 0xFFFFFFFF, 4),
         BinaryFormat::Pe,
         "table of export names lies outside",
         {}},
        {"PE: a name at an address no section holds",
         peWith(pe::kFirstNameRva, 0x0FFF, 4),
         BinaryFormat::Pe,
         "export name 0 lies outside",
         {}},
        {"PE: a name without its end",
         pe::Library().substr(0, 0x235),
         BinaryFormat::Pe,
         "export name 0 lies outside",
         {}},
        {"PE: cut inside its COFF header",
         pe::Library().substr(0, 0x50),
         BinaryFormat::Pe,
         "ends inside its COFF header",
         {}},
        {"MZ alone", "MZ", BinaryFormat::Unknown, "", {}},
        {"empty file", "", BinaryFormat::Unknown, "", {}},
    };
    // Stand for the programs that the libraries must fit. The ELF class, data and machine have to
    // match those of the hand-made ELF library, or the sound case would be refused for the wrong
    // cause.
    BinaryHeaders elfStub, peStub;
    elfStub.format = BinaryFormat::Elf;
    elfStub.elfClass = 2;
    elfStub.elfData = 1;
    elfStub.machine = 62;
    peStub.format = BinaryFormat::Pe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BinaryHeaders h = ReadBinaryHeaders(c.bytes);
        EXPECT_EQ(h.format, c.format);
        // Handled apart because a search for an empty text succeeds in any string, so an
        // unexpected reason would go unnoticed.
        if (*c.unreadable == '\0') {
            EXPECT_EQ(h.unreadable, "");
        } else {
            EXPECT_NE(h.unreadable.find(c.unreadable), std::string::npos) << h.unreadable;
        }
        EXPECT_EQ(h.exports, c.exports);
        // Only the sound files pass as a library for a stub of their own kind.
        const bool sound = c.exports == both;
        // Inputs of unknown format are held against the ELF stub, and must be refused there as
        // well.
        const auto& stub = c.format == BinaryFormat::Pe ? peStub : elfStub;
        EXPECT_EQ(pack::LibraryProblems(h, stub).empty(), sound);
    }
}

// Every prefix of a real library: a cut file never passes and never leads outside the bytes.
TEST(BinaryHeaders, LibrariesCutAnywhereAreNeverTakenForWhole) {
    // Pairs of a name for the trace and the whole content. The Windows library joins them when the
    // build gives a fixture folder.
    std::vector<std::pair<std::string, std::string>> files = {{"KavoUSB", Bytes(ORVANE_KAVOUSB)}};
    if (*ORVANE_PE_FIXTURES != '\0') {
        files.push_back({"cdecl.dll", Bytes(std::string(ORVANE_PE_FIXTURES) + "/cdecl.dll")});
    }
    for (const auto& [name, whole] : files) {
        SCOPED_TRACE(name);
        const BinaryHeaders full = ReadBinaryHeaders(whole);
        // The whole file has to read to its end and fit itself first; otherwise the refusals of
        // its prefixes below would prove nothing.
        ASSERT_EQ(full.unreadable, "");
        ASSERT_TRUE(pack::LibraryProblems(full, full).empty());
        // Tries each length from 0 to 4096 and then goes on in steps of 61: 4157, 4218 and so on.
        // The whole file is left out, as it was checked above. The odd step reaches both even and
        // odd lengths.
        for (size_t n = 0; n < whole.size(); n += n < 4096 ? 1 : 61) {
            const BinaryHeaders cut = ReadBinaryHeaders(std::string_view(whole).substr(0, n));
            // Names read from a cut file are names of the whole one, never bytes from elsewhere.
            for (const auto& e : cut.exports) {
                // Asserts instead of expecting, so the first bad prefix ends the test and
                // thousands of further cuts do not repeat the same failure.
                ASSERT_NE(std::find(full.exports.begin(), full.exports.end(), e),
                          full.exports.end())
                    << "prefix " << n << " gave '" << e << "'";
            }
            // ELF keeps its section headers at the end, so every cut loses them. A PE file
            // cut behind its export table still names its exports correctly.
            if (full.format == BinaryFormat::Elf) {
                ASSERT_FALSE(pack::LibraryProblems(cut, full).empty()) << "prefix " << n;
            }
        }
    }
}

#ifdef _WIN32
// The emulator's Windows library passes for this test program, a PE executable of the same
// toolchain as the updater.
TEST(BinaryHeaders, TheEmulatorsWindowsLibraryFitsAWindowsProgram) {
    // This test program plays the stub, so what passes here is a library for a program of the same
    // build.
    const BinaryHeaders stub =
        ReadBinaryHeaders(Bytes(platform::OwnExecutablePath()), pack::ReadDepth::Kind);
    EXPECT_EQ(pack::DescribeBinary(stub), "a PE executable for i386");
    const BinaryHeaders kavousb = ReadBinaryHeaders(Bytes(ORVANE_KAVOUSB));
    EXPECT_EQ(pack::DescribeBinary(kavousb), "a PE DLL for i386");
    EXPECT_EQ(kavousb.unreadable, "");
    EXPECT_TRUE(pack::LibraryProblems(kavousb, stub).empty());
    // Sorted in a copy, because the order in which the linker lists the names is no part of the
    // check.
    std::vector<std::string> names = kavousb.exports;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"open_dev", "open_file"}));
}
#else
TEST(BinaryHeaders, RealFilesOfTheCompilersReadAsWhatTheyAre) {
    const BinaryHeaders stub = ReadBinaryHeaders(Bytes(ORVANE_FIXTURE_STUB));
    EXPECT_EQ(stub.format, BinaryFormat::Elf);
    EXPECT_EQ(stub.unreadable, "");
    const BinaryHeaders kavousb = ReadBinaryHeaders(Bytes(ORVANE_KAVOUSB));
    // A position-independent executable carries the same ELF type as a shared library, so the type
    // alone does not tell them apart; the next check does.
    EXPECT_EQ(kavousb.elfType, 3);
    EXPECT_FALSE(kavousb.pie);
    // Compared with the stub and not with fixed numbers, so the test holds on whatever machine
    // type the build is for.
    EXPECT_EQ(kavousb.machine, stub.machine);
    EXPECT_EQ(kavousb.elfClass, stub.elfClass);
    // Takes the names by value, so the headers under test keep their own order.
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(kavousb.exports), (std::vector<std::string>{"open_dev", "open_file"}))
        << "the emulator's library exports only these two (hidden visibility)";
    // This library exports a similar but longer name. It must be reported as it is and must not
    // count as open_dev.
    const BinaryHeaders other = ReadBinaryHeaders(Bytes(ORVANE_FIXTURE_OTHER));
    EXPECT_NE(std::find(other.exports.begin(), other.exports.end(), "open_device"),
              other.exports.end());
    EXPECT_EQ(std::find(other.exports.begin(), other.exports.end(), "open_dev"),
              other.exports.end());
    // Placed after the ELF checks, so those have already run when the skip leaves the test.
    if (*ORVANE_PE_FIXTURES == '\0') GTEST_SKIP() << "no mingw-w64 compiler: no Windows DLLs";
    const std::string dir = ORVANE_PE_FIXTURES;
    const BinaryHeaders dll = ReadBinaryHeaders(Bytes(dir + "/cdecl.dll"));
    EXPECT_EQ(dll.format, BinaryFormat::Pe);
    EXPECT_TRUE(dll.dll);
    EXPECT_TRUE(dll.pe32);
    EXPECT_EQ(dll.machine, pack::kPeMachineI386);
    EXPECT_EQ(sorted(dll.exports), (std::vector<std::string>{"open_dev", "open_file"}));
    // The same reader has to tell a program from a DLL, although both are PE files.
    const BinaryHeaders exe = ReadBinaryHeaders(Bytes(dir + "/stub.exe"));
    EXPECT_EQ(exe.format, BinaryFormat::Pe);
    EXPECT_FALSE(exe.dll);
    EXPECT_EQ(pack::DescribeBinary(exe), "a PE executable for i386");
}
#endif

}  // namespace
