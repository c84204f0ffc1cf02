// What the extractor refuses to write, whatever the package says: names that Windows takes for
// devices or renames, a second entry of a name already used, more bytes than the disk holds; and the list of files it wrote, which the clean-up relies on.
// Runs on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/cleanup.h"
#include "platform/file.h"
#include "platform/system.h"
#include "tests/package/scratch_folder.h"

using package::NamedContent;
using package::PackageEntry;
using testing_support::Exists;
using testing_support::FilesIn;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

namespace {

const std::string kStub = "MZ-stub";

// The path the extractor makes for name in folder.
std::string Joined(const ScratchFolder& folder, const std::string& name) {
    return folder.Path() + platform::kPathSeparator + name;
}

// A package whose directory is written from the given records after the streams of entries,
// so that a test can make the directory lie about sizes.
std::string PackageWithRecords(const std::vector<NamedContent>& entries,
                               const std::function<void(std::vector<PackageEntry>&)>& alter) {
    return package::BuildPackageBytes(kStub, entries, alter);
}

class UnpackSafetyTest : public ::testing::Test {
protected:
    // The crash clean-up's table is the process's: the paths that earlier tests left in it
    // (inside their scratch folders, gone by now) would fill it.
    void SetUp() override { platform::RemoveRememberedFiles(); }
    std::string Write(const std::string& bytes) {
        const std::string path = files / "package.bin";
        EXPECT_TRUE(package::WriteRawFile(path, bytes));
        return path;
    }
    std::string WritePackage(const std::vector<NamedContent>& entries) {
        return Write(package::BuildPackageBytes(kStub, entries));
    }
    ScratchFolder files;
    ScratchFolder out;
    size_t breakAt = 0;
};

struct NameCase {
    const char* name;
    bool safe;
    // Windows opens COM and LPT with a superscript digit as devices; Wine 8 makes a file of the
    // name, so those are checked apart (tests/win32/platform_win32_test.cpp).
    bool superscriptDevice = false;
};
const NameCase kNameCases[] = {
    {"NUL", false},        {"nul", false},       {"Nul.txt", false},  {"CON", false},
    {"con.tar.gz", false}, {"PRN", false},       {"aux.h", false},    {"COM1", false},
    {"com9.log", false},   {"LPT1", false},      {"lPt9", false},     {"CONIN$", false},
    {"conout$.x", false},  {"NUL .txt", false},  {"nul ", false},     {"...", false},
    {"NUL.", false},       {" . ", false},       {".", false},        {"..", false},
    // COM and LPT with the superscript digits of Windows-1252.
    {"COM\xB9", false, true}, {"com\xB2.txt", false, true}, {"LPT\xB3", false, true},
    {"lpt\xB9 .log", false, true},
    // Near misses are plain files.
    {"COM0", true},        {"COM10", true},      {"LPT", true},       {"CONSOLE", true},
    {"NULL.txt", true},    {"xnul", true},       {"nul_x.txt", true}, {"CONIN", true},
    {".nul", true},        {" Product 2026.12.18", true},             {"FW.hdr", true},
    {"COM\xB4", true},     {"LPT\xB0", true},    {"COM\xC2\xB9", true}, {"COM\xB9\xB9", true},
    // Written under the name without the trailing dots and blanks.
    {"name.", true},       {"name ", true},      {"FW.hdr.", true},   {" Version 2.0.", true},
    {"a. . .", true},
};

TEST(IsSafeEntryName, RefusesNamesThatWindowsTakesForDevicesOrThatBecomeEmpty) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(std::string("'") + c.name + "'");
        EXPECT_EQ(package::IsSafeEntryName(c.name), c.safe);
    }
}

TEST(WrittenFileName, DropsTheDotsAndBlanksThatEndAName) {
    const std::pair<const char*, const char*> cases[] = {
        {"FW.hdr", "FW.hdr"},           {"FW.hdr.", "FW.hdr"},   {"Logo.bmp ", "Logo.bmp"},
        {" Version 2.0.", " Version 2.0"}, {"a. . .", "a"},       {" lead", " lead"},
        {"a.b", "a.b"},                 {"...", ""},             {"", ""},
    };
    for (const auto& [name, written] : cases) {
        SCOPED_TRACE(std::string("'") + name + "'");
        EXPECT_EQ(package::WrittenFileName(name), written);
    }
}

