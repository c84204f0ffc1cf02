// Packages inside executables that were signed after packing: the reader looks in front of the
// certificate table that the PE security directory names, and never inside it. The files are made here: a minimal
// PE stub, a package, zero padding and a stand-in certificate table, as a signing tool lays
// them out (tests/tools/signed_pack_test.cpp signs with the real tool).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "package/pe_image.h"
#include "package/self_extractor.h"
#include "tests/package/scratch_folder.h"

using package::NamedContent;
using testing_support::FilesIn;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

namespace {

const std::vector<NamedContent> kEntries = {{"4", ""},
                                            {"FW.hdr", "$\x01" + NoiseBytes(9000, 1)},
                                            {"DB.hdr", "$\x01" + std::string(20000, 'd')},
                                            {"Language.ini", "[VOICEMAIN]\n"},
                                            {"Logo.bmp", "BM"},
                                            {" Label 1.0", ""}};

// Stands in for a signature: a WIN_CERTIFICATE header (its length, revision 2.0, type PKCS#7)
// and bytes that are no package.
std::string CertificateTable() {
    constexpr uint32_t kLength = 8 + 700;
    std::string table;
    package::AppendLe32(table, kLength);
    table += std::string("\x00\x02\x02\x00", 4);
    table += NoiseBytes(kLength - 8, 7);
    return table;
}

// The unsigned update executable: a PE stub followed by the package, with `extra` bytes of the
// stub's own so that the file's length modulo 8, and so the signer's padding, can be chosen.
std::string Packed(bool pe32Plus, size_t extra) {
    return package::BuildPackageBytes(package::MinimalPeImage(pe32Plus) + std::string(extra, 'x'),
                                      kEntries);
}

// The unsigned executable, laid out so that signing it pads with `padding` zero bytes.
std::string PackedForPadding(bool pe32Plus, size_t padding) {
    const size_t unpadded = Packed(pe32Plus, 0).size();
    return Packed(pe32Plus, (8 - unpadded % 8 + 8 - padding) % 8);
}

// Offset of the security directory entry in a MinimalPeImage.
size_t SecurityEntry(bool pe32Plus) {
    return static_cast<size_t>(package::kDosHeaderSize + package::kPeSignatureSize +
                               package::kCoffHeaderSize +
                               (pe32Plus ? package::kPe32PlusDirectories : package::kPe32Directories) +
                               package::kSecurityDirectoryIndex * package::kDataDirectoryEntrySize);
}

void Put32(std::string& bytes, size_t at, uint32_t v) {
    std::string le;
    package::AppendLe32(le, v);
    bytes.replace(at, 4, le);
}

class SignedExecutableTest : public ::testing::Test {
protected:
    std::string Write(const std::string& bytes) {
        const std::string path = files / "update.exe";
        EXPECT_TRUE(package::WriteRawFile(path, bytes));
        return path;
    }
    ScratchFolder files;
    ScratchFolder out;
};

TEST_F(SignedExecutableTest, PackageBeforeTheCertificateTableIsReadWithEveryPadding) {
    for (bool pe32Plus : {false, true}) {
        for (size_t padding = 0; padding < 8; ++padding) {
            SCOPED_TRACE(testing::Message() << (pe32Plus ? "PE32+" : "PE32") << ", padding "
                                            << padding);
            const std::string packed = PackedForPadding(pe32Plus, padding);
            const std::string signedFile =
                package::AppendCertificateTable(packed, CertificateTable());
            ASSERT_EQ(signedFile.size(), packed.size() + padding + CertificateTable().size());

            const std::string path = Write(signedFile);
            CSelfExtractor reader(path);
            ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
            EXPECT_EQ(reader.PackageEnd(), static_cast<int64_t>(packed.size()));
            ASSERT_EQ(reader.m_entryCount, static_cast<int32_t>(kEntries.size()));
            for (const auto& [name, content] : kEntries) {
                SCOPED_TRACE(name);
                EXPECT_EQ(ReadAll(out / name), content);
            }
            EXPECT_EQ(reader.UnpackEntry(1, out.Path()), package::kResultSuccess);
        }
    }
}

// Security directories and headers that lie: nothing outside the file is read, nothing is
// unpacked, and the file carries no package.
TEST_F(SignedExecutableTest, HostileSecurityDirectoryGivesNoPackage) {
    const bool pe32Plus = false;
    const std::string packed = PackedForPadding(pe32Plus, 3);
    const std::string good = package::AppendCertificateTable(packed, CertificateTable());
    const size_t entry = SecurityEntry(pe32Plus);
    const auto size = static_cast<uint32_t>(good.size());
    const auto table = static_cast<uint32_t>(packed.size() + 3);
    CSelfExtractor unsignedReader(Write(packed));
    ASSERT_EQ(unsignedReader.ReadDirectory(unsignedReader.PackagePath()), package::kResultSuccess);
    // Into the middle of the records, well after where the directory starts.
    const size_t directoryStart =
        packed.size() - static_cast<size_t>(unsignedReader.DirectoryLength()) + 5;
    const size_t optional = static_cast<size_t>(package::kDosHeaderSize +
                                                package::kPeSignatureSize +
                                                package::kCoffHeaderSize);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto withDirectory = [&](const char* what, uint32_t offset, uint32_t length) {
        std::string b = good;
        Put32(b, entry, offset);
        Put32(b, entry + 4, length);
        cases.push_back({what, b});
    };
    withDirectory("offset beyond the file", size + 8, 16);
    withDirectory("size wraps around to the end of the file", 0xFFFFFF00u, size + 0x100u);
    withDirectory("offset wraps around, size reaches the end", size + 0x100u, 0xFFFFFF00u);
    withDirectory("ends one byte before the end", table, size - table - 1);
    withDirectory("ends one byte after the end", table, size - table + 1);
    withDirectory("empty directory at the end", size, 0);
    withDirectory("points into the package's directory", static_cast<uint32_t>(directoryStart),
                  size - static_cast<uint32_t>(directoryStart));
    withDirectory("points into the headers", static_cast<uint32_t>(entry), size - static_cast<uint32_t>(entry));
    withDirectory("the whole file", 0, size);
    auto withField = [&](const char* what, size_t at, uint32_t value, int width) {
        std::string b = good;
        if (width == 4) {
            Put32(b, at, value);
        } else {
            b[at] = static_cast<char>(value & 0xFF);
            b[at + 1] = static_cast<char>(value >> 8);
        }
        cases.push_back({what, b});
    };
    withField("e_lfanew beyond the file", package::kPeOffsetField, 0x7FFFFFF0u, 4);
    withField("e_lfanew negative", package::kPeOffsetField, 0xFFFFFFF0u, 4);
    withField("e_lfanew just before the end", package::kPeOffsetField, size - 6, 4);
    withField("no PE signature", package::kDosHeaderSize, 0x00004550u ^ 0x1u, 4);
    withField("no MZ", 0, 0x4D5Bu, 2);
    withField("unknown optional header", optional, 0x107, 2);
    withField("PE32+ magic on a PE32 layout: entry 4 elsewhere", optional, package::kPe32PlusMagic,
              2);
    withField("four data directories", optional + package::kPe32DirectoryCountField, 4, 4);
    withField("optional header too short for entry 4",
              package::kDosHeaderSize + package::kPeSignatureSize +
                  package::kCoffOptionalHeaderSizeField,
              static_cast<uint32_t>(package::kPe32Directories + 4 * 8), 2);
    {
        // Eight zero bytes before the table: more than any alignment needs.
        std::string b = packed + std::string(5, '\0');  // 3 of alignment, 5 more: 8 in all
        b = package::AppendCertificateTable(b, CertificateTable());
        cases.push_back({"eight bytes of padding", b});
    }
    {
        std::string b = good;
        b[packed.size() + 1] = 1;  // padding that is not zero
        cases.push_back({"padding that is not zero", b});
    }
    {
        // A package cut before its end, then signed: the magic is not where the table starts.
        cases.push_back({"package cut short, then signed",
                         package::AppendCertificateTable(packed.substr(0, packed.size() - 1),
                                                         CertificateTable())});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write(c.bytes);
        CSelfExtractor reader(path);
        EXPECT_NO_THROW(EXPECT_EQ(reader.ReadDirectory(path), package::kResultNoPackage));
        EXPECT_EQ(reader.m_entryCount, 0);
        EXPECT_NO_THROW(EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr),
                                  package::kResultNoPackage));
        EXPECT_TRUE(FilesIn(out.Path()).empty());
    }

    // The good file itself is read, so every case above fails by its own fault only.
    const std::string path = Write(good);
    CSelfExtractor reader(path);
    EXPECT_EQ(reader.ReadDirectory(path), package::kResultSuccess);
}

