/*
 * Runs the extractor against packages built on the spot, both well-formed and deliberately broken,
 * and compares the files it leaves with the contents that went in. A typical test writes a package
 * into one scratch folder, unpacks it into another through UnpackAll or UnpackEntry, and then
 * looks at the result code, the folder and the reader's table. Broken packages are made by editing
 * good bytes or by encoding a directory with false numbers. Callbacks passed to UnpackAll record
 * its progress or request a stop in the middle of it.
 */
#include "package/self_extractor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "platform/file.h"
#include "platform/stop_request.h"
#include "tests/package/scratch_folder.h"

using package::NamedContent;
using testing_support::Exists;
using testing_support::FilesIn;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

namespace {

// Its length is the offset of the first stream, so RecordsOf starts counting there.
const std::string kStub = "MZ-stub-bytes-standing-in-for-the-updater";

// The directory of the last record first: the records of a built package.
std::vector<package::PackageEntry> RecordsOf(const std::vector<NamedContent>& entries) {
    std::string bytes = package::BuildPackageBytes(kStub, entries);
    std::vector<package::PackageEntry> records;
    int64_t offset = static_cast<int64_t>(kStub.size());
    for (const auto& [name, content] : entries) {
        package::PackageEntry e;
        e.name = name;
        e.streamOffset = static_cast<int32_t>(offset);
        e.uncompressedSize = static_cast<uint32_t>(content.size());
        // Compressing the same content again yields the stream the package holds, so its length
        // can be taken from here instead of from the package.
        e.compressedSize = static_cast<uint32_t>(package::CompressStream(content).size());
        // Streams follow each other without a gap, so the next one starts where this one ends.
        offset += e.compressedSize;
        records.push_back(e);
    }
    return records;
}

struct Progress {
    std::vector<std::pair<int, std::string>> events;  // (code, entry name) for 1000/1001
    std::vector<int> percents;
};

// The progress callback for UnpackAll, with a Progress passed as user. What data points to depends
// on the code: an int for kProgressInflate, the entry's record for the codes before and after an
// entry. The code must therefore be looked at before the cast.
void RecordProgress(int code, const void* data, void* user) {
    auto* progress = static_cast<Progress*>(user);
    if (code == package::kProgressInflate) {
        progress->percents.push_back(*static_cast<const int*>(data));
    } else {
        progress->events.emplace_back(code, static_cast<const package::PackageEntry*>(data)->name);
    }
}

// A package of typical entries, including an empty one and one across many blocks.
std::vector<NamedContent> TypicalEntries() {
    return {{"4", ""},
            {"firmware.hdr", "$" + NoiseBytes(30000, 1)},
            {"database.hdr", std::string(100000, 'd')},
            {"KavoUSB.dll", NoiseBytes(4096, 2)},
            {"Language.ini", "[VOICEMAIN]\n0=Voice\n"},
            {"logo.bmp", NoiseBytes(9000, 3)},
            {" Product 2026.12.18", ""}};
}

// Keeps packages in one folder and unpacked files in another, so that a listing of out shows what
// the extractor wrote and not the package itself.
class ExtractorTest : public ::testing::Test {
protected:
    std::string WritePackage(const std::vector<NamedContent>& entries,
                             const std::string& name = "package.bin") {
        std::string path = files / name;
        // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a
        // function returning a string cannot do.
        EXPECT_TRUE(package::WritePackageFile(path, kStub, entries));
        return path;
    }
    // Stores the bytes as they are, for packages whose directory is meant to be wrong. A second
    // call with the same name replaces the first file.
    std::string WriteBytes(const std::string& bytes, const std::string& name = "package.bin") {
        std::string path = files / name;
        EXPECT_TRUE(package::WriteRawFile(path, bytes));
        return path;
    }
    ScratchFolder files;
    ScratchFolder out;
};

TEST_F(ExtractorTest, DirectoryIsParsedFromItsEndIntoTheTable) {
    // 8 names of 147 bytes in all: 18 + 8 * 16 + 147 = 293 directory bytes.
    std::vector<NamedContent> entries = {{"4", ""},
                                         {"firmware_image_of_the_detector.hdr", "$firmware"},
                                         {"database_of_camera_positions.hdr", "$database"},
                                         {"KavoUSB.dll", "library"},
                                         {"codec.dll", "codec"},
                                         {"Language.ini", "[VOICEMAIN]"},
                                         {"logo_of_the_maker_500x370.bmp", "BM"},
                                         {" Product 2026.12.18", ""}};
    size_t nameBytes = 0;
    for (const auto& e : entries) nameBytes += e.first.size();
    // Guards the arithmetic behind 293: a changed name fails here and not as a puzzling directory
    // length below.
    ASSERT_EQ(nameBytes, 147u);
    std::string path = WritePackage(entries);

    CSelfExtractor reader(path);
    ASSERT_EQ(reader.ReadDirectory(path), package::kResultSuccess);
    EXPECT_EQ(reader.DirectoryLength(), 293);
    ASSERT_EQ(reader.m_entryCount, 8);
    const auto expected = RecordsOf(entries);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const auto got = reader.EntryAt(i);
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.streamOffset, expected[i].streamOffset);
        EXPECT_EQ(got.uncompressedSize, expected[i].uncompressedSize);
        EXPECT_EQ(got.compressedSize, expected[i].compressedSize);
    }
    // The streams lie back to back from the end of the stub up to the directory.
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    const auto last = reader.EntryAt(7);
    // The last stream must end exactly where the directory begins, 293 bytes before the end of the
    // file.
    EXPECT_EQ(last.streamOffset + static_cast<int64_t>(last.compressedSize), size - 293);
}

