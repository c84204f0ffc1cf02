// The updater in a hostile environment, run as a child process: a temp location where no
// private folder can be made, and a USB access library that crashes inside open_dev or
// open_file. Whatever happens, the user's files stay as they were and nothing of ours is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "package/package_writer.h"
#include "platform/system.h"
#include "tests/support/exec_in_child.h"
#include "tests/e2e/child_process.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/run_command.h"
#include "window/language_table.h"

namespace {

namespace fs = std::filesystem;
using package::NamedContent;
using testing_support::NamesIn;
using testing_support::ScratchFolder;
using testing_support::SplitLines;

// A guard against a hang, not a measure of speed.
constexpr auto kEndLimit = std::chrono::seconds(30);
// The exit code of a child that could not make /tmp read-only for itself.
constexpr int kNoNamespace = 77;

// The update executable: program with a package behind it.
std::string MakeUpdater(const ScratchFolder& folder, const std::string& program,
                        const std::vector<NamedContent>& entries) {
    std::string stub;
    EXPECT_TRUE(platform::ReadWholeFile(program, stub)) << program;
    const std::string path = folder / "updater";
    EXPECT_TRUE(package::WritePackageFile(path, stub, entries));
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
}

std::string Library(const char* path) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile(path, bytes)) << path;
    return bytes;
}

// What the stub printed: each key with its values in order.
std::map<std::string, std::vector<std::string>> Parse(const std::string& out) {
    std::map<std::string, std::vector<std::string>> values;
    for (const std::string& line : SplitLines(out)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        values[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return values;
}

// No core file of a child that a signal ends may be left in the current folder.
void NoCoreFiles() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// ---- no private temp folder ----

// Runs program in a child whose /tmp is read-only (a private mount namespace with /tmp bound
// onto itself read-only), in the folder cwd, its output going to outputPath. The current
// folder was entered before /tmp became read-only, so the child can still write there: a
// fallback to it would show. Returns the wait status, or kNoNamespace as exit code when the
// system gives no such namespace.
int RunWithReadOnlyTmp(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& cwd, const std::string& outputPath) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) {
            ::_exit(kNoNamespace);
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(kNoNamespace);
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without the right to make a mount namespace, a user namespace may give it.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
            const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1";
            const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1";
            if (!package::WriteRawFile("/proc/self/setgroups", "deny") ||
                !package::WriteRawFile("/proc/self/uid_map", uidMap) ||
                !package::WriteRawFile("/proc/self/gid_map", gidMap)) {
                ::_exit(kNoNamespace);
            }
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/tmp", "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::_exit(kNoNamespace);
        }
        testing_support::ExecInChild(argv, env);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(NoTempFolder, NothingIsUnpackedOrWrittenAndTheUserLearnsWhy) {
    ScratchFolder work;
    ScratchFolder cwd;
    ScratchFolder tmpdir;
    const std::string updater = MakeUpdater(
        work, ORVANE_STUB, testing_support::Mode4Entries(Library(ORVANE_CRASHING_USB_LIBRARY)));
    // The user's own file of an entry's name, in the folder the updater is started from.
    const std::string own = "the user's own language file";
    ASSERT_TRUE(package::WriteRawFile(cwd / "Language.ini", own));
    const std::string missing = tmpdir / "missing";
    language::Fill(std::string());  // the built-in texts, which the child shows too
    const std::string readOnlyTmp = std::string("/tmp: ") + std::strerror(EROFS);

    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> tried;  // what the message must name, in order
    } cases[] = {
        {"TMPDIR and /tmp read-only",
         {"TMPDIR=" + tmpdir.Path()},
         {tmpdir.Path() + ": " + std::strerror(EROFS), readOnlyTmp}},
        {"TMPDIR unset, /tmp read-only", {}, {readOnlyTmp}},
        {"TMPDIR missing, /tmp read-only",
         {"TMPDIR=" + missing},
         {missing + ": " + std::strerror(ENOENT), readOnlyTmp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = work / "output";
        const int status =
            RunWithReadOnlyTmp({updater, "--probe", "--start"}, c.env, cwd.Path(), output);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
            GTEST_SKIP() << "no private mount namespace here (neither CLONE_NEWNS nor a user "
                            "namespace), and without one /tmp cannot be made read-only";
        }
        std::string out;
        ASSERT_TRUE(platform::ReadWholeFile(output, out));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
        auto values = Parse(out);
        // Nothing was written where the updater was started, nor in TMPDIR.
        EXPECT_EQ(NamesIn(cwd.Path()), std::set<std::string>{"Language.ini"});
        EXPECT_EQ(testing_support::ReadAll(cwd / "Language.ini"), own);
        EXPECT_TRUE(NamesIn(tmpdir.Path()).empty());

        // The window runs as without a package.
        EXPECT_EQ(values["folder"], std::vector<std::string>{""});
        EXPECT_EQ(values["mode"], std::vector<std::string>{"0"});
        EXPECT_EQ(values["version"], std::vector<std::string>{"Version : "});
        EXPECT_TRUE(values["file"].empty());
        EXPECT_EQ(values["usb"], std::vector<std::string>{language::Text(language::kUsbDllFail)});
        // The start-up's message names every folder it tried and why each failed; Start Update
        // then finds nothing to do.
        ASSERT_EQ(values["message"].size(), 2u) << out;
        const std::string& why = values["message"][0];
        size_t at = 0;
        for (const std::string& tried : c.tried) {
            at = why.find(tried, at);
            EXPECT_NE(at, std::string::npos) << "'" << tried << "' in: " << why;
        }
        EXPECT_EQ(values["message"][1], "NOTHING_TO_DO");
    }
}

// ---- a crashing USB access library ----

// Sets environment variables for the children started meanwhile, and removes them again.
class Environment {
public:
    void Set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }
    ~Environment() {
        for (const std::string& name : names_) ::unsetenv(name.c_str());
    }

private:
    std::vector<std::string> names_;
};

