// The start-up and the clean-up through the test host: what the window object learns from its
// package, which files appear in the temp folder and which go at exit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "package/roles.h"
#include "platform/cleanup.h"
#include "platform/system.h"
#include "tests/package/scratch_folder.h"
#include "tests/support/test_dialog_host.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"

namespace {

using package::NamedContent;
using testing_support::Exists;
using testing_support::FilesIn;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

const std::string kLabel = " Product 2026.12.18";

std::vector<NamedContent> ModeFourEntries() {
    return {{"4", ""},
            {"firmware.hdr", "$" + NoiseBytes(5000, 1)},
            {"database.hdr", "$" + NoiseBytes(7000, 2)},
            {"KavoUSB.dll", NoiseBytes(3000, 3)},
            {"codec.dll", NoiseBytes(100, 4)},
            {"Language.ini", "[VOICEMAIN]\n8=Fassung : \n"},
            {"logo.bmp", testing_support::TinyBitmap()},
            {kLabel, ""}};
}

// Each test gets its own TMPDIR, so the private temp folder that the start-up makes lies in it.
// TempFolder() keeps one folder per process until it is released, so every test releases it.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TMPDIR", tmp.Path().c_str(), 1); }
    void TearDown() override {
        // Leave no folder behind for the next test's TempFolder() to hand out again.
        const std::string folder = platform::TempFolder();
        std::error_code ec;
        for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
            std::filesystem::remove_all(item.path(), ec);
        }
        platform::ReleaseTempFolder();
    }
    std::string Package(const std::vector<NamedContent>& entries) {
        const std::string path = files / "OrvaneUpdate.bin";
        EXPECT_TRUE(package::WritePackageFile(path, "stub", entries));
        return path;
    }
    std::string VersionText() { return host.controls[ids::kVersionText].text; }

    ScratchFolder tmp;
    ScratchFolder files;
    TestDialogHost host;
};

TEST_F(StartUpTest, PackageIsUnpackedAndItsModeAndLabelAreLearned) {
    const auto entries = ModeFourEntries();
    COrvaneUpdateDlg dlg(host, Package(entries));
    host.SetDialog(&dlg);
    dlg.LoadPackage();

    ASSERT_FALSE(dlg.m_tempFolder.empty());
    EXPECT_EQ(dlg.m_tempFolder.rfind(tmp.Path(), 0), 0u) << dlg.m_tempFolder;
    EXPECT_EQ(dlg.m_tempFolder.back(), '/');
    EXPECT_EQ(dlg.m_updateMode, 4);
    EXPECT_EQ(dlg.m_extractor.m_entryCount, 8);
    for (const auto& [name, content] : entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(dlg.m_tempFolder + name), content);
    }
    EXPECT_EQ(FilesIn(dlg.m_tempFolder).size(), entries.size());
    EXPECT_EQ(VersionText(), std::string(language::Text(language::kVersionPrefix)) + kLabel);
    // The logo object exists exactly when the logo loaded, and then the placeholder is hidden.
    EXPECT_EQ(dlg.m_pLogo != nullptr, !host.controls[ids::kLogoPlaceholder].visible);

    const std::string folder = dlg.m_tempFolder;
    dlg.DeleteUnpackedFiles();
    EXPECT_EQ(dlg.m_pLogo, nullptr);
    EXPECT_FALSE(Exists(folder)) << "the emptied private folder goes too";
}

// A label such as " Version 2.0." and a logo named "logo.bmp.": the files are written as
// Windows writes them, without the trailing dots and blanks, the logo is loaded from that name,
// the label is shown as it stands, and the clean-up deletes them.
TEST_F(StartUpTest, NamesEndingInDotsOrBlanksUnpackAndTheLabelStaysWhole) {
    for (const std::string logoName : {"logo.bmp", "logo.bmp.", "logo.bmp . "}) {
        SCOPED_TRACE("'" + logoName + "'");
        auto entries = ModeFourEntries();
        entries[6].first = logoName;
        entries[7].first = " Version 2.0.";
        COrvaneUpdateDlg dlg(host, Package(entries));
        host.SetDialog(&dlg);
        dlg.LoadPackage();
        EXPECT_NE(dlg.m_pLogo, nullptr) << "the logo is loaded from the name it was written as";
        EXPECT_EQ(VersionText(),
                  std::string(language::Text(language::kVersionPrefix)) + " Version 2.0.");
        EXPECT_EQ(ReadAll(dlg.m_tempFolder + "logo.bmp"), entries[6].second);
        EXPECT_TRUE(Exists(dlg.m_tempFolder + " Version 2.0"));
        EXPECT_EQ(FilesIn(dlg.m_tempFolder).size(), entries.size());
        const std::string folder = dlg.m_tempFolder;
        dlg.DeleteUnpackedFiles();
        EXPECT_FALSE(Exists(folder));
    }
}