#ifdef _WIN32
// The same names given to the system: a name is safe exactly when creating it makes a file in
// the folder, and that file has the name WrittenFileName gives (a device opens no file; the
// trailing dots and blanks are dropped).
TEST(IsSafeEntryName, AgreesWithWhatWindowsMakesOfTheName) {
    for (const auto& c : kNameCases) {
        if (c.superscriptDevice) continue;
        SCOPED_TRACE(std::string("'") + c.name + "'");
        ScratchFolder folder;
        platform::File file;
        const bool opened = file.CreateWrite(Joined(folder, c.name));
        file.Close();
        const std::set<std::string> made = FilesIn(folder.Path());
        const std::string written = package::WrittenFileName(c.name);
        // The listing spells names with bytes above 127 in another code page than the ANSI
        // calls: those are found by opening the written name instead.
        const bool ascii = std::all_of(written.begin(), written.end(),
                                       [](char ch) { return static_cast<unsigned char>(ch) < 128; });
        platform::File madeFile;
        const bool madeThatFile =
            made.size() == 1 && !written.empty() &&
            (ascii ? *made.begin() == written : madeFile.OpenRead(Joined(folder, written)));
        EXPECT_EQ(madeThatFile, c.safe) << (opened ? "opened" : "not opened") << ", "
                                        << made.size() << " files made";
    }
}
#endif

TEST_F(UnpackSafetyTest, DeviceNamesAndNamesThatBecomeEmptyAreNotWritten) {
    for (const std::string name : {"nul.txt", "CON", "aux", "COM1.dat", "lpt9", "CONOUT$",
                                   "COM\xB9", "lpt\xB2.txt", "...", " . "}) {
        SCOPED_TRACE("'" + name + "'");
        ScratchFolder target;
        const std::string path = WritePackage({{"good", "g"}, {name, "payload"}});
        CSelfExtractor reader(path);
        EXPECT_EQ(reader.UnpackAll(target.Path(), nullptr, nullptr), package::kResultCannotCreate);
        EXPECT_EQ(reader.LastResultOf(1), package::kResultCannotCreate);
        ASSERT_EQ(reader.FailureCount(), 1);
        EXPECT_EQ(reader.FailureAt(0).entry, 1);
        EXPECT_EQ(reader.FailureAt(0).cause, package::UnpackCause::kUnsafeName);
        EXPECT_EQ(FilesIn(target.Path()), std::set<std::string>{"good"});
        EXPECT_EQ(reader.UnpackEntry(1, target.Path()), package::kResultCannotCreate);
        ASSERT_EQ(reader.WrittenCount(), 1);
        EXPECT_EQ(reader.WrittenPath(0), Joined(target, "good"));
    }
}

// A label such as " Version 2.0." is plausible: Windows writes such a name without its trailing
// dots and blanks, and so do both builds, so the update goes on instead of refusing the package.
TEST_F(UnpackSafetyTest, NamesEndingInDotsOrBlanksAreWrittenAsWindowsWritesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"Language.ini.", "Language.ini"},
        {"Logo.bmp ", "Logo.bmp"},
        {" Version 2.0.", " Version 2.0"},
        {"FW.hdr. . ", "FW.hdr"},
    };
    for (const auto& [name, written] : cases) {
        SCOPED_TRACE("'" + name + "'");
        ScratchFolder target;
        const std::string path = WritePackage({{"good", "g"}, {name, "payload"}});
        CSelfExtractor reader(path);
        EXPECT_EQ(reader.UnpackAll(target.Path(), nullptr, nullptr), package::kResultSuccess);
        EXPECT_EQ(FilesIn(target.Path()), (std::set<std::string>{"good", written}));
        EXPECT_EQ(ReadAll(target / written), "payload");
        EXPECT_EQ(reader.UnpackEntry(1, target.Path()), package::kResultSuccess);
        EXPECT_EQ(reader.EntryAt(1).name, name) << "the directory keeps the name as it is";
        ASSERT_EQ(reader.WrittenCount(), 2);
        const std::set<std::string> listed = {reader.WrittenPath(0), reader.WrittenPath(1)};
        EXPECT_EQ(listed, (std::set<std::string>{Joined(target, "good"), Joined(target, written)}));
    }
}