TEST_F(ExtractorTest, EmptyContentIsAnEightByteStreamAndUnpacksToAnEmptyFile) {
    // The eight bytes are the two-byte zlib header, an empty final block in two bytes (03 00) and
    // the Adler-32 of no data, which is 1, stored high byte first.
    EXPECT_EQ(package::CompressStream(""), std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    std::string path = WritePackage({{"mode", ""}, {"label", ""}});
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    for (const char* name : {"mode", "label"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Exists(out / name));
        EXPECT_EQ(std::filesystem::file_size(out / name), 0u);
    }
}

TEST_F(ExtractorTest, BackToBackStreamsInflateToExactlyTheirContent) {
    // Sizes around the 4096-byte block, incompressible and compressible, so that a stream's
    // last block carries bytes of the next stream or of the directory.
    const std::vector<NamedContent> entries = {{"a", NoiseBytes(1, 4)},
                                               {"b", NoiseBytes(4095, 5)},
                                               {"c", NoiseBytes(4096, 6)},
                                               {"d", NoiseBytes(4097, 7)},
                                               {"e", std::string(70000, 'e')},
                                               {"f", NoiseBytes(200000, 8)},
                                               {"g", "tail"}};
    std::string path = WritePackage(entries);
    CSelfExtractor reader(path);
    Progress progress;
    ASSERT_EQ(reader.UnpackAll(out.Path(), RecordProgress, &progress), package::kResultSuccess);
    for (const auto& [name, content] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(out / name), content);
    }
    // Counts the files as well, since comparing contents alone would not notice an extra one.
    EXPECT_EQ(FilesIn(out.Path()).size(), entries.size());

    // 1000 before and 1001 after each entry, from the last entry to the first.
    std::vector<std::pair<int, std::string>> expected;
    // Unpacking runs backwards through the table, so the expected events start with "g" and end
    // with "a".
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        expected.emplace_back(package::kProgressBeforeEntry, it->first);
        expected.emplace_back(package::kProgressAfterEntry, it->first);
    }
    EXPECT_EQ(progress.events, expected);
    ASSERT_FALSE(progress.percents.empty());
    // Checks only the range, because the percentages start again with each entry and so do not
    // climb over the whole run.
    for (int p : progress.percents) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
    }
}

TEST_F(ExtractorTest, UnpackEntryWritesOnlyThatEntry) {
    const auto entries = TypicalEntries();
    std::string path = WritePackage(entries);
    CSelfExtractor reader(path);
    // No ReadDirectory call comes first: UnpackEntry reads the directory itself, which is why the
    // table is full afterwards although one file was written.
    ASSERT_EQ(reader.UnpackEntry(2, out.Path()), package::kResultSuccess);
    EXPECT_EQ(FilesIn(out.Path()), std::set<std::string>{"database.hdr"});
    EXPECT_EQ(ReadAll(out / "database.hdr"), entries[2].second);
    EXPECT_EQ(reader.m_entryCount, static_cast<int32_t>(entries.size()));
}