TEST_F(StartUpTest, UpdateModeComesFromTheModeEntrysName) {
    struct Case {
        std::string name;
        int32_t mode;
    } cases[] = {{"4", 4}, {" 5", 5}, {"4a", 4}, {"x", 0}, {"3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        auto entries = ModeFourEntries();
        entries[0].first = c.name;
        COrvaneUpdateDlg dlg(host, Package(entries));
        dlg.LoadPackage();
        EXPECT_EQ(dlg.m_updateMode, c.mode);
        EXPECT_TRUE(Exists(dlg.m_tempFolder + c.name));
        dlg.DeleteUnpackedFiles();
    }
}

TEST_F(StartUpTest, WithoutAPackageNothingIsWrittenOrDeleted) {
    const std::string plain = files / "plain.exe";
    ASSERT_TRUE(package::WriteRawFile(plain, NoiseBytes(10000, 5)));
    for (const std::string& path : {plain, files / "missing.exe"}) {
        SCOPED_TRACE(path);
        COrvaneUpdateDlg dlg(host, path);
        dlg.LoadPackage();
        EXPECT_EQ(dlg.m_updateMode, 0);
        EXPECT_EQ(dlg.m_extractor.m_entryCount, 0);
        EXPECT_EQ(VersionText(), "Version : ");
        EXPECT_TRUE(host.controls[ids::kLogoPlaceholder].visible);
        ASSERT_FALSE(dlg.m_tempFolder.empty());
        EXPECT_TRUE(FilesIn(dlg.m_tempFolder).empty());

        // A file of a typical entry name in the folder is not the updater's to delete.
        ASSERT_TRUE(package::WriteRawFile(dlg.m_tempFolder + "Language.ini", "someone's"));
        dlg.DeleteUnpackedFiles();
        EXPECT_EQ(ReadAll(dlg.m_tempFolder + "Language.ini"), "someone's");
        std::filesystem::remove(dlg.m_tempFolder + "Language.ini");
    }
}

TEST_F(StartUpTest, CleanUpDeletesExactlyTheFilesTheEntriesName) {
    auto entries = ModeFourEntries();
    // An entry whose name would reach the folder above: never unpacked, never deleted.
    entries.insert(entries.begin() + 4, {"../victim", "payload"});
    COrvaneUpdateDlg dlg(host, Package(entries));
    dlg.LoadPackage();
    const std::string folder = dlg.m_tempFolder;
    const std::string victim = folder + "../victim";
    ASSERT_TRUE(package::WriteRawFile(victim, "keep me"));
    ASSERT_TRUE(package::WriteRawFile(folder + "stranger.txt", "not from the package"));
    // An entry that is already gone is simply not found.
    std::filesystem::remove(folder + "codec.dll");

    dlg.DeleteUnpackedFiles();
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"stranger.txt"});
    EXPECT_EQ(ReadAll(victim), "keep me");
}

