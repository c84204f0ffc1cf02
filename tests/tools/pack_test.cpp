// orvane-pack as vendors use it: create, list, extract and verify, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "package/format.h"
#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/run_command.h"

namespace {

using testing_support::CommandResult;
using testing_support::Exists;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::RunCommand;
using testing_support::ScratchFolder;
using testing_support::SplitLines;

const std::string kLabel = " Product 2026.12.18";

CommandResult Pack(const std::vector<std::string>& args) {
    return RunCommand(ORVANE_PACK, args);
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// Sample inputs of a mode-4 package, made here, and the create command line for them.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputs = {{"stub.exe", "MZ" + NoiseBytes(3000, 1)},
                  {"firmware.hdr", "$\x01" + NoiseBytes(20000, 2)},
                  {"database.hdr", "$\x01" + std::string(50000, 'd')},
                  {"usb_library.so", NoiseBytes(6000, 3)},
                  {"codec.dll", NoiseBytes(500, 4)},
                  {"german.ini", "[VOICEMAIN]\n15=Aktualisieren\n"},
                  {"logo.bmp", testing_support::TinyBitmap()}};
        for (const auto& [name, content] : inputs) {
            ASSERT_TRUE(package::WriteRawFile(in / name, content));
        }
    }
    std::string Input(const std::string& name) { return in / name; }
    std::string Content(const std::string& name) {
        for (const auto& [n, c] : inputs) {
            if (n == name) return c;
        }
        return {};
    }
    std::vector<std::string> CreateArgs(const std::string& out) {
        return {"create",
                "--stub",
                Input("stub.exe"),
                "--out",
                out,
                "--mode",
                "4",
                "--image",
                Input("firmware.hdr"),
                "--image",
                Input("database.hdr"),
                "--library",
                Input("usb_library.so"),
                "--file",
                Input("codec.dll"),
                "--language",
                Input("german.ini"),
                "--logo",
                Input("logo.bmp"),
                "--label",
                kLabel};
    }
    // The entries the package must hold, in order: (name, content).
    std::vector<std::pair<std::string, std::string>> ExpectedEntries() {
        return {{"4", ""},
                {"firmware.hdr", Content("firmware.hdr")},
                {"database.hdr", Content("database.hdr")},
                {"KavoUSB.dll", Content("usb_library.so")},
                {"codec.dll", Content("codec.dll")},
                {"Language.ini", Content("german.ini")},
                {"logo.bmp", Content("logo.bmp")},
                {kLabel, ""}};
    }

    std::vector<std::pair<std::string, std::string>> inputs;
    ScratchFolder in;
    ScratchFolder work;
};

TEST_F(PackTest, CreateListExtractVerifyRoundTrip) {
    const std::string out = work / "OrvaneUpdate.exe";
    auto created = Pack(CreateArgs(out));
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(FilesIn(work.Path()), std::set<std::string>{"OrvaneUpdate.exe"});
    const std::string bytes = ReadAll(out);
    EXPECT_EQ(bytes.substr(0, 3002), Content("stub.exe")) << "the stub comes first, unchanged";
    const auto expected = ExpectedEntries();
    EXPECT_EQ(bytes, package::BuildPackageBytes(Content("stub.exe"), expected));

    // list: index, uncompressed size, compressed size, stream offset, name.
    auto listed = Pack({"list", out});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto lines = SplitLines(listed.out);
    ASSERT_EQ(lines.size(), expected.size());
    size_t offset = Content("stub.exe").size();
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t packed = package::CompressStream(expected[i].second).size();
        EXPECT_EQ(lines[i], std::to_string(i) + "\t" + std::to_string(expected[i].second.size()) +
                                "\t" + std::to_string(packed) + "\t" + std::to_string(offset) +
                                "\t" + expected[i].first);
        offset += packed;
    }

    // extract: every entry under its name.
    const std::string folder = work / "unpacked";
    auto extracted = Pack({"extract", out, folder});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(SplitLines(extracted.out).size(), expected.size());
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(folder + "/" + name), content);
    }
    EXPECT_EQ(FilesIn(folder).size(), expected.size());

    auto verified = Pack({"verify", out});
    EXPECT_EQ(verified.exitCode, 0) << verified.err << verified.out;
    for (const auto& line : SplitLines(verified.out))
        EXPECT_NE(line.find("\tok\t"), std::string::npos) << line;

    auto help = Pack({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("create --stub FILE --out FILE --mode N"), std::string::npos);
}

