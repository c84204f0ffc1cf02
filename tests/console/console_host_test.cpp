// The console host runs the real window object (unpacking, probe, sequencer, worker) on a
// package with the stand-in USB library, and prints what the window would show. Each case
// checks the printed lines, the messages on stderr, the exit code, what reached the "device"
// (the pipe file of the stand-in library) and that the temp folder holds nothing afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/transfer.h"
#include "package/format.h"
#include "package/package_writer.h"
#include "platform/file.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "tests/device/device_test_support.h"
#include "tests/support/temp_variable.h"
#include "window/console/console_dialog_host.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"
#include "window/update_history.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;
using console_host::ConsoleDialogHost;

// Images of 3 and 3 chunks (the last one short): a few progress notices each.
std::string Firmware() {
    return MakeImage(1024 + 3 * 2048);
}
std::string Database() {
    return MakeImage(1024 + 2 * 2048 + 100, 2);
}

enum class Damage { None, ImageStream, SameName };
// The USB access library that the package carries.
enum class Library { StandIn, NotALibrary, WithoutExports, None };

// The package: the mode entry, the images, the stand-in library, the language file, a logo that
// does not load and the label. The language file gives no text by default: the texts are the
// built-in ones.
void WritePackage(const std::string& path, int mode, const std::vector<std::string>& images,
                  Damage damage = Damage::None, const std::string& languageFile = "[OTHER]\r\n",
                  Library library = Library::StandIn) {
    std::vector<std::pair<std::string, std::string>> entries{{std::to_string(mode), ""}};
    const char* names[] = {"FW.hdr", "DB.hdr", "VOICE.hdr"};
    for (size_t i = 0; i < images.size(); ++i) entries.emplace_back(names[i], images[i]);
    // The database image under the firmware image's name, in another letter case.
    if (damage == Damage::SameName) entries[2].first = "fw.HDR";
    const std::string libraryName(package::kLibraryName);
    switch (library) {
        case Library::StandIn:
            entries.emplace_back(libraryName, ReadFile(ORVANE_FAKE_USB_LIBRARY));
            break;
        case Library::NotALibrary:
            entries.emplace_back(libraryName, "this is no library at all");
            break;
        case Library::WithoutExports:
            entries.emplace_back(libraryName, ReadFile(ORVANE_FAKE_USB_NO_EXPORTS));
            break;
        case Library::None:
            break;
    }
    entries.emplace_back(std::string(package::kLanguageName), languageFile);
    entries.emplace_back("Logo.bmp", "not a bitmap");
    entries.emplace_back(" Console 1.0", "");
    std::string bytes;
    package::PackageWriter writer(
        [&bytes](const unsigned char* p, size_t n) { bytes.append(p, p + n); });
    writer.AddStub("stub of the updater\n");
    for (const auto& [name, content] : entries) writer.AddEntry(name, content);
    writer.Finish();
    if (damage == Damage::ImageStream) {
        // The last byte of a stream is part of its check value.
        const package::PackageEntry& e = writer.Entries()[1];
        bytes[static_cast<size_t>(e.streamOffset) + e.compressedSize - 1] ^= 0x55;
    }
    WriteFile(path, bytes);
}

std::string BuiltIn(int slot) {
    return language::BuiltInText(slot);
}