// The package file is removed or replaced while the window is open, and Start Update reads it
// again: the clean-up still deletes exactly what was unpacked, and the private folder goes.
TEST_F(StartUpTest, CleanUpDoesNotDependOnThePackageFileAtExit) {
    enum class Change { Removed, NotAPackage, OtherPackage };
    const struct Case {
        const char* what;
        Change change;
    } cases[] = {{"removed", Change::Removed},
                 {"replaced by a plain file", Change::NotAPackage},
                 {"replaced by another package", Change::OtherPackage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::RemoveRememberedFiles();  // what earlier tests of this process left there
        const auto entries = ModeFourEntries();
        const std::string path = Package(entries);
        COrvaneUpdateDlg dlg(host, path);
        dlg.LoadPackage();
        const std::string folder = dlg.m_tempFolder;
        ASSERT_EQ(FilesIn(folder).size(), entries.size());

        std::set<std::string> expectedGone;
        for (const auto& e : entries) expectedGone.insert(e.first);
        switch (c.change) {
            case Change::Removed:
                std::filesystem::remove(path);
                break;
            case Change::NotAPackage:
                ASSERT_TRUE(package::WriteRawFile(path, NoiseBytes(5000, 9)));
                break;
            case Change::OtherPackage:
                Package({{"5", ""}, {"other.hdr", "$other"}, {" Other 1.0", ""}});
                expectedGone.insert({"5", "other.hdr", " Other 1.0"});
                break;
        }
        // What Start Update does first.
        dlg.m_extractor.UnpackAll(dlg.m_tempFolder, nullptr, &dlg);
        std::set<std::string> present = FilesIn(folder);
        EXPECT_EQ(present, expectedGone);

        dlg.DeleteUnpackedFiles();
        EXPECT_FALSE(Exists(folder)) << "every file went, so the folder went too";

        // The crash clean-up's table has forgotten them: a new file of such a name is left.
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(package::WriteRawFile(folder + "firmware.hdr", "new"));
        platform::RemoveRememberedFiles();
        EXPECT_TRUE(Exists(folder + "firmware.hdr"));
        std::filesystem::remove_all(folder);
    }
}

TEST_F(StartUpTest, PackageOfFewerThanThreeEntriesUsesOnlyTheEntriesItHas) {
    const std::vector<std::vector<NamedContent>> packages = {
        {{"4", ""}},
        {{"5", ""}, {" Label", ""}},
    };
    for (const auto& entries : packages) {
        SCOPED_TRACE(entries.size());
        COrvaneUpdateDlg dlg(host, Package(entries));
        dlg.LoadPackage();
        EXPECT_EQ(dlg.m_updateMode, package::UpdateModeFromName(entries[0].first));
        EXPECT_EQ(VersionText(),
                  std::string(language::Text(language::kVersionPrefix)) + entries.back().first);
        EXPECT_EQ(dlg.m_pLogo, nullptr);
        EXPECT_EQ(FilesIn(dlg.m_tempFolder).size(), entries.size());
        dlg.DeleteUnpackedFiles();
    }
}

TEST_F(StartUpTest, FileErrorWhileUnpackingDoesNotEndTheStartUp) {
    auto entries = ModeFourEntries();
    std::string bytes = package::BuildPackageBytes("stub", entries);
    // Move the logo's stream offset before the start of the file: its seek fails.
    std::vector<package::PackageEntry> records;
    {
        CSelfExtractor reader(Package(entries));
        ASSERT_EQ(reader.ReadDirectory(reader.PackagePath()), package::kResultSuccess);
        for (int i = 0; i < reader.m_entryCount; ++i) records.push_back(reader.EntryAt(i));
        bytes.resize(bytes.size() - static_cast<size_t>(reader.DirectoryLength()));
    }
    records[6].streamOffset = -100;
    const std::string path = files / "broken.bin";
    ASSERT_TRUE(package::WriteRawFile(path, bytes + package::EncodeDirectory(records)));

    COrvaneUpdateDlg dlg(host, path);
    EXPECT_NO_THROW(dlg.LoadPackage());
    EXPECT_EQ(VersionText(), std::string(language::Text(language::kVersionPrefix)) + kLabel);
    // The unpacking stopped at the logo: nothing after it ran.
    EXPECT_FALSE(Exists(dlg.m_tempFolder + "firmware.hdr"));
    EXPECT_FALSE(Exists(dlg.m_tempFolder + "Language.ini"));
    EXPECT_EQ(dlg.m_updateMode, 0);
    dlg.DeleteUnpackedFiles();
    EXPECT_FALSE(Exists(dlg.m_tempFolder + "logo.bmp"));
}

}  // namespace