// An owner who double-clicks the update must not first have to make it executable.
TEST_F(PackTest, UpdateExecutableKeepsTheStubsMode) {
    namespace fs = std::filesystem;
    for (const fs::perms mode : {fs::perms(0755), fs::perms(0644)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::permissions(Input("stub.exe"), mode);
        const std::string out = work / "update";
        fs::remove(out);
        auto created = Pack(CreateArgs(out));
        ASSERT_EQ(created.exitCode, 0) << created.err;
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, mode);
    }
}

TEST_F(PackTest, CreateRefusesPackagesTheUpdaterCannotUse) {
    const std::string out = work / "refused.exe";
    auto base = CreateArgs(out);
    auto with = [&](const std::string& option, const std::string& value) {
        auto args = base;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option) {
                args[i + 1] = value;
                return args;
            }
        }
        args.push_back(option);
        args.push_back(value);
        return args;
    };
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
        ASSERT_TRUE(package::WriteRawFile(in / name, ""));
        manyFiles.push_back("--file");
        manyFiles.push_back(in / name);
    }
    ASSERT_TRUE(package::WriteRawFile(in / "KAVOUSB.DLL", "clash"));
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
        EXPECT_TRUE(FilesIn(work.Path()).empty()) << "nothing written, not even a partial file";
    }
    EXPECT_NE(Pack({}).exitCode, 0);
    EXPECT_NE(Pack({"frobnicate"}).exitCode, 0);
}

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
    const auto firmware = reader.EntryAt(1);
    const size_t middle = static_cast<size_t>(firmware.streamOffset) + firmware.compressedSize / 2;
    bytes[middle] = static_cast<char>(bytes[middle] ^ 0x5A);
    const std::string damaged = work / "damaged.exe";
    ASSERT_TRUE(package::WriteRawFile(damaged, bytes));

    auto verified = Pack({"verify", damaged});
    EXPECT_NE(verified.exitCode, 0);
    const auto lines = SplitLines(verified.out);
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].find("FAILED") != std::string::npos, i == 1);
    }

    const std::string folder = work / "unpacked";
    auto extracted = Pack({"extract", damaged, folder});
    EXPECT_NE(extracted.exitCode, 0);
    EXPECT_NE(extracted.err.find("damaged stream"), std::string::npos) << extracted.err;
    EXPECT_FALSE(Exists(folder + "/firmware.hdr"));
    EXPECT_EQ(FilesIn(folder).size(), 7u);
}

TEST_F(PackTest, VerifyChecksSizesAndPlacesRecordedInTheDirectory) {
    const std::string good = package::BuildPackageBytes("stub", {{"a", "alpha"}, {"b", "beta"}});
    CSelfExtractor reader(in / "x");
    ASSERT_TRUE(package::WriteRawFile(in / "good.bin", good));
    ASSERT_EQ(reader.ReadDirectory(in / "good.bin"), package::kResultSuccess);
    std::vector<package::PackageEntry> records = {reader.EntryAt(0), reader.EntryAt(1)};
    const std::string streams =
        good.substr(0, good.size() - static_cast<size_t>(reader.DirectoryLength()));
    struct Case {
        const char* what;
        int field;  // 0 uncompressed size, 1 compressed size, 2 offset
        int64_t value;
        const char* messageHolds;
    } cases[] = {
        {"uncompressed size too large", 0, 6, "inflates to 5 bytes"},
        {"compressed size too small", 1, 5, "does not end within"},
        {"compressed size into the directory", 1, 40, "reaches into the directory"},
        {"offset before the file", 2, -1, "before the start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto altered = records;
        if (c.field == 0) altered[0].uncompressedSize = static_cast<uint32_t>(c.value);
        if (c.field == 1) altered[0].compressedSize = static_cast<uint32_t>(c.value);
        if (c.field == 2) altered[0].streamOffset = static_cast<int32_t>(c.value);
        ASSERT_TRUE(
            package::WriteRawFile(work / "p.bin", streams + package::EncodeDirectory(altered)));
        auto verified = Pack({"verify", work / "p.bin"});
        EXPECT_NE(verified.exitCode, 0);
        const auto lines = SplitLines(verified.out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(c.messageHolds), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("\tok\t"), std::string::npos) << lines[1];
    }
}

TEST_F(PackTest, ReadingCommandsRefuseFilesWithoutAPackage) {
    ASSERT_TRUE(package::WriteRawFile(work / "plain.exe", NoiseBytes(1000, 9)));
    for (const char* command : {"list", "verify", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, work / "plain.exe"};
        if (std::string(command) == "extract") args.push_back(work / "out");
        auto result = Pack(args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find("carries no package"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
        args[1] = work / "missing.exe";
        EXPECT_NE(Pack(args).exitCode, 0);
    }
}

}  // namespace