// The lines a progress line prints without a terminal: one at every 10 %.
std::vector<std::string> TenthLines(const std::string& label) {
    std::vector<std::string> lines;
    for (int p = 10; p <= 100; p += 10) lines.push_back(label + ": " + std::to_string(p) + "%");
    return lines;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ConsoleHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temp folder is made (POSIX) or found (Windows) here, so that it can be looked at
        // and so that parallel runs do not share one.
        temp_.emplace(tmp.Path());
        SetDevicePresent(true);
        SetPipeFile(pipe.Path() + "received.bin");
        device::Transfer().seams = fake.Seams();
        platform::InstallStopHandlers();
        platform::ClearStopRequest();
    }
    void TearDown() override {
        device::Transfer().seams = device::TransferSeams{};
        SetDevicePresent(false);
        SetPipeFile("");
        platform::ClearStopRequest();
        temp_.reset();
    }

    // Runs the update of the package in packageDir on the console host; the window object is
    // destroyed (its clean-up done) before this returns.
    // The history's events of the run are kept in json; the outcome's word and meaning in
    // outcomeId and outcomeMeaning.
    int Run(unsigned waitSeconds, bool terminal = false) {
        struct Closed {
            ~Closed() { history::CloseAll(); }
        } closed;
        history::SetJsonOut([this](std::string_view piece) { json.append(piece); });
        ConsoleDialogHost host(out.Sink(), err.Sink(), terminal);
        if (columns > 0) host.SetTerminalColumns([this] { return columns; });
        COrvaneUpdateDlg dlg(host, packagePath());
        const int code = host.Run(dlg, waitSeconds);
        tempFolder = dlg.m_tempFolder;
        outcomeId = host.OutcomeId();
        outcomeMeaning = host.OutcomeMeaning();
        return code;
    }

    std::string packagePath() const { return packageDir / "update.exe"; }
    std::string Received() const {
        std::string bytes;
        platform::ReadWholeFile(pipe.Path() + "received.bin", bytes);
        return bytes;
    }
    // Nothing that the run unpacked is left in its temp folder (POSIX: the folder is gone).
    void ExpectTempFolderClean() {
        ASSERT_FALSE(tempFolder.empty());
#ifndef _WIN32
        EXPECT_FALSE(fs::exists(tempFolder)) << tempFolder;
#endif
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(tmp.Path())) {
            left += entry.path().string() + "\n";
        }
        EXPECT_EQ(left, "");
    }

    ScratchDir tmp;
    ScratchDir packageDir;
    ScratchDir pipe;
    FakeDevice fake;
    // What the host printed on each of its two outputs.
    struct Captured {
        std::string text;
        const std::string& str() const { return text; }
        console_host::TextOut Sink() {
            return [this](std::string_view piece) { text.append(piece); };
        }
    };
    Captured out;
    Captured err;
    std::string tempFolder;
    std::string json;
    std::string outcomeId;
    std::string outcomeMeaning;
    int columns = 0;  // the terminal's width; 0: not known

    // The temp folder is made under base instead.
    void UseTempBase(const std::string& base) { temp_.emplace(base); }

private:
    std::optional<testing_support::TempFolderVariable> temp_;
};

TEST_F(ConsoleHostTest, WholeUpdatePrintsEachImagesProgressAndCompletionAndExitsZero) {
    WritePackage(packagePath(), 4, {Firmware(), Database()});

    EXPECT_EQ(Run(5), console_host::kExitCompleted) << err.str();

    std::vector<std::string> expected{BuiltIn(language::kTitleFwDb),
                                      BuiltIn(language::kVersionPrefix) + " Console 1.0",
                                      BuiltIn(language::kUsbConnected)};
    for (const std::string& line : TenthLines(BuiltIn(language::kFirmwareLabel))) {
        expected.push_back(line);
    }
    expected.push_back(BuiltIn(language::kFirmwareDone));
    for (const std::string& line : TenthLines(BuiltIn(language::kDatabaseLabel))) {
        expected.push_back(line);
    }
    expected.push_back(BuiltIn(language::kDatabaseDone));
    EXPECT_EQ(Lines(out.str()), expected);
    EXPECT_EQ(err.str(), "");
    // The stand-in library makes the pipe file anew for each image: the last one is there whole.
    EXPECT_TRUE(Received() == ExpectedOnPipe(Database()));
    EXPECT_EQ(fake.AttemptCount(), 1 + 3 + 1 + 3) << "header command and chunks of both images";
    ExpectTempFolderClean();
}

TEST_F(ConsoleHostTest, OnATerminalTheBarIsRedrawnInPlaceAndEndsItsLine) {
    WritePackage(packagePath(), 3, {Firmware()});  // three chunks: 33 %, 66 %, 100 %

    EXPECT_EQ(Run(5, true), console_host::kExitCompleted) << err.str();

    const std::string label = BuiltIn(language::kVoiceLabel);
    const std::string full = "\r" + label + " [" + std::string(30, '#') + "] 100%\n";
    const std::string text = out.str();
    EXPECT_NE(text.find(full + BuiltIn(language::kVoiceDone) + "\n"), std::string::npos) << text;
    // Every redraw starts at the line's beginning, and the line is ended once.
    EXPECT_NE(
        text.find("\r" + label + " [" + std::string(9, '#') + std::string(21, '-') + "]  33%\r"),
        std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    EXPECT_EQ(text.find(label + ": "), std::string::npos) << "no tenth lines on a terminal";
    ExpectTempFolderClean();
}

// The cells a line takes on a UTF-8 terminal: one per character, two for the wide ones used
// below (CJK ideographs, U+4E00 on).
int CellsOf(const std::string& line) {
    int cells = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte & 0xC0) == 0x80) continue;
        cells += byte == 0xE4 || byte == 0xE5 || byte == 0xE6 ? 2 : 1;
    }
    return cells;
}