TEST_F(ExtractorTest, NameWithHighBytesReachesTheFileSystemByteForByte) {
    const std::string name = "Caf\xE9 \xC9t\xE9.txt";  // code page 1252 letters, not UTF-8
    std::string path = WritePackage({{name, "bonjour"}});
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    std::vector<std::string> names;
    // Reads the folder with readdir to get the name's raw bytes, with no path class in between
    // that might convert them.
    DIR* dir = ::opendir(out.Path().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* item = ::readdir(dir)) {
        // Copied at once, as the next readdir call may overwrite the entry it returned.
        std::string n = item->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(ReadAll(out.WithSeparator() + name), "bonjour");
}

TEST_F(ExtractorTest, ZeroByteEndsTheName) {
    // The length of 10 keeps the zero byte and the four letters behind it in the name; without it
    // the literal would already end at "short" and the test would prove nothing.
    std::string path = WritePackage({{std::string("short\0rest", 10), "x"}});
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.ReadDirectory(path), package::kResultSuccess);
    EXPECT_EQ(reader.EntryAt(0).name, "short");
}

// Files that are not packages, or are empty ones: every reading operation says so and the
// table stays empty.
TEST_F(ExtractorTest, FilesWithoutAUsablePackageAreRefusedByEveryReadingOperation) {
    const std::string good = package::BuildPackageBytes(kStub, {{"a", "1"}});
    std::string otherVersion = good;
    // The version starts 14 bytes before the end: its own 4 bytes and the 10 of the magic.
    otherVersion.replace(otherVersion.size() - 14, 4, "0.91");
    std::string otherMagic = good;
    otherMagic.back() = '?';
    // A directory without records is just the 18-byte tail, with a count of 0. It is recognised as
    // a package, so the result is kResultEmpty and not kResultNoPackage.
    const std::string countZero = package::EncodeDirectory({});
    struct Case {
        const char* what;
        std::string bytes;
        bool create;
        int expected;
    } cases[] = {
        {"missing file", "", false, package::kResultNotReadable},
        {"empty file", "", true, package::kResultNoPackage},
        {"plain executable", kStub + std::string(5000, 'x'), true, package::kResultNoPackage},
        {"magic, other version", otherVersion, true, package::kResultNoPackage},
        {"version, other magic", otherMagic, true, package::kResultNoPackage},
        {"shorter than the tail", good.substr(good.size() - 17), true, package::kResultNoPackage},
        {"count 0", kStub + countZero, true, package::kResultEmpty},
        {"only the tail, count 0", countZero, true, package::kResultEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = files / "candidate.bin";
        // Clears away the previous case's file, so that a case with create set to false really has
        // none.
        std::filesystem::remove(path);
        if (c.create) {
            ASSERT_TRUE(package::WriteRawFile(path, c.bytes));
        }
        CSelfExtractor reader(path);
        // A good read first, so that the failure must also empty the table.
        std::string goodPath = WriteBytes(good, "good.bin");
        ASSERT_EQ(reader.ReadDirectory(goodPath), package::kResultSuccess);
        EXPECT_EQ(reader.ReadDirectory(path), c.expected);
        EXPECT_EQ(reader.m_entryCount, 0);
        EXPECT_EQ(reader.EntryAt(0).name, "");
        // Unlike ReadDirectory, the unpacking calls take no package path; they work on the one
        // given to the constructor and must report the same result as reading it did.
        EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), c.expected);
        EXPECT_EQ(reader.UnpackEntry(0, out.Path()), c.expected);
        EXPECT_TRUE(FilesIn(out.Path()).empty());
    }
}