TEST_F(UnpackSafetyTest, SecondEntryOfTheSameNameIsRefused) {
    struct Case {
        const char* first;
        const char* second;
    } cases[] = {{"FW.hdr", "FW.hdr"},
                 {"FW.hdr", "fw.HDR"},
                 {"KavoUSB.dll", "KAVOUSB.DLL"},
                 {"FW.hdr", "FW.hdr."},
                 {"FW.hdr", "fw.hdr . "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        ScratchFolder target;
        const std::string path = WritePackage(
            {{"4", ""}, {c.first, "$first image"}, {c.second, "$second image"}, {"label", ""}});
        CSelfExtractor reader(path);
        // The last entry is unpacked first, yet the earlier entry keeps the name.
        EXPECT_EQ(reader.UnpackAll(target.Path(), nullptr, nullptr), package::kResultCannotCreate);
        EXPECT_EQ(reader.LastResultOf(1), package::kResultSuccess);
        EXPECT_EQ(reader.LastResultOf(2), package::kResultCannotCreate);
        ASSERT_EQ(reader.FailureCount(), 1);
        EXPECT_EQ(reader.FailureAt(0).entry, 2);
        EXPECT_EQ(reader.FailureAt(0).cause, package::UnpackCause::kSameName);
        EXPECT_EQ(reader.FailureAt(0).sameAs, 1);
        EXPECT_EQ(ReadAll(target / c.first), "$first image");
        EXPECT_EQ(FilesIn(target.Path()), (std::set<std::string>{"4", c.first, "label"}));
        EXPECT_EQ(reader.UnpackEntry(2, target.Path()), package::kResultCannotCreate);
        EXPECT_EQ(ReadAll(target / c.first), "$first image");
        EXPECT_EQ(reader.WrittenCount(), 3);
    }
}

// Stored packages may record a wrong uncompressed size (0 for every entry, say): an entry that
// inflates past its record is unpacked whole, while the disk keeps its reserve
// (tmpfs_free_space_test.cpp shows the reserve). A damaged stream is damage still.
TEST_F(UnpackSafetyTest, EntryThatInflatesPastItsRecordedSizeIsUnpackedWhole) {
    const int64_t free = platform::FreeSpaceOf(out.Path());
    if (free >= 0 && static_cast<uint64_t>(free) <
                         CSelfExtractor::ReserveFor(platform::VolumeSizeOf(out.Path())) +
                             (uint64_t{16} << 20)) {
        GTEST_SKIP() << "the temp folder's file system is too full to unpack past a record";
    }
    struct Case {
        const char* what;
        std::string content;
        uint32_t recorded;
        bool breakCheckValue;
        int expected;
    } cases[] = {
        {"megabytes recorded as kilobytes", std::string(8 << 20, '\0'), 4096, false,
         package::kResultSuccess},
        {"megabytes recorded as nothing", std::string(2 << 20, 'z'), 0, false,
         package::kResultSuccess},
        {"one byte more than recorded", NoiseBytes(10000, 3), 9999, false, package::kResultSuccess},
        {"exactly as recorded", NoiseBytes(10000, 3), 10000, false, package::kResultSuccess},
        {"less than recorded", NoiseBytes(10000, 3), 10001, false, package::kResultSuccess},
        {"recorded as nothing, check value wrong", NoiseBytes(10000, 4), 0, true,
         package::kResultDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder target;
        std::string bytes = PackageWithRecords(
            {{"first", "first content"}, {"grows", c.content}, {"last", "last"}},
            [&](std::vector<PackageEntry>& records) {
                records[1].uncompressedSize = c.recorded;
                if (c.breakCheckValue) {
                    // The last byte of the stream is the last of its Adler-32 value.
                    breakAt = static_cast<size_t>(records[1].streamOffset) +
                              records[1].compressedSize - 1;
                }
            });
        if (c.breakCheckValue) bytes[breakAt] ^= 0x55;
        ASSERT_LT(bytes.size(), c.content.size() / 4 + 20000) << "a bomb is small";
        CSelfExtractor reader(Write(bytes));

        EXPECT_EQ(reader.UnpackAll(target.Path(), nullptr, nullptr), c.expected);
        EXPECT_EQ(reader.LastResultOf(1), c.expected);
        EXPECT_EQ(ReadAll(target / "first"), "first content");
        EXPECT_EQ(reader.FailureCount(), 0);
        if (c.expected == package::kResultDamaged) {
            EXPECT_FALSE(Exists(target / "grows"));
            EXPECT_EQ(reader.WrittenCount(), 2) << "the deleted file is not in the list";
        } else {
            EXPECT_EQ(ReadAll(target / "grows"), c.content);
            EXPECT_EQ(reader.WrittenCount(), 3);
            EXPECT_EQ(reader.UnpackEntry(1, target.Path()), package::kResultSuccess);
            EXPECT_EQ(ReadAll(target / "grows"), c.content);
        }
    }
}

TEST(ReserveFor, IsTheLargerOf64MiBAndOnePercentOfTheVolume) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    const struct {
        int64_t volume;
        uint64_t reserve;
    } cases[] = {
        {-1, 64 * kMiB},                                          // the system cannot say
        {0, 64 * kMiB},
        {static_cast<int64_t>(72 * kMiB), 64 * kMiB},             // a small stick or tmpfs
        {static_cast<int64_t>(6400 * kMiB), 64 * kMiB},           // where 1 % is 64 MiB
        {static_cast<int64_t>(6500 * kMiB), 65 * kMiB},
        {int64_t{1000} * 1000 * 1000 * 1000, 10ull * 1000 * 1000 * 1000},  // 1 TB: 10 GB
        {INT64_MAX, static_cast<uint64_t>(INT64_MAX / 100)},     // no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(CSelfExtractor::ReserveFor(c.volume), c.reserve);
    }
}

// Recorded sizes beyond what the disk holds refuse nothing: the reader never relies on them,
// and each entry is weighed as it is written. The sizes are far beyond any disk the tests run on
// (256 entries of 4 GiB each, 1 TiB), the streams tiny; the same streams with their true sizes
// unpack the same way.
TEST_F(UnpackSafetyTest, RecordedSizesBeyondTheFreeSpaceRefuseNothing) {
    const int64_t free = platform::FreeSpaceOf(out.Path());
    ASSERT_GE(free, 0) << "the free space of an existing folder is known";
    std::vector<NamedContent> entries;
    for (int i = 0; i < package::kMaxEntries; ++i) {
        entries.push_back({"e" + std::to_string(i), "content " + std::to_string(i)});
    }
    const uint64_t declared = uint64_t{0xFFFFFFFFu} * package::kMaxEntries;
    if (static_cast<uint64_t>(free) >= declared) {
        GTEST_SKIP() << "the temp folder's file system has more than 1 TiB free";
    }
    const struct {
        const char* what;
        std::string bytes;
    } packages[] = {
        {"4 GiB recorded for each entry",
         PackageWithRecords(entries,
                            [](std::vector<PackageEntry>& records) {
                                for (auto& r : records) r.uncompressedSize = 0xFFFFFFFFu;
                            })},
        {"the true sizes", package::BuildPackageBytes(kStub, entries)},
    };
    for (const auto& p : packages) {
        SCOPED_TRACE(p.what);
        ScratchFolder target;
        CSelfExtractor reader(Write(p.bytes));
        EXPECT_EQ(reader.UnpackAll(target.Path(), nullptr, nullptr), package::kResultSuccess);
        EXPECT_EQ(reader.FailureCount(), 0);
        EXPECT_EQ(reader.WrittenCount(), package::kMaxEntries);
        EXPECT_EQ(FilesIn(target.Path()).size(), entries.size());
        EXPECT_EQ(ReadAll(target / "e0"), "content 0");
        EXPECT_EQ(ReadAll(target / "e255"), "content 255");
        EXPECT_EQ(reader.UnpackEntry(3, target.Path()), package::kResultSuccess);
        EXPECT_EQ(ReadAll(target / "e3"), "content 3");
    }
}

TEST(FreeSpaceOf, IsUnknownForAMissingFolderAndPositiveForAnExistingOne) {
    ScratchFolder folder;
    EXPECT_GT(platform::FreeSpaceOf(folder.Path()), 0);
    EXPECT_EQ(platform::FreeSpaceOf(Joined(folder, "missing") + platform::kPathSeparator + "deeper"), -1);
}

// The list of written files stays what was written when the package file goes away or changes.
TEST_F(UnpackSafetyTest, WrittenFilesAreKnownWithoutThePackage) {
    const std::string path =
        WritePackage({{"4", ""}, {"FW.hdr", "$fw"}, {"DB.hdr", "$db"}, {"label", ""}});
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    const std::set<std::string> expected = {Joined(out, "4"), Joined(out, "FW.hdr"),
                                            Joined(out, "DB.hdr"), Joined(out, "label")};
    auto listed = [&reader] {
        std::set<std::string> paths;
        for (int32_t i = 0; i < reader.WrittenCount(); ++i) paths.insert(reader.WrittenPath(i));
        return paths;
    };
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(reader.WrittenCount(), 4) << "each file once, however often it was unpacked";

    // Replaced by another package: reading it changes the directory, not the list.
    WritePackage({{"5", ""}, {"other.hdr", "$other"}});
    ASSERT_EQ(reader.ReadDirectory(path), package::kResultSuccess);
    EXPECT_EQ(listed(), expected);
    // Removed: the same.
    std::filesystem::remove(path);
    EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultNotReadable);
    EXPECT_EQ(listed(), expected);

    // The same files were kept for a clean-up after a crash, before they were created.
    platform::RemoveRememberedFiles();
    EXPECT_TRUE(FilesIn(out.Path()).empty());
    reader.ClearWritten();
    EXPECT_EQ(reader.WrittenCount(), 0);
    EXPECT_EQ(reader.WrittenPath(0), "");
}