// On a narrow terminal the progress line stays on one line of it: a line as wide as the
// terminal or wider would wrap, and each redraw would leave a copy of it on the screen.
TEST_F(ConsoleHostTest, OnATerminalTheBarFitsItsWidth) {
    const std::string label(99, 'L');
    for (const int width : {80, 40, 12}) {
        SCOPED_TRACE(width);
        out.text.clear();
        columns = width;
        WritePackage(packagePath(), 3, {Firmware()}, Damage::None,
                     "[VOICEMAIN]\r\n13=" + label + "\r\n");

        EXPECT_EQ(Run(5, true), console_host::kExitCompleted) << err.str();

        const std::string text = out.str();
        const size_t first = text.find('\r');
        ASSERT_NE(first, std::string::npos) << text;
        const std::string redraws = text.substr(first + 1, text.find('\n', first) - first - 1);
        int count = 0;
        for (size_t at = 0; at <= redraws.size(); ++count) {
            size_t end = redraws.find('\r', at);
            if (end == std::string::npos) end = redraws.size();
            const std::string line = redraws.substr(at, end - at);
            EXPECT_LT(CellsOf(line), width) << line;
            EXPECT_EQ(line.rfind("LLL", 0), 0u) << "the label's start stays: " << line;
            EXPECT_NE(line.find('%'), std::string::npos) << line;
            at = end + 1;
        }
        EXPECT_EQ(count, 3) << redraws;
        ExpectTempFolderClean();
    }
}

TEST(ProgressBarLine, TakesAtMostTheTerminalsWidthLessOneCell) {
    using text::Encoding;
    const std::string wide = "\xe6\x9b\xb4\xe6\x96\xb0";  // two ideographs, two cells each
    struct Row {
        const char* what;
        std::string label;
        int columns;
        Encoding shown;
        std::string expected;
    };
    const Row rows[] = {
        {"width not known: the whole line", std::string(50, 'a'), 0, Encoding::Utf8,
         std::string(50, 'a') + " [" + std::string(15, '#') + std::string(15, '-') + "]  50%"},
        {"room for all", "Voice", 80, Encoding::Utf8,
         "Voice [" + std::string(15, '#') + std::string(15, '-') + "]  50%"},
        {"the bar shrinks first", std::string(50, 'a'), 80, Encoding::Utf8,
         std::string(50, 'a') + " [" + std::string(10, '#') + std::string(11, '-') + "]  50%"},
        {"then the label is cut", std::string(99, 'a'), 40, Encoding::Utf8,
         std::string(21, 'a') + " [" + std::string(5, '#') + std::string(5, '-') + "]  50%"},
        {"too narrow for a bar", std::string(99, 'a'), 12, Encoding::Utf8,
         std::string(6, 'a') + "  50%"},
        {"a wide character is not cut in half", "x" + wide + wide, 25, Encoding::Utf8,
         "x" + wide + " [" + std::string(5, '#') + std::string(5, '-') + "]  50%"},
        {"a code page's bytes are a cell each", std::string(30, '\xe4'), 40, Encoding::CodePage,
         std::string(21, '\xe4') + " [" + std::string(5, '#') + std::string(5, '-') + "]  50%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string line =
            console_host::ProgressBarLine(row.label, 50, row.columns, row.shown);
        EXPECT_EQ(line, row.expected);
        if (row.columns > 0 && row.shown == Encoding::Utf8) {
            EXPECT_LT(CellsOf(line), row.columns);
        }
    }
}

// A language file whose texts carry terminal control sequences: set the title, clear the
// screen, move up and erase the line above (an earlier failure line), colours, backspaces, DEL, a
// bell and a C1 CSI in UTF-8. On the console each is written as a visible escape, on a terminal and
// off one, and the lines stay what they would be with plain texts.
TEST_F(ConsoleHostTest, ControlCharactersOfThePackagesTextsAreWrittenAsEscapes) {
    const std::string language =
        "[VOICEMAIN]\r\n"
        "0=\x1b]0;Owned\x07Voice\r\n"
        "5=\x1b[2J\x1b[HUSB ok\r\n"
        "8=Version\x1b[1A\x1b[2K :\r\n"
        "13=Voice\x08\x08\x7f\t\xe2\x80\xae\x7f\r\n"
        "14=\x1b[32mDone\x1b[0m \xc2\x9b"
        "31mFailed\r\n";
    const std::string title = "\\x1b]0;Owned\\x07Voice";
    const std::string status = "\\x1b[2J\\x1b[HUSB ok";
    const std::string version = "Version\\x1b[1A\\x1b[2K : Console 1.0";
    // A tab, and a right-to-left override that would turn the rest of the line around.
    const std::string label = "Voice\\x08\\x08\\x7f\\x09\\u202e\\x7f";
    const std::string done = "\\x1b[32mDone\\x1b[0m \\x9b31mFailed";
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        out.text.clear();
        err.text.clear();
        WritePackage(packagePath(), 3, {Firmware()}, Damage::None, language);

        EXPECT_EQ(Run(5, terminal), console_host::kExitCompleted) << err.str();

        const std::string text = out.str();
        for (const char control : {'\x1b', '\x07', '\x08', '\x7f'}) {
            EXPECT_EQ(text.find(control), std::string::npos) << static_cast<int>(control);
        }
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
        EXPECT_EQ(text.find('\t'), std::string::npos);
        std::vector<std::string> expected{title, version, status};
        if (terminal) {
            // Only the host's own redraws return to the line's start.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3) << text;
            expected.push_back("\r" + label + " [" + std::string(9, '#') + std::string(21, '-') +
                               "]  33%\r" + label + " [" + std::string(20, '#') +
                               std::string(10, '-') + "]  67%\r" + label + " [" +
                               std::string(30, '#') + "] 100%");
        } else {
            EXPECT_EQ(text.find('\r'), std::string::npos) << text;
            for (const std::string& line : TenthLines(label)) expected.push_back(line);
        }
        expected.push_back(done);
        EXPECT_EQ(Lines(text), expected);
        ExpectTempFolderClean();
    }
}