// Directories whose numbers point outside the table or the file.
TEST_F(ExtractorTest, HostileDirectoriesAreRefusedWithoutReadingOutsideTheFile) {
    // Builds a tail with a count of the caller's choice, whatever number of records stands before
    // it.
    auto tail = [](uint32_t count) {
        std::string t;
        package::AppendLe32(t, count);
        return t + std::string(package::kPackageVersion) + std::string(package::kPackageMagic);
    };
    // nameLength is separate from name so that the two can disagree: a reader coming from the end
    // meets the length first and has to check it before it steps back over the name.
    auto record = [](uint32_t offset, uint32_t size, uint32_t packed, const std::string& name,
                     uint32_t nameLength) {
        std::string r;
        package::AppendLe32(r, offset);
        package::AppendLe32(r, size);
        package::AppendLe32(r, packed);
        r += name;
        package::AppendLe32(r, nameLength);
        return r;
    };
    const std::string stream = package::CompressStream("x");
    std::string manyRecords;
    for (int i = 0; i < 257; ++i) manyRecords += record(0, 1, 9, "n" + std::to_string(i), 0);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"count -1", kStub + tail(0xFFFFFFFFu)},
        {"count 257", kStub + manyRecords + tail(257)},
        {"count far beyond the table", kStub + tail(0x7FFFFFFFu)},
        {"name length 1001", kStub + record(0, 1, 9, std::string(1001, 'n'), 1001) + tail(1)},
        {"name length 2^32-1", kStub + record(0, 1, 9, "n", 0xFFFFFFFFu) + tail(1)},
        {"name reaches before the file", record(0, 1, 9, "n", 900) + tail(1)},
        {"records reach before the file", record(0, 1, 9, "n", 1) + tail(2)},
        {"count beyond what the records hold", stream + record(0, 1, 9, "n", 1) + tail(3)},
        {"record cut at its start", record(0, 1, 9, "n", 1).substr(2) + tail(1)},
    };
    // A record with the name "n" takes 12 + 1 + 4 = 17 bytes. A name length of 900 therefore
    // points far before the file, a count of 2 needs a record where no bytes are left, and the
    // record cut by two bytes has only 15. With the stream in front, the four bytes in the place
    // of the second record's name length are the Adler-32 of "x", 00 79 00 79, which read as
    // 0x79007900.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = WriteBytes(c.bytes);
        CSelfExtractor reader(path);
        EXPECT_EQ(reader.ReadDirectory(path), package::kResultNoPackage);
        EXPECT_EQ(reader.m_entryCount, 0);
        // A refused directory leaves nothing half read: no entries, no length, and no file in the
        // target folder.
        EXPECT_EQ(reader.DirectoryLength(), 0);
        EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultNoPackage);
        EXPECT_TRUE(FilesIn(out.Path()).empty());
    }
}

TEST_F(ExtractorTest, FullTableOf256EntriesIsRead) {
    std::vector<NamedContent> entries;
    // 256 entries fill the table to its last slot; the cases above show that 257 are refused.
    for (int i = 0; i < package::kMaxEntries; ++i) entries.push_back({"e" + std::to_string(i), ""});
    std::string path = WritePackage(entries);
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    EXPECT_EQ(reader.m_entryCount, 256);
    EXPECT_EQ(FilesIn(out.Path()).size(), 256u);

    // The longest name the directory may hold (longer than most file systems allow).
    entries.back().first = std::string(package::kMaxNameLength, 'L');
    path = WritePackage(entries, "longest.bin");
    // Reading the directory is enough here, since a file of this name could hardly be created. The
    // path passed in counts, not the one the reader was built with.
    ASSERT_EQ(reader.ReadDirectory(path), package::kResultSuccess);
    EXPECT_EQ(reader.EntryAt(255).name, std::string(package::kMaxNameLength, 'L'));
}

TEST_F(ExtractorTest, EntryThatCannotBeCreatedFailsAloneWhileTheOthersUnpack) {
    const auto entries = TypicalEntries();
    std::string path = WritePackage(entries);
    // A folder of the entry's name: its file cannot be created, for root as well.
    std::filesystem::create_directory(out / "database.hdr");
    CSelfExtractor reader(path);
    Progress progress;
    // Entries 0 and 1 come after the blocked entry 2 in unpacking order, so their files show that
    // the run went on past the failure. The result still reports it.
    EXPECT_EQ(reader.UnpackAll(out.Path(), RecordProgress, &progress),
              package::kResultCannotCreate);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        SCOPED_TRACE(entries[i].first);
        if (i == 2) {
            EXPECT_EQ(reader.LastResultOf(i), package::kResultCannotCreate);
            continue;
        }
        EXPECT_EQ(reader.LastResultOf(i), package::kResultSuccess);
        EXPECT_EQ(ReadAll(out / entries[i].first), entries[i].second);
    }
    const auto after =
        std::count(progress.events.begin(), progress.events.end(),
                   std::make_pair(int{package::kProgressAfterEntry}, std::string("database.hdr")));
    // The event after an entry is a sign of success: an entry that failed does not get one.
    EXPECT_EQ(after, 0);
    EXPECT_EQ(reader.UnpackEntry(2, out.Path()), package::kResultCannotCreate);
    // A single unpack returns the result of its own entry, untouched by the failure of another one
    // just before.
    EXPECT_EQ(reader.UnpackEntry(1, out.Path()), package::kResultSuccess);
}

