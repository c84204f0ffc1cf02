// orvane-pack as vendors use it: create, list, extract and verify, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/pack_fixture.h"
#include "tests/tools/run_command.h"

namespace {

using namespace pack_test;

// Follows one package through create, list, extract and verify, with ExpectedEntries() as the
// reference for the order, names and contents of the entries. The steps share the file made first,
// so create is held by an ASSERT: without its output the later checks would say nothing about
// list, extract or verify.
TEST_F(PackTest, CreateListExtractVerifyRoundTrip) {
    const std::string out = work / "OrvaneUpdate.exe";
    auto created = Pack(CreateArgs(out));
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The work folder must hold the finished package and nothing else, so a temporary file left
    // behind by create fails here even when the package itself is right.
    EXPECT_EQ(FilesIn(work.Path()), std::set<std::string>{"OrvaneUpdate.exe"});
    const std::string bytes = ReadAll(out);
    EXPECT_EQ(bytes.substr(0, Content("stub.exe").size()), Content("stub.exe"))
        << "the stub comes first, unchanged";
    const auto expected = ExpectedEntries();
    // Comparing the whole file with what the package writer builds from the same stub and entries
    // pins the order of the entries, their streams and the directory at once. A change of format
    // in the command alone, or in the writer alone, shows up here.
    EXPECT_EQ(bytes, package::BuildPackageBytes(Content("stub.exe"), expected));

    // list: index, uncompressed size, compressed size, stream offset, name.
    auto listed = Pack({"list", out});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto lines = SplitLines(listed.out);
    ASSERT_EQ(lines.size(), expected.size());
    // The first stream begins right behind the stub, so the running offset starts at the stub's
    // size.
    size_t offset = Content("stub.exe").size();
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The expected compressed size comes from compressing the content again, which relies on
        // CompressStream giving the same number of bytes for the same input as it did when create
        // ran.
        const size_t packed = package::CompressStream(expected[i].second).size();
        // An image's line ends in the CRC-32 of what the updater sends of it.
        const std::string crc =
            i == 1 || i == 2 ? "\tCRC-32 " + SentCrc(expected[i].second) : std::string();
        EXPECT_EQ(lines[i], std::to_string(i) + "\t" + std::to_string(expected[i].second.size()) +
                                "\t" + std::to_string(packed) + "\t" + std::to_string(offset) +
                                "\t" + expected[i].first + crc);
        // Streams lie back to back without padding: the next offset is this one plus the
        // compressed size. With a stub of 100 bytes and a first stream of 8, entry 1 would be
        // listed at 108.
        offset += packed;
    }

    // extract: every entry under its name.
    const std::string folder = work / "unpacked";
    auto extracted = Pack({"extract", out, folder});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    // extract prints one line per entry on stdout; the count is compared here and the files
    // themselves below.
    EXPECT_EQ(SplitLines(extracted.out).size(), expected.size());
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(folder + "/" + name), content);
    }
    // With the contents already matched name by name, an equal count rules out extra files in the
    // folder.
    EXPECT_EQ(FilesIn(folder).size(), expected.size());

    auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.err << verified.out;
    const auto verdicts = SplitLines(verified.out);
    // This has to be an ASSERT, because the loop below uses the index of a verdict line to reach
    // into the expected entries.
    ASSERT_EQ(verdicts.size(), expected.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const std::string crc =
            i == 1 || i == 2 ? "\tCRC-32 " + SentCrc(expected[i].second) : std::string();
        EXPECT_EQ(verdicts[i], std::to_string(i) + "\tok\t" + expected[i].first + crc);
    }
    // verify --json gives the same value.
    auto json = Pack({"verify", "--json", out});
    // The searched text runs from the crc32 key on to the result key, so it also fixes their order
    // and the spacing between them in the JSON. Entry 2 is the second image, one of the two
    // entries that carry a CRC.
    EXPECT_NE(json.out.find("\"crc32\": \"" + SentCrc(expected[2].second) + "\", \"result\""),
              std::string::npos)
        << json.out;

    auto help = Pack({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("create --stub FILE --out FILE --mode N"), std::string::npos);
}

// An owner who double-clicks the update must not first have to make it executable.
TEST_F(PackTest, UpdateExecutableKeepsTheStubsMode) {
    namespace fs = std::filesystem;
    // 0755 alone would also pass if create simply marked its output executable; 0644 shows that
    // the mode is copied from the stub and not set to a constant.
    for (const fs::perms mode : {fs::perms(0755), fs::perms(0644)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::permissions(Input("stub.exe"), mode);
        const std::string out = work / "update";
        // The second pass would otherwise write over the file of the first, and a file that exists
        // can keep its old mode. On the first pass there is nothing to remove, which is no error
        // for this call.
        fs::remove(out);
        auto created = Pack(CreateArgs(out));
        ASSERT_EQ(created.exitCode, 0) << created.err;
        // The mask keeps the nine read, write and execute bits, so special bits such as
        // set-group-ID do not take part in the comparison.
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, mode);
    }
}

// Starts from a command line that works and spoils one thing per case, so that the refusal can be
// put down to that one thing. The good line has mode 4 and two images, which is why modes 3 and 5
// fail on their image counts.
TEST_F(PackTest, CreateRefusesPackagesTheUpdaterCannotUse) {
    const std::string out = work / "refused.exe";
    auto base = CreateArgs(out);
    auto with = [&](const std::string& option, const std::string& value) {
        return With(base, option, value);
    };
    // Takes out the first occurrence of an option together with the value behind it. Leaving the
    // value in place would shift the arguments and provoke a different error from the missing
    // option that the case is about.
    auto without = [&](const std::string& option) {
        auto args = base;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option) {
                args.erase(args.begin() + static_cast<long>(i),
                           args.begin() + static_cast<long>(i) + 2);
                break;
            }
        }
        return args;
    };
    auto manyFiles = base;
    for (int i = 0; i < 250; ++i) {  // 8 entries + 250 = 258 > 256
        const std::string name = "extra" + std::to_string(i);
        // The extra files are empty but have distinct names, extra0 to extra249, so the limit on
        // entries is what refuses them and not the check for equal names.
        ASSERT_TRUE(package::WriteRawFile(in / name, ""));
        manyFiles.push_back("--file");
        manyFiles.push_back(in / name);
    }
    // The library is stored as KavoUSB.dll, so this name collides with it once letter case is
    // ignored. The two would be separate files on a case-sensitive disk but one file on Windows.
    ASSERT_TRUE(package::WriteRawFile(in / "KAVOUSB.DLL", "clash"));
    // The args are a complete command line, and messageHolds is a part of the expected stderr
    // text, so the rest of the message may be reworded without touching the table.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* messageHolds;
    } cases[] = {
        {"mode 6", with("--mode", "6"), "--mode must be 3"},
        {"mode 4a", with("--mode", "4a"), "--mode must be 3"},
        {"mode 3 with two images", with("--mode", "3"), "sends 1 image"},
        {"mode 5 with two images", with("--mode", "5"), "sends 3 image"},
        {"label with a separator", with("--label", "a/b"), "path separator"},
        {"label with a backslash", with("--label", "a\\b"), "path separator"},
        {"label with a drive colon", with("--label", "C:x"), "drive separator"},
        {"label of 1001 bytes", with("--label", std::string(1001, 'L')), "longer than 1000"},
        {"label '..'", with("--label", ".."), "not a plain file name"},
        {"duplicate names", with("--file", Input("logo.bmp")), "same name"},
        {"names differing in case", with("--file", in / "KAVOUSB.DLL"), "same name"},
        {"more than 256 entries", manyFiles, "at most 256"},
        {"missing --library", without("--library"), "needs --library"},
        {"missing --label", without("--label"), "needs --label"},
        {"missing input file", with("--logo", in / "nope.bmp"), "cannot open"},
        {"unknown option", with("--colour", "red"), "unknown option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = Pack(c.args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.messageHolds), std::string::npos) << result.err;
        // The folder is looked at after each case and not once at the end, so a leftover file is
        // reported under the case that wrote it.
        EXPECT_TRUE(FilesIn(work.Path()).empty()) << "nothing written, not even a partial file";
    }
    // No command at all and an unknown command must both fail through the exit code, since scripts
    // that call the tool have nothing else to go by.
    EXPECT_NE(Pack({}).exitCode, 0);
    EXPECT_NE(Pack({"frobnicate"}).exitCode, 0);
}