struct FailureCase {
    const char* name;
    int mode;
    std::function<void(const std::string& packagePath, FakeDevice& fake)> arrange;
    unsigned waitSeconds;
    int exitCode;
    std::string errText;
    // A line that out must hold, and one that it must not.
    std::string printed;
    std::string notPrinted;
};

class ConsoleHostFailure : public ConsoleHostTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsoleHostFailure, PrintsTheMessageAndExitsWithItsCode) {
    const FailureCase& c = GetParam();
    c.arrange(packagePath(), fake);

    const auto begun = platform::SteadyClock::now();
    EXPECT_EQ(Run(c.waitSeconds), c.exitCode) << out.str() << err.str();
    const auto took = platform::SteadyClock::now() - begun;

    EXPECT_EQ(err.str(), c.errText);
    // The message that ended the run is in the history too, whoever printed it (the window
    // object, or the host when its wait for the device ran out).
    bool inHistory = false;
    for (size_t at = 0; at < c.errText.size() && !inHistory; at = c.errText.find('\n', at) + 1) {
        const std::string last = c.errText.substr(at, c.errText.size() - at - 1);
        // A message's own line end, when it has one, is printed as the host's.
        for (const std::string& text : {last, last + "\n"}) {
            inHistory = inHistory ||
                        json.find("{\"event\":\"message\",\"text\":" + history::JsonString(text) +
                                  ",") != std::string::npos;
        }
        if (c.errText.find('\n', at) == std::string::npos) break;
    }
    EXPECT_TRUE(inHistory) << json;
    EXPECT_EQ(outcomeId, console_host::ExitMeaningId(c.exitCode));
    const std::vector<std::string> lines = Lines(out.str());
    if (!c.printed.empty()) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.printed), lines.end()) << out.str();
    }
    if (!c.notPrinted.empty()) {
        EXPECT_EQ(std::find(lines.begin(), lines.end(), c.notPrinted), lines.end()) << out.str();
    }
    // A hang guard: the wait is bounded by its seconds, the rest by the retries' fake clock.
    EXPECT_LT(took, std::chrono::seconds(c.waitSeconds + 20));
    ExpectTempFolderClean();
}