TEST_F(ExtractorTest, ReadOnlyFileInTheFolderCannotBeOverwritten) {
    // Permission bits do not hold root back, so the file would be overwritten and the test would
    // fail for no fault of the extractor.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files; the folder case covers it";
    std::string path = WritePackage({{"locked", "new"}, {"free", "free"}});
    ASSERT_TRUE(package::WriteRawFile(out / "locked", "old"));
    ::chmod((out / "locked").c_str(), 0444);
    CSelfExtractor reader(path);
    EXPECT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultCannotCreate);
    // The old content is still there, so the refused attempt neither emptied nor removed the file.
    EXPECT_EQ(ReadAll(out / "locked"), "old");
    EXPECT_EQ(ReadAll(out / "free"), "free");
}

TEST_F(ExtractorTest, SecondUnpackOverwritesTheFirst) {
    const auto entries = TypicalEntries();
    std::string path = WritePackage(entries);
    CSelfExtractor reader(path);
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    for (const auto& e : entries) {
        // 300000 bytes is more than the largest entry (100000), so a file that was overwritten but
        // not cut to its new length would keep a tail of '#' and fail the comparison.
        ASSERT_TRUE(package::WriteRawFile(out / e.first, std::string(300000, '#')));
    }
    ASSERT_EQ(reader.UnpackAll(out.Path(), nullptr, nullptr), package::kResultSuccess);
    for (const auto& [name, content] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(out / name), content);
    }
}

TEST_F(ExtractorTest, FolderWithOrWithoutTrailingSeparatorNamesTheSameFiles) {
    std::string path = WritePackage({{"one", "1"}, {"two", "22"}});
    for (const std::string& folder : {out.Path(), out.WithSeparator()}) {
        SCOPED_TRACE(folder);
        // Without this, files from the first round could pass for those of the second.
        std::filesystem::remove(out / "one");
        std::filesystem::remove(out / "two");
        CSelfExtractor reader(path);
        ASSERT_EQ(reader.UnpackAll(folder, nullptr, nullptr), package::kResultSuccess);
        EXPECT_EQ(FilesIn(out.Path()), (std::set<std::string>{"one", "two"}));
        ASSERT_EQ(reader.UnpackEntry(1, folder), package::kResultSuccess);
        EXPECT_EQ(ReadAll(out / "two"), "22");
    }
}

// Percent takes the recorded size s and the amount consumed t. Up to 10000000 it multiplies first:
// 9999999 * 100 / 10000000 = 99, and the product still fits in 32 bits. Above that it divides s
// first, as t * 100 could overflow: 0xFFFFFFFF / 100 is 42949672, which goes into 0xFFFFFFFF 100
// times. A size of 0 counts as finished, and results over 100 are cut to 100.
TEST(PercentOfEntry, FollowsTheThirtyTwoBitRule) {
    struct Case {
        uint32_t s, t;
        int expected;
    } cases[] = {
        {0, 0, 100},
        {0, 5000, 100},
        {200, 0, 0},
        {200, 50, 25},
        {200, 199, 99},
        {200, 200, 100},
        {10000000, 9999999, 99},  // the largest size of the t * 100 / s form
        {10000001, 5000000, 50},  // t / (s / 100) = 5000000 / 100000
        {20000000, 10000000, 50},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100},  // no 32-bit overflow at the top
        {100, 1000, 100},                 // more consumed than recorded stays at 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "s=" << c.s << " t=" << c.t);
        EXPECT_EQ(CSelfExtractor::Percent(c.s, c.t), c.expected);
    }
    CSelfExtractor idle("unused");
    EXPECT_EQ(idle.PercentOfEntry(), 100);  // nothing inflated yet: size 0
}