// Neither the certificate table nor its length is covered by the signature: anyone can grow the
// table of a vendor's signed update by a package of their own, so that the file ends with the
// magic and the signature still holds. A package is never read from inside the table.
TEST_F(SignedExecutableTest, PackageGrownIntoTheCertificateTableIsNeverRead) {
    const std::vector<NamedContent> substitute = {{"4", ""},
                                                  {"FW.hdr", "$\x01not the vendor's"},
                                                  {"DB.hdr", "$\x01not the vendor's either"},
                                                  {"KavoUSB.dll", "someone else's library"},
                                                  {"Language.ini", "[VOICEMAIN]\n0=Hello\n"},
                                                  {"Logo.bmp", "BM"},
                                                  {" Label 6.6", ""}};
    for (bool pe32Plus : {false, true}) {
        for (size_t padding : {0, 3, 7}) {
            SCOPED_TRACE(testing::Message() << (pe32Plus ? "PE32+" : "PE32") << ", padding "
                                            << padding);
            const std::string packed = PackedForPadding(pe32Plus, padding);
            const std::string signedFile =
                package::AppendCertificateTable(packed, CertificateTable());
            const std::string tampered = package::SubstitutePackage(signedFile, substitute);
            // The file now ends with a whole package, inside a table of a length the format
            // allows: only the place of the search tells the two packages apart.
            ASSERT_EQ(tampered.substr(tampered.size() - package::kPackageMagic.size()),
                      package::kPackageMagic);
            const auto table = static_cast<size_t>(packed.size() + padding);
            ASSERT_EQ((tampered.size() - table) % 8, 0u);
            {
                CSelfExtractor attackers(Write(package::BuildPackageBytes("", substitute)));
                ASSERT_EQ(attackers.ReadDirectory(attackers.PackagePath()),
                          package::kResultSuccess);
            }

            const std::string path = Write(tampered);
            CSelfExtractor reader(path);
            ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
            EXPECT_EQ(reader.PackageEnd(), static_cast<int64_t>(packed.size()));
            ASSERT_EQ(reader.m_entryCount, static_cast<int32_t>(kEntries.size()));
            EXPECT_EQ(FilesIn(out.Path()).count("KavoUSB.dll"), 0u);
            for (const auto& [name, content] : kEntries) {
                SCOPED_TRACE(name);
                EXPECT_EQ(ReadAll(out / name), content);
            }
            std::filesystem::remove_all(out.Path());
            std::filesystem::create_directory(out.Path());
        }
    }
}