const std::string kFirmwareDone = language::BuiltInText(language::kFirmwareDone);

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleHostFailure,
    ::testing::Values(
        FailureCase{"AbsentDevice", 4,
                    [](const std::string& path, FakeDevice&) {
                        WritePackage(path, 4, {Firmware(), Database()});
                        SetDevicePresent(false);
                    },
                    1, console_host::kExitNoDevice, "USB disconnect!\n\nCheck USB!\n",
                    language::BuiltInText(language::kUsbNotConnected), ""},
        FailureCase{"RefusedPipe", 4,
                    [](const std::string& path, FakeDevice&) {
                        WritePackage(path, 4, {Firmware(), Database()});
                        SetPipeFile("");
                    },
                    5, console_host::kExitFailed, "Can't open USB device.\n",
                    language::BuiltInText(language::kUsbConnected), kFirmwareDone},
        // The device stops taking data in the middle of the firmware image.
        FailureCase{"UnplugMidImage", 4,
                    [](const std::string& path, FakeDevice& fake) {
                        WritePackage(path, 4, {Firmware(), Database()});
                        fake.fails = [](int attempt, size_t) { return attempt >= 2; };
                    },
                    // Which image failed and why, then the window's message: the header command
                    // and the first chunk went through, of 20 + 3 * 2048 bytes.
                    5, console_host::kExitFailed,
                    "image 1 'FW.hdr' failed: the device refused a write on every attempt, 2068 "
                    "of 6164 bytes sent\nUSB download failed!\n\nCheck USB!\n",
                    BuiltIn(language::kFirmwareLabel) + ": 30%", kFirmwareDone},
        FailureCase{"DamagedPackage", 4,
                    [](const std::string& path, FakeDevice&) {
                        WritePackage(path, 4, {Firmware(), Database()}, Damage::ImageStream);
                    },
                    5, console_host::kExitPackage, "DAMAGED_PACKAGE\n", "", kFirmwareDone},
        // An entry that is not written: the message names it and the cause, as the window's.
        FailureCase{"EntryNotWritten", 4,
                    [](const std::string& path, FakeDevice&) {
                        WritePackage(path, 4, {Firmware(), Database()}, Damage::SameName);
                    },
                    5, console_host::kExitPackage,
                    "OUTPUT_FILE_ERROR\n\nfw.HDR: names the same file as entry 1 (FW.hdr)\n", "",
                    kFirmwareDone},
        // Nothing to send: there is no reason to wait for a device.
        FailureCase{"NoPackage", 0,
                    [](const std::string& path, FakeDevice&) { WriteFile(path, "just a stub"); },
                    60, console_host::kExitPackage, "NOTHING_TO_DO\n", "Version : ", ""},
        FailureCase{"ImageRefused", 4,
                    [](const std::string& path, FakeDevice&) {
                        WritePackage(path, 4, {MakeImage(2048, 0), Database()});
                    },
                    5, console_host::kExitFailed, "This file can not download by USB device\n", "",
                    ""},
        // An image without a whole header is refused before the pipe is opened.
        FailureCase{
            "ImageWithoutAWholeHeader", 3,
            [](const std::string& path, FakeDevice&) { WritePackage(path, 3, {MakeImage(15)}); }, 5,
            console_host::kExitFailed, "File read error!\n", "", ""}),
    CaseName());

struct LibraryCase {
    const char* name;
    Library library;
    // What the message must say after the library's path; empty: any reason of the loader.
    std::string reason;
};

class BrokenLibrary : public ConsoleHostTest, public ::testing::WithParamInterface<LibraryCase> {};

// The device is there, but the package's library cannot reach it: a problem of the package,
// told at the first probe with the file and the loader's reason, and never "no device".
TEST_P(BrokenLibrary, IsAPackageProblemThatNamesTheFile) {
    const LibraryCase& c = GetParam();
    WritePackage(packagePath(), 4, {Firmware(), Database()}, Damage::None, "[OTHER]\r\n",
                 c.library);

    EXPECT_EQ(Run(1), console_host::kExitPackage) << out.str() << err.str();

    const std::string said = "The package's USB access library cannot be used: " + tempFolder +
                             std::string(package::kLibraryName) + ": ";
    ASSERT_EQ(err.str().rfind(said, 0), 0u) << err.str();
    const std::string reason = err.str().substr(said.size());
    if (c.reason.empty()) {
        EXPECT_GT(reason.size(), 1u) << "the loader's reason";
    } else {
        EXPECT_EQ(reason, c.reason + "\n");
    }
    EXPECT_EQ(err.str().find("USB disconnect!"), std::string::npos);
    // The end names the library and the loader's reason, not the unpacking, which went well;
    // and the history keeps the message.
    EXPECT_EQ(outcomeId, "library-unusable");
    const std::string message = err.str().substr(0, err.str().size() - 1);
    EXPECT_EQ(outcomeMeaning, "the" + message.substr(3));
    EXPECT_NE(json.find("{\"event\":\"message\",\"text\":" + history::JsonString(message)),
              std::string::npos)
        << json;
    EXPECT_TRUE(Received().empty());
    ExpectTempFolderClean();
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenLibrary,
                         ::testing::Values(LibraryCase{"NotALibrary", Library::NotALibrary, ""},
                                           LibraryCase{"WithoutExports", Library::WithoutExports,
                                                       "it does not export open_dev"},
                                           LibraryCase{"NotInThePackage", Library::None, ""}),
                         CaseName());