// A file that exists and cannot be replaced is the user's: it is neither listed nor kept for
// the crash clean-up.
TEST_F(UnpackSafetyTest, FileThatCannotBeCreatedIsNotListed) {
    std::filesystem::create_directory(out / "DB.hdr");
    const std::string path = WritePackage({{"FW.hdr", "$fw"}, {"DB.hdr", "$db"}});
    CSelfExtractor reader(path);
    EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultCannotCreate);
    ASSERT_EQ(reader.FailureCount(), 1);
    EXPECT_EQ(reader.FailureAt(0).entry, 1);
    EXPECT_EQ(reader.FailureAt(0).cause, package::UnpackCause::kCannotCreate);
    EXPECT_NE(reader.FailureAt(0).systemError, 0) << "the system said why";
    ASSERT_EQ(reader.WrittenCount(), 1);
    EXPECT_EQ(reader.WrittenPath(0), Joined(out, "FW.hdr"));
    platform::RemoveRememberedFiles();
    EXPECT_EQ(FilesIn(out.Path()), std::set<std::string>{"DB.hdr"});
}

}  // namespace

// An empty folder names no folder: nothing lands in the current folder, whose files are the
// user's own.
TEST_F(UnpackSafetyTest, EmptyFolderWritesNothingIntoTheCurrentFolder) {
    const std::string path =
        WritePackage({{"4", ""}, {"FW.hdr", "$fw"}, {"Language.ini", "[VOICEMAIN]"}, {"l", ""}});
    ScratchFolder cwd;
    ASSERT_TRUE(package::WriteRawFile(cwd / "Language.ini", "the user's own"));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.Path());
    CSelfExtractor reader(path);
    const int all = reader.UnpackAll("", nullptr, nullptr);
    const int one = reader.UnpackEntry(2, "");
    std::filesystem::current_path(before);
    EXPECT_EQ(all, package::kResultCannotCreate);
    EXPECT_EQ(one, package::kResultCannotCreate);
    EXPECT_EQ(FilesIn(cwd.Path()), (std::set<std::string>{"Language.ini"}));
    EXPECT_EQ(ReadAll(cwd / "Language.ini"), "the user's own");
    EXPECT_EQ(reader.WrittenCount(), 0);
}