// create does not make the missing folders of its output path: it fails and names the step that
// failed.
TEST_F(PackTest, CreateIntoAMissingFolderLeavesNothing) {
    auto result = Pack(CreateArgs(work / "no/such/folder/out.exe"));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("cannot create"), std::string::npos) << result.err;
    EXPECT_TRUE(FilesIn(work.Path()).empty());
}

TEST_F(PackTest, VerifyAndExtractReportADamagedStream) {
    const std::string out = work / "OrvaneUpdate.exe";
    ASSERT_EQ(Pack(CreateArgs(out)).exitCode, 0);
    CSelfExtractor reader(out);
    ASSERT_EQ(reader.ReadDirectory(out), package::kResultSuccess);
    std::string bytes = ReadAll(out);
    // Entry 1 is the first image. Its place in the file is read from the directory and not
    // computed, so the test holds for any stub size and any compressed size.
    const auto firmware = reader.EntryAt(1);
    // streamOffset counts from the start of the file, stub included, so it can index the file's
    // bytes directly. Half the compressed size further on lies inside the stream, away from its
    // first and last bytes.
    const size_t middle = static_cast<size_t>(firmware.streamOffset) + firmware.compressedSize / 2;
    // XOR with a value other than zero changes the byte whatever it was; writing a fixed value
    // could hit the byte already there and damage nothing.
    bytes[middle] = static_cast<char>(bytes[middle] ^ 0x5A);
    const std::string damaged = work / "damaged.exe";
    ASSERT_TRUE(package::WriteRawFile(damaged, bytes));

    auto verified = Pack({"verify", damaged});
    EXPECT_NE(verified.exitCode, 0);
    const auto lines = SplitLines(verified.out);
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // Comparing the two conditions checks both directions: the damaged entry must say FAILED,
        // and the seven others must not. Damage in one stream may not spread to the verdicts of
        // its neighbours.
        EXPECT_EQ(lines[i].find("FAILED") != std::string::npos, i == 1);
    }

    const std::string folder = work / "unpacked";
    auto extracted = Pack({"extract", damaged, folder});
    EXPECT_NE(extracted.exitCode, 0);
    EXPECT_NE(extracted.err.find("damaged stream"), std::string::npos) << extracted.err;
    // The entry that could not be unpacked must leave no file under its name, or a user could take
    // a truncated firmware image for a good one.
    EXPECT_FALSE(Exists(folder + "/firmware.hdr"));
    // Extraction goes on past the damaged entry: of the 8 entries, the 7 sound ones are still
    // written although the command fails.
    EXPECT_EQ(FilesIn(folder).size(), 7u);
}

// Keeps the stub and the streams of a small good package and swaps in a directory with one wrong
// number. That separates faults of the directory from faults of the streams, which the
// damaged-stream test covers.
TEST_F(PackTest, VerifyChecksSizesAndPlacesRecordedInTheDirectory) {
    const std::string good = package::BuildPackageBytes("stub", {{"a", "alpha"}, {"b", "beta"}});
    // The path given here is not the one read: ReadDirectory below names good.bin itself.
    CSelfExtractor reader(in / "x");
    ASSERT_TRUE(package::WriteRawFile(in / "good.bin", good));
    ASSERT_EQ(reader.ReadDirectory(in / "good.bin"), package::kResultSuccess);
    std::vector<package::PackageEntry> records = {reader.EntryAt(0), reader.EntryAt(1)};
    // The directory is the tail of the file, so cutting DirectoryLength() bytes off the end leaves
    // the stub and the two streams. Any re-encoded directory can then be appended to them.
    const std::string streams =
        good.substr(0, good.size() - static_cast<size_t>(reader.DirectoryLength()));
    // A recorded uncompressed size that differs from the stream is only a warning: stored
    // packages carry wrong ones, and the updater unpacks such entries whole.
    struct Case {
        const char* what;
        int field;  // 0 uncompressed size, 1 compressed size, 2 offset
        // Signed and 64 bits wide so that one column can hold sizes as well as the offset -1; the
        // value is narrowed to the type of the field where it is stored.
        int64_t value;
        // Looked for on stderr when the case is a warning and in the entry's own line on stdout
        // when it is a failure.
        const char* messageHolds;
        bool warning;
    } cases[] = {
        {"uncompressed size too large", 0, 6,
         "warning: entry 0 'a': inflates to 5 bytes, the directory records 6", true},
        {"uncompressed size too small", 0, 4,
         "warning: entry 0 'a': inflates to 5 bytes, the directory records 4", true},
        {"uncompressed size 0", 0, 0,
         "warning: entry 0 'a': inflates to 5 bytes, the directory records 0", true},
        {"compressed size too small", 1, 5, "does not end within", false},
        {"compressed size into the directory", 1, 40, "reaches into the directory", false},
        {"offset before the file", 2, -1, "before the start", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the alterations from piling up.
        auto altered = records;
        // The altered record is the first, with content "alpha" of 5 bytes and a stream that
        // starts at 4, behind the 4-byte stub. A compressed size of 40 would make it end at 44,
        // past both short streams and inside the directory.
        if (c.field == 0) altered[0].uncompressedSize = static_cast<uint32_t>(c.value);
        if (c.field == 1) altered[0].compressedSize = static_cast<uint32_t>(c.value);
        if (c.field == 2) altered[0].streamOffset = static_cast<int32_t>(c.value);
        ASSERT_TRUE(
            package::WriteRawFile(work / "p.bin", streams + package::EncodeDirectory(altered)));
        auto verified = Pack({"verify", work / "p.bin"});
        const auto lines = SplitLines(verified.out);
        ASSERT_EQ(lines.size(), 2u);
        // Entry 1 was not touched, so it must still be ok: a wrong record may not throw off the
        // reading of the one after it.
        EXPECT_NE(lines[1].find("\tok\t"), std::string::npos) << lines[1];
        if (c.warning) {
            // (This bare package fails verify as a whole: it has no mode entry, no library.)
            EXPECT_NE(lines[0].find("\tok\t"), std::string::npos) << lines[0];
            EXPECT_NE(verified.err.find(c.messageHolds), std::string::npos) << verified.err;
            // The count of 0 shows that the warned entry was not counted as failed; the command's
            // failure comes from the package as a whole.
            EXPECT_NE(verified.err.find("failed: 0 of 2 entries"), std::string::npos)
                << verified.err;
        } else {
            EXPECT_NE(verified.exitCode, 0);
            EXPECT_NE(lines[0].find(c.messageHolds), std::string::npos) << lines[0];
        }
    }
}

// Stored packages may record 0 for every size: verify warns of each entry whose stream holds
// more, and passes; the updater's reader unpacks every entry whole.
TEST_F(PackTest, PackageRecordingNoSizesVerifiesWithWarningsAndUnpacks) {
    const std::string made = work / "made.exe";
    ASSERT_EQ(Pack(CreateArgs(made)).exitCode, 0);
    CSelfExtractor reader(made);
    ASSERT_EQ(reader.ReadDirectory(made), package::kResultSuccess);
    std::vector<package::PackageEntry> records;
    // Reads the records back from the finished package, so offsets and compressed sizes stay the
    // true ones and the uncompressed size is the one thing changed.
    for (int i = 0; i < reader.m_entryCount; ++i) records.push_back(reader.EntryAt(i));
    for (auto& r : records) r.uncompressedSize = 0;
    const std::string bytes = ReadAll(made);
    const std::string out = work / "no-sizes.exe";
    // The stub and streams are taken byte for byte from the good package, and a directory with the
    // zeroed sizes takes the place of the old one.
    ASSERT_TRUE(package::WriteRawFile(
        out, bytes.substr(0, bytes.size() - static_cast<size_t>(reader.DirectoryLength())) +
                 package::EncodeDirectory(records)));

    auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    for (const auto& line : SplitLines(verified.out)) {
        EXPECT_NE(line.find("\tok\t"), std::string::npos) << line;
    }
    const auto expected = ExpectedEntries();
    size_t warnings = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // An entry without content really has 0 bytes, so its record is right and no warning is
        // due. The mode entry of the package is of this kind.
        if (expected[i].second.empty()) continue;
        SCOPED_TRACE(expected[i].first);
        ++warnings;
        EXPECT_NE(
            verified.err.find("warning: entry " + std::to_string(i) + " '" + expected[i].first +
                              "': inflates to " + std::to_string(expected[i].second.size()) +
                              " bytes, the directory records 0"),
            std::string::npos)
            << verified.err;
    }
    // The loop above finds the expected warnings; the line count makes sure that stderr holds
    // nothing besides them, for instance a warning for an empty entry.
    EXPECT_EQ(SplitLines(verified.err).size(), warnings) << verified.err;

    ScratchFolder unpacked;
    CSelfExtractor updater(out);
    // Runs the reader class itself and not the command, since it must not use the recorded size as
    // a limit. If it did, each file would come out empty and the comparison below would fail.
    EXPECT_EQ(updater.UnpackAll(unpacked.Path(), nullptr, nullptr), package::kResultSuccess);
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(unpacked / name), content);
    }
}