TEST_F(ExtractorTest, InflateProgressClimbsToTheEndOfALargeEntry) {
    // Noise keeps its size when compressed, so the stream spans about 25 blocks of 4096 bytes. The
    // first is some 4 percent of the whole, which leaves room below the limit of 10.
    const std::string big = NoiseBytes(100000, 9);
    std::string path = WritePackage({{"big", big}});
    CSelfExtractor reader(path);
    Progress progress;
    ASSERT_EQ(reader.UnpackAll(out.Path(), RecordProgress, &progress), package::kResultSuccess);
    ASSERT_GT(progress.percents.size(), 10u);
    // Equal neighbours are allowed: the percentage may stand still but must not fall.
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    EXPECT_LT(progress.percents.front(), 10);
    EXPECT_GT(progress.percents.back(), 90);
}

// A stop request ends the unpacking between two blocks: the entry under way loses its partial
// file, nothing after it is begun, and the failure says it was stopped.
struct StopCase {
    // Also the ending of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int code;           // the progress code at which the stop comes
    const char* entry;  // of this entry (the first such call)
};

// Entries are unpacked from last to first, so "after" is done before "big" is begun. The first
// case stops inside "big", the second between the two, and both must leave the same state behind.
const StopCase kStops[] = {
    {"InsideALongEntry", package::kProgressInflate, "big"},
    {"BetweenTwoEntries", package::kProgressAfterEntry, "after"},
};

// What StopAt carries from one call to the next: when to request the stop, whether it has done so,
// and whatever still happened afterwards.
struct StopWatch {
    const StopCase* when = nullptr;
    // Needed because the inflate event brings only a percentage and does not say which entry it
    // belongs to.
    std::string current;  // the entry being unpacked
    bool requested = false;
    int blocksAfterTheStop = 0;
    std::vector<std::string> begunAfterTheStop;
};

// Requests the stop at the first call that matches the case and counts what follows. The counting
// comes before the request, so the block or entry at which the stop arrives is not itself counted
// as coming after it.
void StopAt(int code, const void* data, void* user) {
    auto* watch = static_cast<StopWatch*>(user);
    if (code == package::kProgressBeforeEntry) {
        watch->current = static_cast<const package::PackageEntry*>(data)->name;
        if (watch->requested) watch->begunAfterTheStop.push_back(watch->current);
    }
    if (code == package::kProgressInflate && watch->requested) ++watch->blocksAfterTheStop;
    // The requested flag makes this happen once, although a long entry reports inflate progress
    // many times.
    if (!watch->requested && code == watch->when->code && watch->current == watch->when->entry) {
        watch->requested = true;
        platform::RequestStop(SIGTERM);
    }
}

class UnpackStop : public ::testing::TestWithParam<StopCase> {
protected:
    // The stop request belongs to the process, not to a reader. One left over from another test
    // would end this unpacking at once, and one left behind here would do the same to the next.
    void SetUp() override { platform::ClearStopRequest(); }
    void TearDown() override { platform::ClearStopRequest(); }
    ScratchFolder files;
    ScratchFolder out;
};

TEST_P(UnpackStop, EndsBetweenBlocksAndLeavesNoPartialFile) {
    // Noise does not compress: the long entry takes a hundred blocks of the package.
    const std::string path = files / "package.bin";
    ASSERT_TRUE(package::WritePackageFile(
        path, kStub, {{"4", ""}, {"big", NoiseBytes(400000, 21)}, {"after", "x"}}));
    CSelfExtractor reader(path);
    StopWatch watch;
    watch.when = &GetParam();
    // A stopped run returns the same code as a file that cannot be created; the cause in the
    // failure record is what tells the two apart.
    EXPECT_EQ(reader.UnpackAll(out.Path(), StopAt, &watch), package::kResultCannotCreate);
    ASSERT_TRUE(watch.requested);
    EXPECT_EQ(watch.blocksAfterTheStop, 0);
    EXPECT_TRUE(watch.begunAfterTheStop.empty())
        << ::testing::PrintToString(watch.begunAfterTheStop);
    EXPECT_EQ(FilesIn(out.Path()), (std::set<std::string>{"after"}));
    // One failure only, for "big" at index 1, even when the stop came before it was begun. Entry
    // "4", which would have followed, is not listed as failed.
    ASSERT_EQ(reader.FailureCount(), 1);
    EXPECT_EQ(reader.FailureAt(0).entry, 1);
    EXPECT_EQ(reader.FailureAt(0).cause, package::UnpackCause::kStopped);
    EXPECT_EQ(reader.LastResultOf(0), 0) << "never begun";
    // What the clean-up deletes at exit: the one file that is there.
    ASSERT_EQ(reader.WrittenCount(), 1);
    EXPECT_EQ(reader.WrittenPath(0), out / "after");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                             return std::string(row.param.name);
                         });