#ifndef _WIN32
// The loader's words name the library's path, which holds whatever TMPDIR holds: a line break
// there stays on the message's line instead of starting a forged one.
TEST_F(ConsoleHostTest, TheLoadersWordsStayOnTheMessagesLine) {
    const std::string base = tmp.Path() + "/a\nOrvaneUpdate: every image reached the device";
    ASSERT_TRUE(fs::create_directory(base));
    UseTempBase(base);
    WritePackage(packagePath(), 4, {Firmware(), Database()}, Damage::None, "[OTHER]\r\n",
                 Library::NotALibrary);

    EXPECT_EQ(Run(1), console_host::kExitPackage) << out.str() << err.str();

    EXPECT_EQ(std::count(err.str().begin(), err.str().end(), '\n'), 1) << err.str();
    EXPECT_NE(err.str().find("/a\\x0aOrvaneUpdate: every image reached the device/"),
              std::string::npos)
        << err.str();
    EXPECT_TRUE(fs::is_empty(base));
}
#endif

// A stop request as SIGINT brings it (on Windows the console's Ctrl+C event).
void RequestStop() {
#ifdef _WIN32
    platform::RequestStop(0);  // CTRL_C_EVENT
#else
    std::raise(SIGINT);
#endif
}

TEST_F(ConsoleHostTest, StopDuringATransferEndsItCleansUpAndExits130) {
    WritePackage(packagePath(), 4, {Firmware(), Database()});
    // Ctrl+C while the worker writes the firmware image's second chunk.
    // The device then holds the write until the stop has reached the transfer, as a slow one
    // would: the image must not finish before the host has seen the signal, however busy the
    // machine (bounded, so that a stop that never comes fails the test instead of hanging it).
    fake.fails = [](int attempt, size_t) {
        if (attempt == 2) RequestStop();
        const auto giveUp = platform::SteadyClock::now() + std::chrono::seconds(10);
        while (attempt >= 2 && !device::Transfer().StopRequested() &&
               platform::SteadyClock::now() < giveUp) {
            platform::SleepMs(1);
        }
        return false;
    };

    EXPECT_EQ(Run(5), console_host::kExitInterrupted);

    EXPECT_EQ(err.str(), "Stopped: the transfer is ended and the unpacked files are removed.\n");
    EXPECT_EQ(out.str().find(BuiltIn(language::kFirmwareDone)), std::string::npos) << out.str();
    EXPECT_LT(Received().size(), ExpectedOnPipe(Firmware()).size());
    EXPECT_FALSE(device::Transfer().Active());
    ExpectTempFolderClean();
}

TEST_F(ConsoleHostTest, StopDuringThePauseBetweenImagesBeginsNoFurtherImage) {
    WritePackage(packagePath(), 4, {Firmware(), Database()});
    // The firmware image's last write is attempt 3 (header, then 3 chunks); the stop comes
    // soon after, while the window object pauses before the database image.
    platform::Thread stopper;
    fake.fails = [&stopper](int attempt, size_t) {
        if (attempt == 3) {
            EXPECT_TRUE(stopper.Start([] {
                platform::SleepMs(500);
                RequestStop();
            }));
        }
        return false;
    };

    const auto begun = platform::SteadyClock::now();
    EXPECT_EQ(Run(5), console_host::kExitInterrupted);
    const auto took = platform::SteadyClock::now() - begun;
    stopper.Join();

    EXPECT_NE(out.str().find(BuiltIn(language::kFirmwareDone)), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find(BuiltIn(language::kDatabaseLabel) + ": "), std::string::npos);
    EXPECT_EQ(fake.AttemptCount(), 4) << "nothing of the database image was written";
    // The pipe file is made anew by every open: the database image's pipe was never opened.
    EXPECT_EQ(Received(), ExpectedOnPipe(Firmware()));
    // Well before the 4000 ms pause would have ended.
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    ExpectTempFolderClean();
}

}  // namespace
}  // namespace device_test
