// An updater built from a stub and a package by orvane-pack unpacks its package at start and
// deletes it at exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/run_command.h"

namespace {

using testing_support::Exists;
using testing_support::RunCommand;
using testing_support::ScratchFolder;
using testing_support::SplitLines;

// Packs a real updater, runs it as a child process and reads the tab-separated lines the stub
// prints. The parent can't see the unpacked files itself, because they are deleted before the
// child ends, so the stub's output is the evidence that they existed.
TEST(StartUpEndToEnd, PackedUpdaterUnpacksAtStartAndDeletesAtExit) {
    ScratchFolder inputs;
    ScratchFolder tmp;
    const std::vector<std::pair<std::string, std::string>> files = {
        // Images with whole headers, so that orvane-pack takes them as images.
        {"firmware.hdr", testing_support::DeviceImage(1, 1, 1)},
        {"database.hdr", testing_support::DeviceImage(2, 1, 2)},
        {"codec.dll", "codec"},
        {"lang.ini", "[VOICEMAIN]\n"},
        {"logo.bmp", testing_support::TinyBitmap()}};
    for (const auto& [name, content] : files) {
        ASSERT_TRUE(package::WriteRawFile(inputs / name, content));
    }
    const std::string updater = inputs / "updater";
    // The input names need not be the entry names: lang.ini is expected back as Language.ini, and
    // the mode and the label become entries of their own. The label's leading blank is part of its
    // name and must survive the command line.
    auto created = RunCommand(ORVANE_PACK, {"create",
                                            "--stub",
                                            ORVANE_STUB,
                                            "--out",
                                            updater,
                                            "--mode",
                                            "4",
                                            "--image",
                                            inputs / "firmware.hdr",
                                            "--image",
                                            inputs / "database.hdr",
                                            "--library",
                                            ORVANE_KAVOUSB,
                                            "--file",
                                            inputs / "codec.dll",
                                            "--language",
                                            inputs / "lang.ini",
                                            "--logo",
                                            inputs / "logo.bmp",
                                            "--label",
                                            " Product 2026.12.18"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The updater is started directly as a program, so its owner needs the execute bit; add leaves
    // the other permission bits as they are.
    std::filesystem::permissions(updater, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);

    auto run = RunCommand(updater, {}, {"TMPDIR=" + tmp.Path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string folder;
    std::vector<std::string> unpacked;
    // The stub prints 0 when no mode was learned, so -1 tells a missing mode line apart from that.
    int mode = -1;
    for (const auto& line : SplitLines(run.out)) {
        // Without a tab, find gives npos: the key is then the whole line, and npos + 1 wraps to 0,
        // so substr stays in range.
        const auto tab = line.find('\t');
        const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "folder") folder = value;
        if (key == "mode") mode = std::stoi(value);
        if (key == "file") unpacked.push_back(value);
    }
    EXPECT_EQ(folder.rfind(tmp.Path(), 0), 0u) << run.out;
    EXPECT_EQ(mode, 4);
    // The order is the package's entry order, mode first and label last, since the stub walks the
    // entries by index and prints those whose file exists.
    EXPECT_EQ(unpacked, (std::vector<std::string>{"4", "firmware.hdr", "database.hdr",
                                                  "KavoUSB.dll", "codec.dll", "Language.ini",
                                                  "logo.bmp", " Product 2026.12.18"}));
    EXPECT_FALSE(Exists(folder)) << "the private temp folder and its files are gone after exit";
}

}  // namespace