// Damage inside one stream: the entry counts as failed, its partial file goes, the others
// unpack.
TEST_F(ExtractorTest, DamagedStreamIsNotCountedAsUnpacked) {
    const std::string victimContent = NoiseBytes(50000, 10);
    const std::vector<NamedContent> entries = {
        {"first", "first content"}, {"victim", victimContent}, {"last", "last content"}};
    const std::string good = package::BuildPackageBytes(kStub, entries);
    // The records give the place of the victim's stream within the good bytes, so each case can
    // damage that stream and leave its neighbours alone.
    const auto records = RecordsOf(entries);
    const size_t start = static_cast<size_t>(records[1].streamOffset);
    const size_t length = records[1].compressedSize;

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        std::string b = good;
        // The last byte of a stream belongs to its check value. All the data inflates properly
        // here, and the fault shows only at the very end, after the content has been produced.
        b[start + length - 1] = static_cast<char>(b[start + length - 1] ^ 0x01);  // Adler-32
        cases.push_back({"wrong check value", b});
    }
    {
        std::string b = good;
        // The low four bits of the first byte name the method, and 8 is deflate; 0x79 makes it 9.
        b[start] = 0x79;  // not a zlib header
        cases.push_back({"bad header", b});
    }
    {
        std::string b = good;
        // The header, the stream's length and its check value stay as they were; only 40 bytes
        // inside differ.
        for (size_t i = start + 100; i < start + 140; ++i) b[i] = static_cast<char>(0xFF);
        cases.push_back({"bad deflate data", b});
    }
    {
        // The last entry's stream is a stored stream whose length runs past the end of the
        // file: inflate eats the directory as data and meets the end of the file.
        std::string stored;
        stored += "\x78\x01";
        stored += '\x01';  // final stored block
        // The block length is FF FF, so 65535, followed by its complement 00 00 as the format
        // demands. The block header is thus valid, while the text behind it has only 29 bytes.
        stored += static_cast<char>(0xFF);
        stored += static_cast<char>(0xFF);
        stored += static_cast<char>(0x00);
        stored += static_cast<char>(0x00);
        stored += "only a few bytes of the block";
        std::vector<package::PackageEntry> dir = RecordsOf({{"first", "first content"}});
        std::string b = kStub + package::CompressStream("first content");
        package::PackageEntry cut;
        cut.name = "victim";
        // Taken before the stored stream is appended, while the size of b is still the place where
        // that stream will start.
        cut.streamOffset = static_cast<int32_t>(b.size());
        cut.compressedSize = static_cast<uint32_t>(stored.size());
        // Agrees with the length in the block header, so the record itself gives no hint of the
        // damage.
        cut.uncompressedSize = 65535;
        b += stored;
        dir.push_back(cut);
        cases.push_back({"cut short by the end of the file", b + package::EncodeDirectory(dir)});
    }
    {
        // Offset beyond the end of the file: not a byte to read.
        std::vector<package::PackageEntry> dir = records;
        // Close to the largest int32_t but still positive, so it is a possible position that
        // merely lies past the end. A negative offset is treated differently, as the test after
        // this one shows.
        dir[1].streamOffset = 0x7FFFFFF0;
        // Cuts off the old directory and keeps the stub and the streams; the changed directory
        // then takes its place.
        std::string b = good.substr(0, good.size() - package::EncodeDirectory(records).size());
        cases.push_back({"offset beyond the file", b + package::EncodeDirectory(dir)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that no file from an earlier case can hide or imitate a
        // result.
        ScratchFolder target;
        std::string path = WriteBytes(c.bytes);
        CSelfExtractor reader(path);
        Progress progress;
        ASSERT_EQ(reader.UnpackAll(target.Path(), RecordProgress, &progress),
                  package::kResultDamaged);
        EXPECT_EQ(reader.LastResultOf(1), package::kResultDamaged);
        EXPECT_FALSE(Exists(target / "victim"));
        // Only "first" is checked, because the package that is cut short has no entry named
        // "last".
        EXPECT_EQ(ReadAll(target / "first"), "first content");
        for (const auto& event : progress.events) {
            EXPECT_FALSE(event.first == package::kProgressAfterEntry && event.second == "victim");
        }
        EXPECT_EQ(reader.UnpackEntry(1, target.Path()), package::kResultDamaged);
        EXPECT_FALSE(Exists(target / "victim"));

        // A file that cannot be created weighs more than a damaged stream.
        std::filesystem::remove(target / "first");
        std::filesystem::create_directory(target / "first");
        // The victim is still damaged in this run, so both kinds of failure occur and the result
        // has to choose between them.
        EXPECT_EQ(reader.UnpackAll(target.Path(), nullptr, nullptr), package::kResultCannotCreate);
    }
}

TEST_F(ExtractorTest, StreamOffsetBeforeTheStartIsAFileError) {
    std::vector<package::PackageEntry> dir = RecordsOf({{"a", "a"}});
    // A position before the start of the file cannot be sought at all. This leaves both unpacking
    // calls as an exception instead of becoming a result code for the entry, so a caller must be
    // ready to catch it.
    dir[0].streamOffset = -5;
    std::string path =
        WriteBytes(kStub + package::CompressStream("a") + package::EncodeDirectory(dir));
    CSelfExtractor reader(path);
    EXPECT_THROW(reader.UnpackAll(out.Path(), nullptr, nullptr), platform::FileError);
    EXPECT_THROW(reader.UnpackEntry(0, out.Path()), platform::FileError);
}

// Names that would leave the target folder are never written and count as failed.
TEST_F(ExtractorTest, UnsafeNamesAreNotWritten) {
    // Backslash and colon are ordinary characters in a POSIX file name but separate folders and
    // drives on Windows; names with them are refused here too.
    const std::vector<std::string> unsafe = {"",      ".",        "..",     "../escaped",
                                             "sub/x", "..\\back", "C:evil", "/abs"};
    for (const std::string& name : unsafe) {
        SCOPED_TRACE("name '" + name + "'");
        ScratchFolder parent;
        const std::string folder = parent / "target";
        std::filesystem::create_directory(folder);
        // With this folder in place "sub/x" could really be created, so its absence is due to the
        // check of the name and not to a missing folder.
        std::filesystem::create_directory(folder + "/sub");
        std::string path = WritePackage({{"good", "g"}, {name, "payload"}});
        CSelfExtractor reader(path);
        EXPECT_EQ(reader.UnpackAll(folder, nullptr, nullptr), package::kResultCannotCreate);
        EXPECT_EQ(reader.LastResultOf(1), package::kResultCannotCreate);
        EXPECT_EQ(ReadAll(folder + "/good"), "g");
        EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"good", "sub"}));
        EXPECT_TRUE(FilesIn(folder + "/sub").empty());
        // The target lies one level down so that "../escaped" would land in parent, where this
        // listing would show it.
        EXPECT_EQ(FilesIn(parent.Path()), std::set<std::string>{"target"});
        EXPECT_EQ(reader.UnpackEntry(1, folder), package::kResultCannotCreate);
    }
}