TEST_F(PackTest, ReadingCommandsRefuseFilesWithoutAPackage) {
    ASSERT_TRUE(package::WriteRawFile(work / "plain.exe", NoiseBytes(1000, 9)));
    for (const char* command : {"list", "verify", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, work / "plain.exe"};
        // extract needs a target folder besides the package; without it the command could be
        // refused for its arguments and the missing package would go untested.
        if (std::string(command) == "extract") args.push_back(work / "out");
        auto result = Pack(args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find("carries no package"), std::string::npos) << result.err;
        // The refusal must come before any output, so that a caller reading stdout does not take a
        // partial list for a result.
        EXPECT_TRUE(result.out.empty());
        // The same command line with a path where no file exists. The message is left open here,
        // as it depends on why the file cannot be opened.
        args[1] = work / "missing.exe";
        EXPECT_NE(Pack(args).exitCode, 0);
    }
}

// --- the checks of create ----------------------------------------------------------------

// The problem lines of orvane-pack's stderr: every line but the warnings and the closing one.
std::vector<std::string> ProblemLines(const std::string& err) {
    std::vector<std::string> lines;
    for (const auto& line : SplitLines(err)) {
        // rfind with position 0 can match at the start of the line and nowhere else, which makes
        // it a prefix test that does not search the rest of the line.
        if (line.rfind("orvane-pack: warning: ", 0) == 0) continue;
        if (line.rfind("orvane-pack: refused (", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

// One input of the good mode-4 command line replaced by one that cannot work, and the lines of
// the refusal: each names that input and says what is wrong.
struct Refusal {
    const char* what;
    bool windowsStub;    // the stub is a Windows program (and the library a Windows DLL)
    const char* option;  // the option whose value is replaced
    // A function and not a string, because the input folder belongs to a running test and its path
    // is not known while the table is being built.
    std::string (*value)(const std::string& in);  // the bad input, from the input folder
    // Each string is a part of one stderr line. The number of strings must match the number of
    // problem lines, so an additional complaint by the tool fails the row as well.
    std::vector<std::string> problems;            // one per line, in this order
    // Needed for a row whose stub is a Linux program but whose library is a PE file: windowsStub
    // is false there, yet the row still has to be skipped when no PE fixtures were built.
    bool peInput = false;  // the bad input is made by the mingw-w64 compiler (as on a Windows stub)
};

// GoogleTest prints a parameter through this operator; without it a failing row would be shown as
// a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const Refusal& r) {
    return out << r.what;
}

// Files that vendors could hand over by mistake, made in the input folder.
void MakeBadInputs(const std::string& folder) {
    // An ASSERT inside a lambda returns from the lambda and not from MakeBadInputs. A failed write
    // is still recorded as a failure of the test, but the remaining files are made all the same.
    auto put = [&](const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(package::WriteRawFile(folder + "/" + name, bytes));
    };
    // As an image this file has two faults, a first byte that is not '$' and fewer than 1024
    // bytes, and the matching row expects one line for each.
    put("settings.ini", "[VOICEMAIN]\n15=Aktualisieren\n");
    put("notes.txt", "Logo: see the marketing folder\n");
    // A sound image except for its second byte, so that the refusal cannot come from its size or
    // its mark.
    std::string noUsb = testing_support::DeviceImage(1, 12, 5);
    noUsb[1] = '\0';
    put("no_usb.hdr", noUsb);
    // Two bytes of mark plus 1021 of noise make 1023, one short of the 1024-byte header. The first
    // two bytes are valid so that the length is the single fault.
    put("short.hdr", "$\x01" + NoiseBytes(1021, 6));
    std::string cut = testing_support::TinyBitmap();
    put("cut.bmp", cut.substr(0, cut.size() - 4));  // the header still declares the whole size
    std::string library = FileBytes(ORVANE_KAVOUSB);
    // Written before the machine field is altered below, so this copy differs from the good
    // library by its length alone.
    put("cut.so", library.substr(0, 4096));
    // The field takes two bytes, low byte first, so 183 goes to offset 18 and 0 to offset 19. The
    // exports stay as they were, and the row therefore expects one line about the machine and none
    // about open_dev or open_file.
    library[18] = static_cast<char>(183);  // e_machine: AArch64
    library[19] = 0;
    put("arm64.so", library);
    put("colon:name.dat", "a name Windows cannot hold");
    if (!kPeFixtures.empty()) {
        std::string dll = FileBytes(PeFixture("cdecl.dll"));
        // Offset 0x3C of a PE file holds the position of its "PE" signature. The signature is 4
        // bytes long and the machine field follows it, hence the +4 and +5 below; 0x8664 is stored
        // low byte first as 64 86.
        const size_t pe = package::ReadLe32(reinterpret_cast<const unsigned char*>(&dll[0x3C]));
        dll[pe + 4] = static_cast<char>(0x64);  // COFF machine: x86-64
        dll[pe + 5] = static_cast<char>(0x86);
        put("x64.dll", dll);
    }
}

// Joins the fixture, which supplies the input and work folders, with the parameter interface, so
// that a test can use both the folders and its table row.
class CreateRefusal : public PackTest, public ::testing::WithParamInterface<Refusal> {};

// Checks the shape of a refusal as well as the refusal: one line per problem, in order, each
// beginning with the option and the value at fault, then a closing line that offers --no-checks.
TEST_P(CreateRefusal, NamesEachProblemOnItsOwnLineAndWritesNothing) {
    const Refusal& r = GetParam();
    // Decided before anything is made. A row that needs PE files is skipped and not failed where
    // the cross compiler is absent.
    if ((r.windowsStub || r.peInput) && kPeFixtures.empty()) {
        GTEST_SKIP() << "no mingw-w64 compiler here (scripts/install-deps.sh tests)";
    }
    MakeBadInputs(in.Path());
    auto args = CreateArgs(work / "refused.exe");
    // The Windows stub and a matching DLL go in first and the bad input of the row is laid over
    // them afterwards. In the other order cdecl.dll would replace the bad library and the command
    // would succeed.
    if (r.windowsStub) {
        args =
            With(With(args, "--stub", PeFixture("stub.exe")), "--library", PeFixture("cdecl.dll"));
    }
    const std::string value = r.value(in.Path());
    // The tool has no such option; it marks the row whose bad stub must first be built. packed.exe
    // goes to the input folder, so the work folder stays as it was, and is then passed as --stub.
    if (std::string(r.option) == "--stub-packed") {
        // An update executable made from the good inputs, given as the stub.
        ASSERT_EQ(Pack(With(CreateArgs(value), "--out", value)).exitCode, 0);
        args = With(args, "--stub", value);
    } else {
        args = With(args, r.option, value);
    }
    std::vector<std::string> before = {};
    for (const auto& name : FilesIn(work.Path())) before.push_back(name);

    auto result = Pack(args);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const auto lines = ProblemLines(result.err);
    // Lines and expected problems are walked in parallel below, so unequal counts must end the
    // test here.
    ASSERT_EQ(lines.size(), r.problems.size()) << result.err;
    // The tool's message names the real option, so the table's marker is turned back into --stub
    // before the comparison.
    const std::string option = std::string(r.option) == "--stub-packed" ? "--stub" : r.option;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind("orvane-pack: " + option + " '" + value + "'", 0), 0u)
            << "the line names the input";
        EXPECT_NE(lines[i].find(r.problems[i]), std::string::npos) << r.problems[i];
    }
    EXPECT_NE(result.err.find("nothing written; --no-checks builds it anyway"), std::string::npos);
    std::vector<std::string> after;
    for (const auto& name : FilesIn(work.Path())) after.push_back(name);
    EXPECT_EQ(after, before) << "nothing written, not even a partial file";
}

// A label is a name and not a path, so the folder is ignored. Windows reserves CON as a device
// name in any letter case and also with an extension, so Con.txt would not become an ordinary
// file.
std::string DeviceName(const std::string&) {
    return "Con.txt";
}
std::string BinLs(const std::string&) {
    return "/bin/ls";
}
std::string OtherLibrary(const std::string&) {
    return ORVANE_FIXTURE_OTHER;
}
std::string KavoUsbElf(const std::string&) {
    return ORVANE_KAVOUSB;
}
std::string PeOther(const std::string&) {
    return PeFixture("other.dll");
}
std::string PeStdcall(const std::string&) {
    return PeFixture("stdcall.dll");
}
std::string PeStdcallMsvc(const std::string&) {
    return PeFixture("stdcall_msvc.dll");
}
std::string PeCdecl(const std::string&) {
    return PeFixture("cdecl.dll");
}
std::string PeProgram(const std::string&) {
    return PeFixture("stub.exe");
}
// Turns a file name into a plain function that fits the value pointer of Refusal. A lambda that
// captured the name could not be converted to such a pointer.
template <const char* kName>
std::string InInputs(const std::string& folder) {
    return folder + "/" + kName;
}
// Named arrays at namespace scope, because a string literal cannot be a template argument.
const char kSettingsIni[] = "settings.ini", kNotes[] = "notes.txt", kNoUsb[] = "no_usb.hdr",
           kShort[] = "short.hdr", kCutBmp[] = "cut.bmp", kCutSo[] = "cut.so",
           kArm64[] = "arm64.so", kColon[] = "colon:name.dat", kX64[] = "x64.dll",
           kPacked[] = "packed.exe";

// Expected from create and from verify alike, so both commands have to word a missing export in
// the same way.
const std::string kNoOpenDev = "does not export 'open_dev'";
const std::string kNoOpenFile = "does not export 'open_file'";

// How many lines a row expects follows from what is wrong with its file. /bin/ls gives three: it
// is the wrong kind of ELF and lacks both exports. The AArch64 and x86-64 copies of good libraries
// give one, as their exports are still there. The library cut short also gives one, since its
// exports cannot be read and so are not reported as missing.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CreateRefusal,
    ::testing::Values(
        Refusal{"/bin/ls as the library",
                false,
                "--library",
                BinLs,
                {"is an ELF", kNoOpenDev, kNoOpenFile}},
        Refusal{"a shared object without the exports",
                false,
                "--library",
                OtherLibrary,
                {kNoOpenDev, kNoOpenFile}},
        Refusal{"a shared object for another machine",
                false,
                "--library",
                InInputs<kArm64>,
                {"is an ELF shared object, 64-bit AArch64; this update executable loads an ELF "
                 "shared object, 64-bit x86-64"}},
        Refusal{"a library cut short",
                false,
                "--library",
                InInputs<kCutSo>,
                {"cannot be read to its exports"}},
        Refusal{"a Windows DLL for a Linux stub",
                false,
                "--library",
                PeCdecl,
                {"is a PE DLL for i386; this update executable loads an ELF shared object"},
                true},
        Refusal{"an INI file as an image",
                false,
                "--image",
                InInputs<kSettingsIni>,
                {"does not start with '$'", "fewer than the 1024-byte header"}},
        Refusal{"an image the device does not take over USB",
                false,
                "--image",
                InInputs<kNoUsb>,
                {"has 0 as its second byte"}},
        Refusal{"an image of 1023 bytes",
                false,
                "--image",
                InInputs<kShort>,
                {"holds 1023 bytes, fewer than the 1024-byte header"}},
        Refusal{
            "a text file as the logo", false, "--logo", InInputs<kNotes>, {"is not a BMP file"}},
        Refusal{"a bitmap cut short",
                false,
                "--logo",
                InInputs<kCutBmp>,
                {"is a BMP file that the window's loader refuses"}},
        Refusal{"a text file as the stub",
                false,
                "--stub",
                InInputs<kNotes>,
                {"is neither a PE nor an ELF executable"}},
        Refusal{"a stub that carries a package",
                false,
                "--stub-packed",
                InInputs<kPacked>,
                {"carries a package already"}},
        Refusal{"a label that Windows opens as a device",
                false,
                "--label",
                DeviceName,
                {"the name 'Con.txt' is not a plain file name that the updater would write"}},
        Refusal{"a name that Windows cannot hold",
                false,
                "--file",
                InInputs<kColon>,
                {"the name 'colon:name.dat' holds a drive separator ':'"}},
        Refusal{"a Windows DLL without the exports",
                true,
                "--library",
                PeOther,
                {kNoOpenDev, kNoOpenFile}},
        Refusal{"stdcall exports as mingw names them",
                true,
                "--library",
                PeStdcall,
                {"exports 'open_dev' only decorated, as 'open_dev@0'",
                 "exports 'open_file' only decorated, as 'open_file@4'"}},
        Refusal{"stdcall exports as Microsoft's linker names them",
                true,
                "--library",
                PeStdcallMsvc,
                {"as '_open_dev@0' (stdcall); the updater looks up 'open_dev' undecorated",
                 "as '_open_file@4'"}},
        Refusal{"a Windows program as the library",
                true,
                "--library",
                PeProgram,
                {"is a PE executable for i386; a Windows update executable loads a PE DLL for "
                 "i386",
                 kNoOpenDev, kNoOpenFile}},
        Refusal{"a 64-bit Windows DLL",
                true,
                "--library",
                InInputs<kX64>,
                {"is a PE DLL for x86-64; a Windows update executable loads a PE DLL for i386"}},
        Refusal{"a Linux library for a Windows stub",
                true,
                "--library",
                KavoUsbElf,
                {"is an ELF shared object, 64-bit x86-64; a Windows update executable loads a "
                 "PE DLL for i386"}}),
    [](const ::testing::TestParamInfo<Refusal>& param) {
        // GoogleTest accepts letters, digits and underscores in a test name, so other characters
        // are dropped: "/bin/ls as the library" becomes binlsasthelibrary. Names must also be
        // unique, so two rows may not differ in spaces or punctuation alone.
        std::string name;
        for (const char* c = param.param.what; *c != '\0'; ++c) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can have.
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

// The happy path of a vendor on Windows: the Windows stub and a DLL with cdecl exports.
TEST_F(PackTest, CreateTakesAWindowsDllWithPlainExportsForAWindowsStub) {
    if (kPeFixtures.empty()) GTEST_SKIP() << "no mingw-w64 compiler here";
    const std::string out = work / "Update.exe";
    auto args = With(With(CreateArgs(out), "--stub", PeFixture("stub.exe")), "--library",
                     PeFixture("cdecl.dll"));
    auto created = Pack(args);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // Exit code 0 would still allow warnings; empty stderr shows that good inputs draw none.
    EXPECT_EQ(created.err, "");
    auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

// The firmware and the database image say in their header which they are and how long their
// data is: a swapped pair or a cut image is refused by create, built by --no-checks, and found
// by verify on the built package, each line naming the slot, the file and both values.
struct ImageRow {
    const char* what;
    std::string firmware, database;
    // The refusal's lines, in order: the file each names ("fw.hdr", "db.hdr") and a part of it.
    std::vector<std::pair<std::string, std::string>> problems;
    std::string warning;  // a part of the one warning, on db.hdr, or ""
};

std::vector<ImageRow> ImageRows() {
    using testing_support::DeviceImage;
    // The second argument is the block count that goes into the header: 20 x 256 = 5120 data bytes
    // for the firmware and 30 x 256 = 7680 for the database. The rows below are built from this
    // good pair, so the numbers in the expected messages depend on these two.
    const std::string fw = DeviceImage(1, 20, 11), db = DeviceImage(2, 30, 12);
    std::string dirtyHeader = db;
    // 'x' has the code 120, which is the value the expected warning names for byte 700.
    dirtyHeader[700] = 'x';
    std::string dirtyCommand = db;
    dirtyCommand[15] = 'x';  // bytes 10-15 are the device's; only 16-1023 are zero
    std::string unknownKind = fw;
    // Byte 2 tells the kind of image, 1 for firmware and 2 for database; 7 is neither. The data
    // length stays right, so one problem is reported.
    unknownKind[2] = 7;
    return {
        {"sound images", fw, db, {}, ""},
        {"swapped images",
         db,
         fw,
         {{"fw.hdr",
           "is sent as the firmware image, but its byte 2 is 2, which marks a database image; "
           "the firmware image has 1 there (are the --image files swapped?)"},
          {"db.hdr",
           "is sent as the database image, but its byte 2 is 1, which marks a firmware image"}},
         ""},
        {"a database image cut short",
         fw,
         db.substr(0, 1024 + 7000),
         {{"db.hdr",
           "the database image's header records 7680 data bytes (bytes 8-9: 30 x 256), but the "
           "file holds 7000 after its 1024-byte header"}},
         ""},
        {"a data length of no whole block",
         fw + "x",
         db,
         {{"fw.hdr",
           "the firmware image's header records 5120 data bytes (bytes 8-9: 20 x 256), but the "
           "file holds 5121"}},
         ""},
        {"a byte 2 of no kind",
         unknownKind,
         db,
         {{"fw.hdr",
           "its byte 2 is 7, which marks neither a firmware (1) nor a database (2) image"}},
         ""},
        {"a header not zero behind byte 15",
         fw,
         dirtyHeader,
         {},
         "the database image's header is not zero from byte 16 to 1023 as in the device's "
         "images (byte 700 is 120)"},
        {"the device's bytes 10-15 not zero", fw, dirtyCommand, {}, ""},
    };
}

std::ostream& operator<<(std::ostream& out, const ImageRow& r) {
    return out << r.what;
}

class ImageHeaderCheck : public PackTest, public ::testing::WithParamInterface<ImageRow> {};

// Takes each pair of images through create, then through --no-checks if create refused, and then
// through verify. The same problem texts are expected from create and verify, so the two may not
// drift apart in wording.
TEST_P(ImageHeaderCheck, CreateRefusesWhatVerifyFindsAndNoChecksBuilds) {
    const ImageRow& row = GetParam();
    ASSERT_TRUE(package::WriteRawFile(in / "fw.hdr", row.firmware));
    ASSERT_TRUE(package::WriteRawFile(in / "db.hdr", row.database));
    const std::string out = work / "update.exe";
    auto args = CreateArgs(out);
    // Replaces the values of the --image options in place: the first becomes the firmware and the
    // second the database. Their order on the command line gives them their roles, so a swap here
    // would turn the good rows into the swapped one.
    for (size_t i = 0, image = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--image") args[i + 1] = in / (image++ == 0 ? "fw.hdr" : "db.hdr");
    }
    auto created = Pack(args);
    const auto lines = ProblemLines(created.err);
    ASSERT_EQ(lines.size(), row.problems.size()) << created.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto& [file, text] = row.problems[i];
        EXPECT_EQ(lines[i].rfind("orvane-pack: --image '" + (in / file) + "': ", 0), 0u)
            << "the line names the file";
        EXPECT_NE(lines[i].find(text), std::string::npos) << text;
    }
    // Looks for image warnings alone, so a warning about another input would not fail the row.
    if (row.warning.empty()) {
        EXPECT_EQ(created.err.find("warning: --image"), std::string::npos) << created.err;
    } else {
        EXPECT_NE(created.err.find("warning: --image '" + (in / "db.hdr") + "': " + row.warning),
                  std::string::npos)
            << created.err;
    }
    EXPECT_EQ(created.exitCode, row.problems.empty() ? 0 : 1) << created.err;
    // The output must exist exactly when nothing was refused: a warning does not hold the package
    // back, and a refusal leaves no file.
    EXPECT_EQ(Exists(out), row.problems.empty());
    // A refused row has no package yet, so it is built without the checks; verify below needs a
    // file to read in each row.
    if (!row.problems.empty()) {
        args.push_back("--no-checks");
        created = Pack(args);
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    // verify finds the same on the built package, on the image's own line.
    auto verified = Pack({"verify", out});
    // Building with --no-checks does not make the package pass later: verify repeats the checks
    // and fails with 1 for the rows that create refused.
    EXPECT_EQ(verified.exitCode, row.problems.empty() ? 0 : 1) << verified.out << verified.err;
    const auto entries = SplitLines(verified.out);
    ASSERT_GE(entries.size(), 3u) << verified.out;
    for (const auto& [file, text] : row.problems) {
        // The table names files while verify prints entries by position: the firmware is entry 1
        // and the database entry 2.
        const std::string& line = entries[file == "fw.hdr" ? 1 : 2];
        EXPECT_NE(line.find(text), std::string::npos) << line;
    }
    if (!row.warning.empty()) {
        // The row's warning concerns db.hdr, hence entry 2. verify names the entry where create
        // named the option and the path.
        EXPECT_NE(verified.err.find("warning: entry 2 'db.hdr': " + row.warning),
                  std::string::npos)
            << verified.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageHeaderCheck, ::testing::ValuesIn(ImageRows()),
                         [](const ::testing::TestParamInfo<ImageRow>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// A voice image keeps the plain header check: its header is not read further.
TEST_F(PackTest, VoiceImagesAreCheckedOnlyForTheirMarkAndHeader) {
    // Byte 2, byte 8 and byte 500 are given values that the checks of a firmware or database image
    // would object to: an unknown kind, a block count that does not match the data and a header
    // that is not zero. For a voice image none of them may be reported.
    std::string voice = testing_support::DeviceImage(3, 4, 13);
    voice[2] = 9;
    voice[8] = 0;  // no block count
    voice[500] = 'x';
    ASSERT_TRUE(package::WriteRawFile(in / "voice.hdr", voice));
    // Mode 3 sends one image: the second --image pair goes, the first names the voice image.
    auto voiceArgs = With(With(CreateArgs(work / "voice.exe"), "--mode", "3"), "--image",
                          in / "voice.hdr");
    // The search starts at the second argument so that second - 1 is a valid position even if the
    // very first one matched.
    const auto second = std::find(voiceArgs.begin() + 1, voiceArgs.end(), Input("database.hdr"));
    ASSERT_NE(second, voiceArgs.end());
    // Removes the option together with its value, as the range covers the --image in front of the
    // path and the path itself.
    voiceArgs.erase(second - 1, second + 1);
    auto created = Pack(voiceArgs);
    EXPECT_EQ(created.exitCode, 0) << created.err;
    // Exit code 0 alone would miss a warning, so stderr is searched for any mention of an image.
    EXPECT_EQ(created.err.find("image"), std::string::npos) << created.err;
    auto verified = Pack({"verify", work / "voice.exe"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

// Test packages of the emulator are bad on purpose: --no-checks builds them, says so, and
// verify then names every entry that cannot work, by the role the mode gives it.
TEST_F(PackTest, NoChecksBuildsAnywayAndVerifyReportsEveryRoleThatCannotWork) {
    // Supplies short.hdr and notes.txt, which the command line below refers to in the input
    // folder.
    MakeBadInputs(in.Path());
    const std::string out = work / "bad.exe";
    auto args =
        With(With(With(CreateArgs(out), "--library", "/bin/ls"), "--logo", Input("notes.txt")),
             "--image", Input("short.hdr"));
    args.push_back("--no-checks");
    auto created = Pack(args);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_NE(created.err.find("--no-checks: the inputs are not checked"), std::string::npos)
        << created.err;
    ASSERT_TRUE(Exists(out));

    auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 1);
    const auto lines = SplitLines(verified.out);
    ASSERT_EQ(lines.size(), 8u) << verified.out;
    // Maps the index of an entry to the parts that its one line must hold. The library at 3 has
    // three problems, and verify puts them together on that line where create would print one line
    // for each.
    const std::map<size_t, std::vector<std::string>> failing = {
        {1, {"holds 1023 bytes"}},
        {3, {"is an ELF", kNoOpenDev, kNoOpenFile}},
        {6, {"is not a BMP file"}}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        auto it = failing.find(i);
        // An entry outside the map must be ok, which shows that three bad inputs do not draw
        // complaints about the five others.
        if (it == failing.end()) {
            EXPECT_NE(lines[i].find("\tok\t"), std::string::npos);
            continue;
        }
        for (const auto& problem : it->second)
            EXPECT_NE(lines[i].find(problem), std::string::npos) << problem;
    }
}

// The language file is the window's, read with the same lookup: where the window falls back to
// its own texts or cuts one, create warns and still builds.
TEST_F(PackTest, LanguageFilesTheWindowCannotShowWholeGiveWarningsNotRefusals) {
    // The warnings are parts of stderr lines in their order, and their count must match exactly.
    // In the third-last kind of row, 127 letters of 7 pixels make 889 px; a value of 128 is first
    // cut to 127 and so gives the same width plus a warning about its length.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> warnings;
    } cases[] = {
        {"the package's kind of file", "[MAIN]\r\n1=x\r\n[VOICEMAIN]\r\n1=Update\r\n16=Ende", {}},
        {"section name in other letter case", "[voicemain]\n3=USB\n", {}},
        {"no section VOICEMAIN", "[MAIN]\n3=USB\n", {"has no section \"VOICEMAIN\""}},
        {"empty file", "", {"has no section \"VOICEMAIN\""}},
        {"VOICEMAIN without keys 0 to 16",
         "[VOICEMAIN]\n17=x\n03=y\n",
         {"has no section \"VOICEMAIN\""}},
        // Notepad's "Unicode" and "UTF-8" files are read as the window reads them, the fit
        // check included.
        {"UTF-16 LE with a mark", testing_support::Utf16(u"[VOICEMAIN]\r\n3=USB\r\n"), {}},
        {"UTF-16 BE with a mark, a text too wide",
         testing_support::Utf16(u"[VOICEMAIN]\r\n15=Aktualisierung starten\r\n", true),
         {"key 15 \"Aktualisierung starten\" on the Start Update button (control 1010): 118 px "
          "of text"}},
        {"UTF-8 with a mark, a text too wide",
         "\xEF\xBB\xBF[VOICEMAIN]\r\n15=Aktualisierung starten\r\n",
         {"key 15 \"Aktualisierung starten\" on the Start Update button (control 1010): 118 px "
          "of text"}},
        // Long values do not fit their controls either (7 pixels an 'a', 6 a 'c'); the fit
        // check measures what the window keeps of them.
        {"a value of 127 characters",
         "[VOICEMAIN]\n3=" + std::string(127, 'a') + "\n",
         {"key 3 \"" + std::string(127, 'a') +
          "\" on the USB group box (control 1003): 889 px "
          "of text"}},
        {"a value of 128 characters",
         "[VOICEMAIN]\n3=" + std::string(128, 'a') + "\n",
         {"key 3 of section \"VOICEMAIN\" holds 128 characters; the window shows only the "
          "first 127",
          "key 3 \"" + std::string(127, 'a') +
              "\" on the USB group box (control 1003): 889 px "
              "of text"}},
        {"two long values",
         "[VOICEMAIN]\n0=" + std::string(200, 'b') + "\n16=" + std::string(5000, 'c') + "\n",
         {"key 0 of section \"VOICEMAIN\" holds 200 characters",
          "key 16 of section \"VOICEMAIN\" holds more than 4094 characters",
          "key 16 \"" + std::string(127, 'c') +
              "\" on the Exit button (control 1): 762 px of "
              "text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The good command line already points to german.ini, so writing over that file changes
        // the case without touching the arguments.
        ASSERT_TRUE(package::WriteRawFile(Input("german.ini"), c.text));
        const std::string out = work / "update.exe";
        auto created = Pack(CreateArgs(out));
        EXPECT_EQ(created.exitCode, 0) << created.err;
        const auto lines = SplitLines(created.err);
        ASSERT_EQ(lines.size(), c.warnings.size()) << created.err;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(
                          "orvane-pack: warning: --language '" + Input("german.ini") + "': ", 0),
                      0u)
                << lines[i];
            EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
        }
        auto verified = Pack({"verify", out});
        EXPECT_EQ(verified.exitCode, 0) << "a warning fails nothing: " << verified.err;
        // verify must give as many warnings as create did, although it reads the language file out
        // of the package and not from the input folder.
        EXPECT_EQ(SplitLines(verified.err).size(), c.warnings.size()) << verified.err;
        std::filesystem::remove(out);
    }
}

// The create command line for an update mode: its number of images.
std::vector<std::string> ForMode(std::vector<std::string> args, int mode,
                                 const std::vector<std::string>& images) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        // Drops each --image with its value, whatever their number, because the new set is written
        // behind --mode below.
        if (args[i] == "--image" && i + 1 < args.size()) {
            ++i;
            continue;
        }
        out.push_back(args[i]);
        if (args[i] == "--mode" && i + 1 < args.size()) {
            out.push_back(std::to_string(mode));
            ++i;
            // The count of images is the mode less 2: one for mode 3, two for mode 4 and three for
            // mode 5. The caller must pass at least that many, as the index is not checked, and
            // their order gives the firmware, the database and the voice image.
            for (int k = 0; k < mode - 2; ++k) {
                out.push_back("--image");
                out.push_back(images[static_cast<size_t>(k)]);
            }
        }
    }
    return out;
}

// A language file or label whose text the window would cut off, in an update mode, and the
// warnings (after "orvane-pack: warning: SUBJECT: "). Widths of the window's font at 9 points:
// 'a' 7 pixels, 'i' 3, 'r' 4, '&' 8, "Version :" 48, "Aktualisierung starten" 118.
struct FitRow {
    const char* what;
    int mode;
    std::string ini;
    std::string label;
    // Complete texts and not parts: the test compares whole lines with them, so one changed width
    // or letter fails the row.
    std::vector<std::string> warnings;
};

std::ostream& operator<<(std::ostream& out, const FitRow& r) {
    return out << r.what;
}

// The end of a warning: what the window shows of the text.
std::string Shows(const std::string& visible) {
    return ": the window shows '" + visible + "' (the rest is cut)";
}

// Most rows sit at a limit. Fifteen 'a' and an 'i' are 15 x 7 + 3 = 108 pixels and just fit a
// button; with an 'r' they are 109 and draw a warning. A button's text is centred, so it loses
// both ends: 16 'a' are 112 pixels, 2 are lost on either side, and 14 whole letters remain. Some
// literals are split after \x9C because the letters "be" that follow would be read as more hex
// digits.
const FitRow kFitRows[] = {
    {"the German Start Update on its button",
     4,
     "[VOICEMAIN]\n15=Aktualisierung starten\n",
     kLabel,
     {"key 15 \"Aktualisierung starten\" on the Start Update button (control 1010): 118 px of "
      "text, 108 px of room (the control is 112 px wide)" +
      Shows("ktualisierung starte")}},
    {"a button text as wide as the room inside the frame",
     4,
     "[VOICEMAIN]\n15=" + std::string(15, 'a') + "i\n",
     kLabel,
     {}},
    {"a button text one pixel wider",
     4,
     "[VOICEMAIN]\n15=" + std::string(15, 'a') + "r\n",
     kLabel,
     {"key 15 \"" + std::string(15, 'a') +
      "r\" on the Start Update button (control 1010): 109 "
      "px of text, 108 px of room (the control is 112 px wide)" +
      Shows(std::string(15, 'a'))}},
    {"a mnemonic's '&' takes no room",
     4,
     "[VOICEMAIN]\n16=&" + std::string(15, 'a') + "i\n",
     kLabel,
     {}},
    {"'&&' shows one '&'",
     4,
     "[VOICEMAIN]\n16=" + std::string(14, 'a') + "&&&&\n",
     kLabel,
     {"key 16 \"" + std::string(14, 'a') +
      "&&&&\" on the Exit button (control 1): 114 px of "
      "text, 108 px of room (the control is 112 px wide)" +
      Shows(std::string(13, 'a') + "&")}},
    {"a completion text on the voice label of its template place",
     5,
     "[VOICEMAIN]\n14=" + std::string(43, 'a') + "\n",
     kLabel,
     {"key 14 \"" + std::string(43, 'a') +
      "\" on the voice label (control 1001): 301 px of "
      "text, 296 px of room" +
      Shows(std::string(42, 'a'))}},
    {"the same on the voice label as wide as the window (voice only)",
     3,
     "[VOICEMAIN]\n14=" + std::string(43, 'a') + "\n",
     kLabel,
     {}},
    {"the same where the voice label is hidden",
     4,
     "[VOICEMAIN]\n14=" + std::string(43, 'a') + "\n",
     kLabel,
     {}},
    {"a firmware label as wide as the window",
     4,
     "[VOICEMAIN]\n10=" + std::string(40, 'a') + "\n",
     kLabel,
     {}},
    {"the same on the template's firmware label",
     5,
     "[VOICEMAIN]\n10=" + std::string(40, 'a') + "\n",
     kLabel,
     {"key 10 \"" + std::string(40, 'a') +
      "\" on the firmware label (control 1011): 280 px of "
      "text, 267 px of room" +
      Shows(std::string(38, 'a'))}},
    {"a USB status text",
     4,
     "[VOICEMAIN]\n5=" + std::string(24, 'a') + "\n",
     kLabel,
     {"key 5 \"" + std::string(24, 'a') +
      "\" on the USB status text (control 1000): 168 px of "
      "text, 161 px of room" +
      Shows(std::string(23, 'a'))}},
    {"a group box title that fits", 4, "[VOICEMAIN]\n7=" + std::string(30, 'a') + "\n", kLabel, {}},
    {"a group box title that does not",
     4,
     "[VOICEMAIN]\n7=" + std::string(31, 'a') + "\n",
     kLabel,
     {"key 7 \"" + std::string(31, 'a') +
      "\" on the information group box (control 1013): 217 "
      "px of text, 212 px of room (the control is 226 px wide)" +
      Shows(std::string(30, 'a'))}},
    {"a long label after the built-in version prefix",
     4,
     "[VOICEMAIN]\n15=Start\n",
     " " + std::string(24, 'a'),
     {"key 8 (built-in text) followed by the label \"Version : " + std::string(24, 'a') +
      "\" on the version text (control 1005): 219 px of text, 172 px of room" +
      Shows("Version :")}},
    {"a prefix that the file gives as the built-in text is the file's",
     4,
     "[VOICEMAIN]\n8=Version :\n15=Start\n",
     " " + std::string(24, 'a'),
     {"key 8 followed by the label \"Version : " + std::string(24, 'a') +
      "\" on the version text (control 1005): 219 px of text, 172 px of room" +
      Shows("Version :")}},
    {"several texts, in the order of the controls",
     4,
     "[VOICEMAIN]\n16=" + std::string(16, 'a') + "\n4=" + std::string(24, 'a') + "\n",
     kLabel,
     {"key 4 \"" + std::string(24, 'a') +
          "\" on the USB status text (control 1000): 168 px of "
          "text, 161 px of room" +
          Shows(std::string(23, 'a')),
      "key 16 \"" + std::string(16, 'a') +
          "\" on the Exit button (control 1): 112 px of text, "
          "108 px of room (the control is 112 px wide)" +
          Shows(std::string(14, 'a'))}},
    // A static text breaks at blanks and shows its whole lines: the words that do not fit are
    // gone, none is cut in the middle.
    {"a firmware label of its template place shows the words of its one line",
     5,
     "[VOICEMAIN]\n9=Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t "
     "nicht trennen\n",
     kLabel,
     {"key 9 \"Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t nicht "
      "trennen\" on the firmware label (control 1011): 325 px of text, 267 px of room" +
      Shows("Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t")}},
    // 20 pixels high: a line of 14 and the top 6 pixels of the next.
    {"a firmware label as wide as the window shows a line and the top of the next",
     4,
     "[VOICEMAIN]\n9=Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t "
     "nicht trennen, bis die \xC3\x9C" "bertragung abgeschlossen ist\n",
     kLabel,
     {"key 9 \"Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t nicht "
      "trennen, bis die \xC3\x9C" "bertragung abgeschlossen ist\" on the firmware label (control "
      "1011): 540 px of text, 471 px of room: the window shows 'Firmware-Aktualisierung "
      "l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t nicht trennen, bis die \xC3\x9C"
      "bertragung' and the top 6 px of 'abgeschlossen ist' (the rest is cut)"}},
    // 'U' with diaeresis is 9 pixels wide: twelve of them fill the button's room.
    {"UTF-8 for a Linux stub is measured as the characters it encodes",
     4,
     "[VOICEMAIN]\n15=\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C"
     "\xC3\x9C\xC3\x9C\xC3\x9C\n",
     kLabel,
     {}},
};

class FitCheck : public PackTest, public ::testing::WithParamInterface<FitRow> {};

// Expects the same warnings from create and from verify, which differ in nothing but the subject
// they name, and then none at all from create with --no-checks.
TEST_P(FitCheck, TextsThatWouldBeCutOffGiveWarningsWithKeyControlAndWidths) {
    const FitRow& row = GetParam();
    ASSERT_TRUE(package::WriteRawFile(Input("german.ini"), row.ini));
    // The third image, which mode 5 needs. It begins with '$' and a second byte other than zero
    // and is longer than 1024 bytes, so it passes the plain check of a voice image and adds no
    // line of its own to stderr.
    ASSERT_TRUE(package::WriteRawFile(Input("voice.hdr"), "$\x01" + std::string(3000, 'v')));
    const std::string out = work / "update.exe";
    const auto args =
        With(ForMode(CreateArgs(out), row.mode,
                     {Input("firmware.hdr"), Input("database.hdr"), Input("voice.hdr")}),
             "--label", row.label);
    // The ASSERT in here leaves the lambda and not the test, so a mismatch in create's warnings
    // does not keep verify from being checked.
    const auto expectWarnings = [&](const CommandResult& r, const std::string& subject) {
        const auto lines = SplitLines(r.err);
        ASSERT_EQ(lines.size(), row.warnings.size()) << r.err;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], "orvane-pack: warning: " + subject + ": " + row.warnings[i]);
        }
    };
    // A warning, never a refusal.
    const auto created = Pack(args);
    EXPECT_EQ(created.exitCode, 0) << created.err;
    ASSERT_TRUE(Exists(out));
    expectWarnings(created, "--language '" + Input("german.ini") + "'");
    // verify measures the package's own language file and label the same way.
    const auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    expectWarnings(verified, "'" + out + "'");
    // --no-checks leaves it out.
    std::filesystem::remove(out);
    // Works on a copy, since args is const and has already served the checked run.
    auto unchecked = args;
    unchecked.push_back("--no-checks");
    const auto built = Pack(unchecked);
    EXPECT_EQ(built.exitCode, 0);
    // stderr is not expected to be empty, because --no-checks prints its own notice there; it must
    // merely hold no warning.
    EXPECT_EQ(built.err.find("warning"), std::string::npos) << built.err;
}

INSTANTIATE_TEST_SUITE_P(Texts, FitCheck, testing::ValuesIn(kFitRows),
                         [](const testing::TestParamInfo<FitRow>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// On a Windows stub the window draws the bytes in the system's code page: the same UTF-8
// bytes show as twice as many characters there ("Ãœ", 8 and 11 pixels, for each 9-pixel
// U with diaeresis), too many for the button.
TEST_F(PackTest, FitCheckMeasuresTheBytesAsTheWindowsWindowDrawsThem) {
    if (kPeFixtures.empty()) GTEST_SKIP() << "no mingw-w64 compiler here";
    std::string utf8;
    // Twelve characters of two bytes each. At 9 pixels apiece they would fit the 108 pixels
    // exactly, as the Linux row of the table shows, but as 24 single-byte characters they measure
    // 12 x (8 + 11) = 228.
    for (int i = 0; i < 12; ++i) utf8 += "\xC3\x9C";
    ASSERT_TRUE(package::WriteRawFile(Input("german.ini"), "[VOICEMAIN]\n15=" + utf8 + "\n"));
    const std::string out = work / "Update.exe";
    auto args = With(With(CreateArgs(out), "--stub", PeFixture("stub.exe")), "--library",
                     PeFixture("cdecl.dll"));
    const auto created = Pack(args);
    EXPECT_EQ(created.exitCode, 0) << created.err;
    std::string shown;
    for (int i = 0; i < 12; ++i) shown += "\xC3\x83\xC5\x93";  // U+00C3 U+0153 in UTF-8
    // Centred on the button, it loses 60 pixels on either side.
    std::string visible = "\xC5\x93";
    // 228 - 108 = 120 pixels are too many, 60 on each side. Three pairs take 57, so the cut falls
    // inside the first character of the fourth pair, and the visible text begins with that pair's
    // second character. Four whole pairs follow and reach pixel 152.
    for (int i = 0; i < 4; ++i) visible += "\xC3\x83\xC5\x93";
    // The next first character ends at 160, within the right edge at 60 + 108 = 168. Its partner
    // would end at 171 and is cut.
    visible += "\xC3\x83";
    const std::string warning = "key 15 \"" + shown +
                                "\" on the Start Update button (control 1010): 228 px of text, "
                                "108 px of room (the control is 112 px wide)" +
                                Shows(visible);
    EXPECT_NE(created.err.find(warning), std::string::npos) << created.err;
}

// Packages written by another tool (here the package writer with no checks at all): verify
// takes the roles from the mode entry and finds what create would have refused.
TEST_F(PackTest, VerifyFindsWhatCreateWouldRefuseInPackagesOfOtherTools) {
    const std::string firmware = testing_support::DeviceImage(1, 8, 7);
    const std::string database = testing_support::DeviceImage(2, 8, 8);
    using Entries = std::vector<package::NamedContent>;
    // Seven entries in the order that mode 4 expects: the mode as the name of an empty entry, the
    // two images, the library under its fixed name, the language file, the logo and the label,
    // again as a name without content.
    const Entries good = {{"4", ""},
                          {"FW.hdr", firmware},
                          {"DB.hdr", database},
                          {"KavoUSB.dll", FileBytes(ORVANE_KAVOUSB)},
                          {"Language.ini", "[VOICEMAIN]\n1=Update\n"},
                          {"logo.bmp", testing_support::TinyBitmap()},
                          {" label", ""}};
    const std::string stub = Content("stub.exe");
    struct Case {
        const char* what;
        std::string stub;
        Entries entries;
        // Entries that are not listed here must come out as ok, so the map also says which lines
        // have to stay clean.
        std::map<size_t, std::string> failedEntries;  // index: a part of its line
        // Problems of the package as a whole belong to no entry, so they are looked for on stderr,
        // where the line names the package file.
        std::string wholeProblem;                     // a part of a stderr line, or ""
    };
    // Returns a changed copy and leaves good as it is, so each case differs from the sound package
    // in one entry and the indexes of the others stay put.
    auto edit = [&](size_t index, const std::string& name, const std::string& content) {
        Entries e = good;
        e[index] = {name, content};
        return e;
    };
    Entries unsafe = good;
    // Inserted behind the library, so entries 0 to 3 keep their places and the bad name is entry
    // 4; the language file, logo and label move up by one.
    unsafe.insert(unsafe.begin() + 4, {"a/b", "x"});
    // In some cases each entry is ok and the package still fails. Renaming the library to usb.dll
    // leaves a valid file that the updater would not find, and mode 5 asks for 8 entries where
    // there are 7.
    const Case cases[] = {
        {"a sound package", stub, good, {}, ""},
        {"an INI file as the database image",
         stub,
         edit(2, "DB.hdr", "[VOICEMAIN]\n"),
         {{2, "does not start with '$'"}},
         ""},
        {"/bin/ls as the library",
         stub,
         edit(3, "KavoUSB.dll", FileBytes("/bin/ls")),
         {{3, kNoOpenDev}},
         ""},
        {"a text file as the logo",
         stub,
         edit(5, "logo.bmp", "not a picture"),
         {{5, "is not a BMP file"}},
         ""},
        {"names equal but for letter case",
         stub,
         edit(2, "fw.HDR", database),
         {{2, "has the same name 'fw.HDR' as entry 1 (letter case ignored)"}},
         ""},
        {"a name with a path separator", stub, unsafe, {{4, "holds a path separator"}}, ""},
        {"a name that Windows opens as a device",
         stub,
         edit(4, "aux.ini", "[VOICEMAIN]\n"),
         {{4, "the name 'aux.ini' is not a plain file name"}},
         ""},
        {"a mode entry of no mode", stub, edit(0, "7", ""), {}, "names no update mode"},
        {"no library",
         stub,
         edit(3, "usb.dll", FileBytes(ORVANE_KAVOUSB)),
         {},
         "has no entry 'KavoUSB.dll'"},
        {"too few entries for mode 5", stub, edit(0, "5", ""), {}, "needs at least 8 entries"},
        {"an update executable as the executable part",
         package::BuildPackageBytes(stub, good),
         good,
         {},
         "carries a package already"},
        {"no program in front", "text", good, {}, "is neither a PE nor an ELF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = work / "other-tool.exe";
        // Goes through the package writer directly, because create would refuse most of these. The
        // same path is written anew for each case.
        ASSERT_TRUE(package::WriteRawFile(path, package::BuildPackageBytes(c.stub, c.entries)));
        auto verified = Pack({"verify", path});
        // The expected exit code is derived from the two expectations, so a case cannot list a
        // problem and still count as sound.
        const bool sound = c.failedEntries.empty() && c.wholeProblem.empty();
        EXPECT_EQ(verified.exitCode, sound ? 0 : 1) << verified.out << verified.err;
        const auto lines = SplitLines(verified.out);
        ASSERT_EQ(lines.size(), c.entries.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            auto it = c.failedEntries.find(i);
            if (it == c.failedEntries.end()) {
                EXPECT_NE(lines[i].find("\tok\t"), std::string::npos) << lines[i];
            } else {
                EXPECT_NE(lines[i].find("\tFAILED: "), std::string::npos) << lines[i];
                EXPECT_NE(lines[i].find(it->second), std::string::npos) << lines[i];
            }
        }
        if (!c.wholeProblem.empty()) {
            EXPECT_NE(verified.err.find("orvane-pack: '" + path + "'"), std::string::npos)
                << verified.err;
            EXPECT_NE(verified.err.find(c.wholeProblem), std::string::npos) << verified.err;
        }
    }
}

// The bitmap loader takes no path of 512 bytes or more; the window loads the logo from the temp
// folder, so a vendor's long path must not make create refuse a sound logo, nor pass a bad one.
TEST_F(PackTest, LogosBehindLongPathsAreCheckedAsTheWindowLoadsThem) {
    // A single name is usually limited to 255 bytes, so the length is spread over two nested
    // folders: 250 + 1 + 250 bytes and the file name of 26 with its slash make 527 before the
    // input folder is counted.
    const std::string deep = in / (std::string(250, 'a') + "/" + std::string(250, 'b'));
    std::filesystem::create_directories(deep);
    // The second content starts with "BM" and so passes for a bitmap by its mark. It takes the
    // loader to find it bad, which shows that the loader is really run on files behind long paths.
    for (const auto& [content, accepted] : {std::pair{testing_support::TinyBitmap(), true},
                                            std::pair{std::string("BMnot really"), false}}) {
        SCOPED_TRACE(accepted);
        const std::string logo = deep + "/logo-with-a-long-path.bmp";
        // Guards the premise of the test: with a shorter path both logos would be judged as usual
        // and the limit would not be touched.
        ASSERT_GE(logo.size(), 512u);
        ASSERT_TRUE(package::WriteRawFile(logo, content));
        auto created = Pack(With(CreateArgs(work / "update.exe"), "--logo", logo));
        EXPECT_EQ(created.exitCode, accepted ? 0 : 1) << created.err;
        // Ties the message to the outcome in both directions: the bad logo must be refused for
        // this reason, and the sound one must not draw the message.
        EXPECT_EQ(
            created.err.find("is a BMP file that the window's loader refuses") != std::string::npos,
            !accepted)
            << created.err;
        // After the refused logo there is no file to remove, which this call reports by its return
        // value and not as an error.
        std::filesystem::remove(work / "update.exe");
    }
}

TEST_F(PackTest, HelpListsTheChecks) {
    auto help = Pack({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // These are fragments of the help text and not whole sentences. They keep the documented
    // checks in step with those tested above, so rewording the help may mean changing this list
    // too.
    for (const char* part : {"--no-checks", "open_dev and open_file undecorated", "starts with '$'",
                             "1024", "window's bitmap loader", "carries no package",
                             "\"VOICEMAIN\"", "letter", "measured against that control's width",
                             "Liberation Sans", "96 DPI", "Arial", "Wine draws"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