// Runs argv to its end (or kills it after the guard); returns what ChildProcess::Wait gives.
int RunGuarded(const std::vector<std::string>& argv, const std::string& output) {
    e2e::ChildProcess child;
    if (!child.Start(argv, output)) {
        ADD_FAILURE() << child.Error();
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + kEndLimit;
    while (!child.Ended()) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << argv[0] << " did not end";
            child.Signal(SIGKILL);
            return child.Wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return child.Wait();
}

struct CrashCase {
    const char* name;
    const char* in;  // the export that crashes
    const char* by;
    int signal;
};

const CrashCase kCrashes[] = {
    {"OpenDevSegv", "open_dev", "segv", SIGSEGV},
    {"OpenDevAbort", "open_dev", "abort", SIGABRT},
    {"OpenFileSegv", "open_file", "segv", SIGSEGV},
    {"OpenFileAbort", "open_file", "abort", SIGABRT},
};

class CrashingLibrary : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override { NoCoreFiles(); }
};

TEST_P(CrashingLibrary, ProcessEndsWithTheSignalAndLeavesNothingBehind) {
    const CrashCase& c = GetParam();
    ScratchFolder work;
    ScratchFolder tmp;
    const std::string updater = MakeUpdater(
        work, ORVANE_STUB, testing_support::Mode4Entries(Library(ORVANE_CRASHING_USB_LIBRARY)));
    Environment env;
    env.Set("TMPDIR", tmp.Path());
    env.Set("ORVANE_CRASH_IN", c.in);
    env.Set("ORVANE_CRASH_BY", c.by);

    const std::string output = work / "output";
    const int result = RunGuarded({updater, "--probe", "--start"}, output);
    std::string out;
    platform::ReadWholeFile(output, out);
    EXPECT_EQ(result, 128 + c.signal) << out;
    // It did unpack the whole package before the library crashed.
    EXPECT_EQ(Parse(out)["file"].size(), 7u) << out;
    EXPECT_TRUE(NamesIn(tmp.Path()).empty())
        << "left in TMPDIR: " << ::testing::PrintToString(NamesIn(tmp.Path()));
}

struct CrashCaseName {
    std::string operator()(const ::testing::TestParamInfo<CrashCase>& info) const {
        return info.param.name;
    }
};

INSTANTIATE_TEST_SUITE_P(Cases, CrashingLibrary, ::testing::ValuesIn(kCrashes), CrashCaseName());

#ifdef ORVANE_PROGRAM
// The Linux program itself: its entry removes the folder an earlier run left when it was killed,
// and its first presence probe, whose library crashes, removes everything it unpacked.
TEST(CrashingLibraryInTheProgram, EarlierRunsFolderAndItsOwnAreGone) {
    NoCoreFiles();
    ScratchFolder work;
    ScratchFolder tmp;
    const std::string earlier = tmp / "OrvaneUpdate-k1lled";
    ASSERT_TRUE(fs::create_directory(earlier));
    fs::permissions(earlier, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(package::WriteRawFile(earlier + "/" + platform::kTempFolderLockName, ""));
    ASSERT_TRUE(package::WriteRawFile(earlier + "/FW.hdr", "left by a killed run"));

    const std::string updater = MakeUpdater(
        work, ORVANE_PROGRAM, testing_support::Mode4Entries(Library(ORVANE_CRASHING_USB_LIBRARY)));
    // Qt makes its runtime folder under TMPDIR unless it is given one.
    const std::string runtime = work / "runtime";
    ASSERT_TRUE(fs::create_directory(runtime));
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    Environment env;
    env.Set("TMPDIR", tmp.Path());
    env.Set("XDG_RUNTIME_DIR", runtime);
    env.Set("QT_QPA_PLATFORM", "offscreen");
    env.Set("ORVANE_CRASH_IN", "open_dev");
    env.Set("ORVANE_CRASH_BY", "segv");
    env.Set("XDG_STATE_HOME", work / "state");
    const std::string output = work / "output";
    const int result = RunGuarded({updater}, output);
    std::string out;
    platform::ReadWholeFile(output, out);
    EXPECT_EQ(result, 128 + SIGSEGV) << out;
    EXPECT_TRUE(NamesIn(tmp.Path()).empty())
        << "left in TMPDIR: " << ::testing::PrintToString(NamesIn(tmp.Path()));
    // The history tells support what happened: the start, then the crash after the clean-up.
    std::string history;
    platform::ReadWholeFile(work / "state/OrvaneUpdate/history.log", history);
    const size_t start = history.find("] start: OrvaneUpdate ");
    const size_t crash = history.find("] crash: signal " + std::to_string(SIGSEGV) +
                                      "; clean-up: all unpacked files removed\n");
    EXPECT_NE(start, std::string::npos) << history;
    EXPECT_NE(crash, std::string::npos) << history;
    EXPECT_LT(start, crash) << history;
}
#endif

}  // namespace