TEST_F(ExtractorTest, IndexOutsideTheTableGivesCannotCreateAndAnEmptyEntry) {
    std::string path = WritePackage({{"a", "1"}, {"b", "2"}});
    CSelfExtractor reader(path);
    // The values lie on both sides of each limit: -1 before the table, 2 just past the two
    // entries, 255 in the last slot of a full table and 256 just past it.
    for (int index : {-1, 2, 255, 256, 100000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(reader.UnpackEntry(index, out.Path()), package::kResultCannotCreate);
        const auto entry = reader.EntryAt(index);
        EXPECT_EQ(entry.name, "");
        EXPECT_EQ(entry.compressedSize, 0u);
        EXPECT_EQ(entry.streamOffset, 0);
    }
    // None of the refused indexes fell back to a real entry, which would have left "a" or "b"
    // here.
    EXPECT_TRUE(FilesIn(out.Path()).empty());
}

// Spaces, inner dots and bytes above 0x7F are accepted; separators, colons, the empty name and
// names made only of dots are not.
TEST(IsSafeEntryName, AcceptsOnlyPlainFileNames) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {{"Language.ini", true},
                 {" Product 2026.12.18", true},
                 {"...", false},  // Windows drops the trailing dots
                 {"\xE9t\xE9", true},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"a/b", false},
                 {"a\\b", false},
                 {"c:", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(package::IsSafeEntryName(c.name), c.safe);
    }
}

}  // namespace