// Where the magic is looked for, by what the security directory says.
TEST_F(SignedExecutableTest, ThePackageIsSoughtWhereTheCertificateTableLeavesIt) {
    const bool pe32Plus = false;
    const std::string stub = package::MinimalPeImage(pe32Plus);
    const std::string signedStub = package::AppendCertificateTable(stub, CertificateTable());
    std::string fromTheHeaders = Packed(pe32Plus, 0);
    const size_t entry = SecurityEntry(pe32Plus);
    Put32(fromTheHeaders, entry, static_cast<uint32_t>(entry));
    Put32(fromTheHeaders, entry + 4, static_cast<uint32_t>(fromTheHeaders.size() - entry));
    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"unsigned: the package ends the file", Packed(pe32Plus, 0), package::kResultSuccess},
        // The stub was signed before packing: its signature no longer holds, and the package
        // that follows its table has always been read.
        {"stub signed, then packed", package::BuildPackageBytes(signedStub, kEntries),
         package::kResultSuccess},
        {"signed stub without a package, one grown into its table",
         package::SubstitutePackage(signedStub, kEntries), package::kResultNoPackage},
        {"a table from the headers to the end, over the package", fromTheHeaders,
         package::kResultNoPackage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write(c.bytes);
        CSelfExtractor reader(path);
        EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), c.expected);
        if (c.expected == package::kResultSuccess) {
            EXPECT_EQ(reader.PackageEnd(), static_cast<int64_t>(c.bytes.size()));
            EXPECT_EQ(ReadAll(out / "DB.hdr"), kEntries[2].second);
        } else {
            EXPECT_EQ(reader.m_entryCount, 0);
            EXPECT_TRUE(FilesIn(out.Path()).empty());
        }
        std::filesystem::remove_all(out.Path());
        std::filesystem::create_directory(out.Path());
    }
}

// A file that ends with the magic is read from its end when its security directory names no
// table that reaches the end, however wrong that directory is.
TEST_F(SignedExecutableTest, FileThatEndsWithThePackageIgnoresItsSecurityDirectory) {
    std::string stub = package::MinimalPeImage(true);
    Put32(stub, SecurityEntry(true), 0x10);  // a table in the headers, reaching nowhere
    Put32(stub, SecurityEntry(true) + 4, 0xFFFFFFFFu);
    const std::string path = Write(package::BuildPackageBytes(stub, kEntries));
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    EXPECT_EQ(ReadAll(out / "DB.hdr"), kEntries[2].second);
}

}  // namespace
