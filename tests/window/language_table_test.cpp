// The language table: filled from Language.ini in the temp folder, built-in English texts for
// whatever the file does not supply, then the title and the control texts written in order.
#include "window/language_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/support/test_dialog_host.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/memory_limited_child.h"
#endif
#include "window/controls.h"
#include "window/orvane_update_dlg.h"

namespace {

const char* const kBuiltIn[language::kSlotCount] = {
    "Voice Update",
    "FW and DB Update",
    "FW and Voice and DB Update",
    "USB",
    "USB : X (Not connected)",
    "USB : O (connected)",
    "USB : DLL load fail",
    "Update Information",
    "Version :",
    "Firmware Update",
    "Firmware download is completed",
    "DB Update",
    "DB download is completed",
    "Voice Update",
    "Voice download is completed",
    "Start Update",
    "Exit",
};

// A file shaped like the one packages carry: four sections, CR LF line ends, none after the
// last line, and the same key numbers in every section. "VOICEMAIN" lacks keys 13 and 14.
std::string PackageLikeFile() {
    std::string text;
    auto section = [&text](const std::string& name, const std::vector<int>& keys) {
        if (!text.empty()) text += "\r\n";
        text += "[" + name + "]";
        for (int k : keys)
            text += "\r\n" + std::to_string(k) + "=" + name + " text " + std::to_string(k);
    };
    auto range = [](int first, int last) {
        std::vector<int> keys;
        for (int k = first; k <= last; ++k) keys.push_back(k);
        return keys;
    };
    section("MAIN", range(0, 22));
    section("OPTIONS", range(0, 20));
    section("OPTIONSTATUS", range(0, 3));
    std::vector<int> voice = range(0, 12);
    voice.push_back(15);
    voice.push_back(16);
    section("VOICEMAIN", voice);
    return text;
}

class LanguageTableTest : public ::testing::Test {
protected:
    LanguageTableTest() : dlg(host, folder / "no-package.exe") {
        host.SetDialog(&dlg);
        dlg.m_tempFolder = folder.WithSeparator();
    }
    void WriteLanguageFile(const std::string& text) {
        ASSERT_TRUE(package::WriteRawFile(folder / "Language.ini", text));
    }
    void Load(int32_t mode) {
        dlg.m_updateMode = mode;
        host.calls.clear();
        dlg.LoadLanguageTable();
    }

    testing_support::ScratchFolder folder;
    TestDialogHost host;
    COrvaneUpdateDlg dlg;
};

TEST_F(LanguageTableTest, BuiltInTextsWithoutALanguageFile) {
    Load(4);
    EXPECT_EQ(host.title, "FW and DB Update");
    EXPECT_EQ(host.controls[ids::kExit].text, "Exit");
    EXPECT_EQ(host.controls[ids::kUsbStatus].text, "USB : X (Not connected)");
    for (int n = 0; n < language::kSlotCount; ++n) {
        EXPECT_STREQ(language::Text(n), kBuiltIn[n]) << "slot " << n;
        EXPECT_STREQ(language::BuiltInText(n), kBuiltIn[n]) << "slot " << n;
    }
}

// The file as packages carry it (CR LF), and as editors of other systems save it (LF, or CR
// alone as on old Macs): every line end gives every slot.
TEST_F(LanguageTableTest, PackageFileGivesEverySlotButTheVoiceLabelAndItsCompletion) {
    for (const char* lineEnd : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? (lineEnd[1] == '\n' ? "CR LF" : "CR") : "LF");
        std::string text = PackageLikeFile();
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
            text.replace(at, 2, lineEnd);
            at += std::char_traits<char>::length(lineEnd);
        }
        WriteLanguageFile(text);
        Load(5);
        for (int n = 0; n < language::kSlotCount; ++n) {
            const std::string expected = n == language::kVoiceLabel || n == language::kVoiceDone
                                             ? std::string(kBuiltIn[n])
                                             : "VOICEMAIN text " + std::to_string(n);
            EXPECT_EQ(language::Text(n), expected) << "slot " << n;
        }
        EXPECT_EQ(host.title, "VOICEMAIN text 2");
        EXPECT_EQ(host.controls[ids::kVoiceLabel].text, "Voice Update");
        EXPECT_EQ(host.controls[ids::kExit].text, "VOICEMAIN text 16");
    }
}

TEST_F(LanguageTableTest, OnlyTheVoiceMainSectionChangesSlots) {
    // Every other section has every key; "VOICEMAIN" has none of them.
    std::string text = PackageLikeFile();
    text = text.substr(0, text.find("[VOICEMAIN]")) + "[VOICEMAIN]\r\n99=x";
    WriteLanguageFile(text);
    Load(3);
    for (int n = 0; n < language::kSlotCount; ++n) {
        EXPECT_STREQ(language::Text(n), kBuiltIn[n]) << "slot " << n;
    }
}

