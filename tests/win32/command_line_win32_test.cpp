// OrvaneUpdate.exe's command line under Wine: each line's output, its stream and exit code,
// started from a script (its output going to files), and, started from the desktop (no
// console, no output), the same texts in a message box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/package_writer.h"
#include "platform/file.h"
#include "platform/win32/win32_api.h"
#include "tests/package/scratch_folder.h"
#include "tests/win32/child_run.h"

namespace {

using package::NamedContent;
using testing_support::NamesIn;
using testing_support::ScratchFolder;
using win32_test::Environment;
using win32_test::RunChild;

enum class Library { StandIn, NotALibrary };

// A mode 4 update with the stand-in USB library of tests/device/, or with a file that is not
// a library at all under its name.
std::vector<NamedContent> Entries(Library library) {
    return testing_support::Mode4Entries(library == Library::StandIn
                                             ? testing_support::ReadAll(ORVANE_FAKE_USB_LIBRARY)
                                             : std::string(4096, 'x'),
                                         40000);
}

// The first line, without the carriage return of a Windows program's text output.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string program;
        ASSERT_TRUE(platform::ReadWholeFile(ORVANE_PROGRAM, program));
        for (const Library library : {Library::StandIn, Library::NotALibrary}) {
            ASSERT_TRUE(package::WritePackageFile(Updater(library), program, Entries(library)));
        }
        // GetTempPathA takes TMP first, then TEMP.
        env.Set("TMP", temp.Path());
        env.Set("TEMP", temp.Path());
    }
    std::string Updater(Library library) const {
        return work / (library == Library::StandIn ? "updater.exe" : "broken.exe");
    }

    ScratchFolder work;
    ScratchFolder temp;
    Environment env;
};

struct Case {
    const char* arguments;
    DWORD exitCode;
    std::string outFirstLine;  // "" for no output
    std::string errFirstLine;  // "" for no output
    // Not empty: errFirstLine is only the line's beginning, and the line holds this too.
    std::string errHas = {};
    Library library = Library::StandIn;
    bool devicePresent = false;
};

const std::string kUsage =
    "Usage: OrvaneUpdate [--console [--wait SECONDS] [--stall-timeout SECONDS] [--json] [--log FILE]]";

TEST_F(CommandLine, FromAScriptEachLineGivesItsOutputAndExitCode) {
    const Case cases[] = {
        {"--help", 0, kUsage, ""},
        {"--version", 0, "OrvaneUpdate " ORVANE_PROJECT_VERSION, ""},
        {"--console --wiat 5", 64, "", "OrvaneUpdate: unknown option '--wiat'"},
        {"--console --wait x", 64, "",
         "OrvaneUpdate: --wait needs a whole number of seconds from 0 to 86400, not 'x'"},
        {"--console stray", 64, "", "OrvaneUpdate: unexpected argument 'stray'"},
        {"--console --stall-timeout=x", 64, "",
         "OrvaneUpdate: --stall-timeout needs a whole number of seconds from 1 to 86400, not "
         "'x'"},
        {"--console --wait=0 --stall-timeout=5", 3, "FW and DB Update", "USB disconnect!"},
        {"--console --wait 2", 2, "FW and DB Update",
         "The package's USB access library cannot be used: ", "\\KavoUSB.dll: ",
         Library::NotALibrary, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Environment device;
        if (c.devicePresent) device.Set("ORVANE_FAKE_DEVICE", "present");
        const win32_test::ChildRun run = RunChild("\"" + Updater(c.library) + "\" " + c.arguments,
                                                  work / "out.txt", work / "err.txt");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        EXPECT_EQ(FirstLine(run.output), c.outFirstLine) << run.output;
        if (c.errHas.empty()) {
            EXPECT_EQ(FirstLine(run.errors), c.errFirstLine) << run.errors;
        } else {
            EXPECT_EQ(FirstLine(run.errors).rfind(c.errFirstLine, 0), 0u) << run.errors;
            EXPECT_NE(FirstLine(run.errors).find(c.errHas), std::string::npos) << run.errors;
        }
        if (c.outFirstLine.empty()) {
            EXPECT_EQ(run.output, "");
        }
        if (c.errFirstLine.empty()) {
            EXPECT_EQ(run.errors, "");
        }
        EXPECT_TRUE(NamesIn(temp.Path()).empty())
            << "left in the temp folder: " << ::testing::PrintToString(NamesIn(temp.Path()));
    }
}

// The text of the message box with this caption, once it is there; it is then closed.
struct MessageBoxWatch {
    std::string text;
    bool seen = false;

    void Look() {
        HWND box = FindWindowA("#32770", "OrvaneUpdate");
        if (box == nullptr) return;
        char buffer[4096] = {};
        // A message box shows its text in the static control 0xFFFF. The box is found as soon
        // as its window exists, which on a loaded machine can be before that control has its
        // text: it is looked at again at the next call then.
        if (GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer) == 0) return;
        text = buffer;
        seen = true;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
};

TEST_F(CommandLine, FromTheDesktopTheAnswerIsAMessageBox) {
    // Without a console of our own the program cannot borrow one either, as when it is started
    // from the desktop.
    FreeConsole();
    const struct {
        const char* arguments;
        DWORD exitCode;
        std::string firstLine;
    } cases[] = {
        {"--version", 0, "OrvaneUpdate " ORVANE_PROJECT_VERSION},
        {"--help", 0, kUsage},
        {"--console stray", 64, "OrvaneUpdate: unexpected argument 'stray'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        MessageBoxWatch watch;
        const win32_test::ChildRun run =
            RunChild("\"" + Updater(Library::StandIn) + "\" " + c.arguments, "", "",
                     [&watch] { watch.Look(); });
        EXPECT_EQ(run.exitCode, c.exitCode);
        ASSERT_TRUE(watch.seen);
        EXPECT_EQ(FirstLine(watch.text), c.firstLine) << watch.text;
        EXPECT_TRUE(NamesIn(temp.Path()).empty());
    }
}

}  // namespace
