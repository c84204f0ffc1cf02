// A crash on Windows leaves nothing of ours in the temp folder: the updater, run as a child
// process with a temp folder of its own (TMP and TEMP), unpacks a package whose USB access
// library faults in open_dev or open_file. The start-up's test updater and the real
// OrvaneUpdate.exe (--console) are both run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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
using win32_test::ChildRun;
using win32_test::Environment;
using win32_test::RunChild;

// The entries of a mode 4 update with the crashing library.
std::vector<NamedContent> Entries() {
    return testing_support::Mode4Entries(testing_support::ReadAll(ORVANE_CRASHING_USB_LIBRARY));
}

// Wine's debugger, which it starts for an exception that nothing handled, shows a dialog that
// waits for a click; it only prints its report while the setting below is 0. Set for the test
// and put back afterwards.
class NoCrashDialog {
public:
    NoCrashDialog() {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &key_, nullptr) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD size = sizeof old_;
        had_ = RegQueryValueExA(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&old_),
                                &size) == ERROR_SUCCESS;
        const DWORD off = 0;
        RegSetValueExA(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    }
    ~NoCrashDialog() {
        if (key_ == nullptr) return;
        if (had_) {
            RegSetValueExA(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                           sizeof old_);
        } else {
            RegDeleteValueA(key_, kValue);
        }
        RegCloseKey(key_);
    }
    NoCrashDialog(const NoCrashDialog&) = delete;
    NoCrashDialog& operator=(const NoCrashDialog&) = delete;

private:
    static constexpr const char* kKey = "Software\\Wine\\WineDbg";
    static constexpr const char* kValue = "ShowCrashDialog";
    HKEY key_ = nullptr;
    DWORD old_ = 0;
    bool had_ = false;
};

struct CrashCase {
    const char* name;
    const char* program;  // the stub: the start-up's test updater; or OrvaneUpdate.exe
    const char* arguments;
    const char* in;  // the export that crashes
    const char* by;
    DWORD exitCode;  // how the process ends: the exception's code, or abort()'s 3
};

// Under Wine the test updater is a console program and OrvaneUpdate.exe a GUI one; abort() in
// a GUI program first shows the C runtime's message box, so it is run on the stub only.
const CrashCase kCrashes[] = {
    {"StubOpenDevFault", ORVANE_STUB, "--probe --start", "open_dev", "fault", 0xC0000005u},
    {"StubOpenFileFault", ORVANE_STUB, "--probe --start", "open_file", "fault", 0xC0000005u},
    {"StubOpenDevAbort", ORVANE_STUB, "--probe --start", "open_dev", "abort", 3},
    {"ProgramOpenDevFault", ORVANE_PROGRAM, "--console --wait 5", "open_dev", "fault", 0xC0000005u},
    {"ProgramOpenFileFault", ORVANE_PROGRAM, "--console --wait 5", "open_file", "fault",
     0xC0000005u},
};

class CrashingLibrary : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashingLibrary, TheProcessDiesOfItAndTheTempFolderHoldsNoneOfOurFiles) {
    const CrashCase& c = GetParam();
    ScratchFolder work;
    ScratchFolder temp;
    const std::string updater = work / "updater.exe";
    ASSERT_TRUE(package::WritePackageFile(updater, testing_support::ReadAll(c.program), Entries()));

    NoCrashDialog noDialog;
    Environment env;
    // GetTempPathA takes TMP first, then TEMP.
    env.Set("TMP", temp.Path());
    env.Set("TEMP", temp.Path());
    env.Set("ORVANE_CRASH_IN", c.in);
    env.Set("ORVANE_CRASH_BY", c.by);
    // The user's history goes to the test's own folder.
    env.Set("LOCALAPPDATA", work.Path());
    const bool program = std::string(c.program) == ORVANE_PROGRAM;
    const std::string log = work / "run.log";
    const std::string arguments =
        program ? std::string(c.arguments) + " --log \"" + log + "\"" : c.arguments;

    const ChildRun run = RunChild("\"" + updater + "\" " + arguments, work / "output.txt");
    EXPECT_EQ(run.exitCode, c.exitCode) << std::hex << run.exitCode << "\n" << run.output;
    if (std::string(c.program) == ORVANE_STUB) {
        // It had unpacked the whole package before the library crashed.
        size_t files = 0;
        for (size_t at = run.output.find("file\t"); at != std::string::npos;
             at = run.output.find("file\t", at + 1)) {
            ++files;
        }
        EXPECT_EQ(files, Entries().size()) << run.output;
    }
    EXPECT_TRUE(NamesIn(temp.Path()).empty())
        << "left in the temp folder: " << ::testing::PrintToString(NamesIn(temp.Path()));
    if (program) {
        // The history says what happened, after the clean-up: in the run's log and the user's.
        const std::string note = "] crash: exception 0xc0000005; clean-up: all unpacked files "
                                 "removed\r\n";
        for (const std::string& file : {log, work / "OrvaneUpdate/history.log"}) {
            const std::string text = testing_support::ReadAll(file);
            EXPECT_NE(text.find("] start: OrvaneUpdate "), std::string::npos) << file << text;
            EXPECT_NE(text.find(note), std::string::npos) << file << "\n" << text;
        }
    }
}

struct CrashCaseName {
    std::string operator()(const ::testing::TestParamInfo<CrashCase>& info) const {
        return info.param.name;
    }
};

INSTANTIATE_TEST_SUITE_P(Cases, CrashingLibrary, ::testing::ValuesIn(kCrashes), CrashCaseName());

}  // namespace