TEST_F(LanguageTableTest, SingleLinesOfTheFile) {
    struct Case {
        const char* what;
        std::string line;
        int slot;
        std::string expected;
    };
    const Case cases[] = {
        {"empty value leaves the caption empty", "3=", 3, ""},
        {"leading zero is another key", "03=x", 3, "USB"},
        {"\"00\" is not the key of slot 0", "00=x", 0, "Voice Update"},
        {"long value keeps its first 127 characters", "7=" + std::string(200, 'L'), 7,
         std::string(127, 'L')},
        {"value of exactly 127 characters", "7=" + std::string(127, 'M'), 7, std::string(127, 'M')},
        {"text reaches the slot byte for byte", "16=Beenden \xE4\xF6\xFC", 16,
         "Beenden \xE4\xF6\xFC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLanguageFile("[VOICEMAIN]\r\n" + c.line + "\r\n");
        Load(4);
        EXPECT_EQ(language::Text(c.slot), c.expected);
        // A missing key affects its own slot only.
        for (int n = 0; n < language::kSlotCount; ++n) {
            if (n != c.slot) {
                EXPECT_STREQ(language::Text(n), kBuiltIn[n]) << "slot " << n;
            }
        }
    }
    WriteLanguageFile("[VOICEMAIN]\r\n3=\r\n");
    Load(4);
    EXPECT_EQ(host.controls[ids::kUsbGroup].text, "");
}

TEST_F(LanguageTableTest, TitleComesFromTheSlotOfTheUpdateMode) {
    WriteLanguageFile("[VOICEMAIN]\r\n0=Title voice\r\n1=Title fw db\r\n2=Title all\r\n");
    struct Case {
        int32_t mode;
        std::string title;  // the window's title afterwards
    };
    // Modes without a title slot keep the template's caption.
    const Case cases[] = {{0, "OrvaneUpdate"}, {1, "OrvaneUpdate"}, {2, "OrvaneUpdate"},
                          {3, "Title voice"},  {4, "Title fw db"},  {5, "Title all"},
                          {6, "OrvaneUpdate"}, {-1, "OrvaneUpdate"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        host.title = "OrvaneUpdate";
        Load(c.mode);
        EXPECT_EQ(host.title, c.title);
        const bool titled = c.mode >= 3 && c.mode <= 5;
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls.front().rfind("title ", 0) == 0, titled);
    }
}

TEST_F(LanguageTableTest, TitleThenControlTextsInTheirOrder) {
    std::string text = "[VOICEMAIN]";
    for (int n = 0; n <= 16; ++n) text += "\r\n" + std::to_string(n) + "=t" + std::to_string(n);
    WriteLanguageFile(text);
    Load(4);
    const std::vector<std::string> expected = {
        "title t1",      "text 1003 t3", "text 1000 t4", "text 1013 t7",  "text 1005 t8",
        "text 1010 t15", "text 1 t16",   "text 1011 t9", "text 1001 t13", "text 1002 t11",
    };
    EXPECT_EQ(host.calls, expected);
}

TEST_F(LanguageTableTest, FileIsLookedUpInTheTempFolderOnly) {
    // A language file beside the temp folder, not in it, is not read.
    testing_support::ScratchFolder other;
    ASSERT_TRUE(package::WriteRawFile(other / "Language.ini", "[VOICEMAIN]\r\n16=Elsewhere"));
    WriteLanguageFile("[VOICEMAIN]\r\n16=Here");
    Load(4);
    EXPECT_STREQ(language::Text(language::kExit), "Here");
#ifdef _WIN32
    // Windows joins the folder and the name with ".\", which names the same file there.
    EXPECT_STREQ(language::FileNameInTempFolder(), ".\\Language.ini");
#else
    EXPECT_STREQ(language::FileNameInTempFolder(), "Language.ini");
#endif
}

#ifndef _WIN32
// A language file of 1 GiB read under a 1.5 GB address-space limit: the reader takes the file as
// a stream and keeps no more of it than a line (at most 64 KiB of one), so the file's size costs
// nothing. The file is sparse: its section and first keys, a hole of 1 GiB that reads as zero
// bytes (one line, far too long to be a key), then the last key, which only a reader that has
// crossed the whole file finds.
TEST_F(LanguageTableTest, AGigabyteFileIsReadInFlatMemory) {
    if (!testing_support::kAddressSpaceLimitWorks) {
        GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for an address-space limit";
    }
    constexpr off_t kHole = off_t{1} << 30;
    const std::string head = "[VOICEMAIN]\r\n0=First of a long file\r\n";
    const std::string tail = "\r\n16=Last of a long file\r\n[OTHER]\r\n15=Not this one\r\n";
    const std::string path = folder / "Language.ini";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const bool written =
        ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
        ::lseek(fd, kHole, SEEK_CUR) >= 0 &&
        ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    ::close(fd);
    ASSERT_TRUE(written) << std::strerror(errno);

    // The child reports what it read through its exit code: 0 when all three slots are right.
    const testing_support::ChildEnd end =
        testing_support::RunWithAddressSpaceLimit(1'500'000'000, [this] {
            Load(4);
            int wrong = 0;
            if (std::strcmp(language::Text(0), "First of a long file") != 0) wrong |= 1;
            if (std::strcmp(language::Text(16), "Last of a long file") != 0) wrong |= 2;
            if (std::strcmp(language::Text(15), "Start Update") != 0) wrong |= 4;
            return wrong;
        });
    ::unlink(path.c_str());  // 1 GiB of names on disk, even if sparse: gone at once
    EXPECT_TRUE(end.exited && end.code == 0) << end.Describe();
    std::printf("peak memory of the child that read the 1 GiB file: %ld KiB\n", end.peakKb);
}
#endif

}  // namespace
