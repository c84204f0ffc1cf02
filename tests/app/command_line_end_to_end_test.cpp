// The Linux program's command line, run as a child process with a package behind it: what each
// line prints, where, and with which exit code; and that nothing is left in TMPDIR.
// The start-up's own problems in --console (a library that does not load, a temp folder whose
// room or inodes run out) are package problems, exit 2, and say what failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "package/package_writer.h"
#include "platform/file.h"
#include "tests/support/exec_in_child.h"
#include "tests/package/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using package::NamedContent;
using testing_support::NamesIn;
using testing_support::ScratchFolder;

// A guard against a hang, not a measure of speed.
constexpr auto kEndLimit = std::chrono::seconds(60);
// The exit code of a child that could not mount its file system.
constexpr int kCannotMount = 125;

// StandInOverstated: the stand-in's package with 100 MB recorded as each entry's size.
enum class Library { StandIn, NotALibrary, StandInOverstated };

// A mode 4 update with the stand-in USB library of tests/device/, or with a file that is not
// a library at all under its name.
std::vector<NamedContent> Entries(Library library) {
    return testing_support::Mode4Entries(library != Library::NotALibrary
                                             ? testing_support::ReadAll(ORVANE_FAKE_USB_LIBRARY)
                                             : std::string("no library at all"),
                                         40000);
}

const char* ProgramName(Library library) {
    switch (library) {
        case Library::StandIn:
            return "updater";
        case Library::NotALibrary:
            return "broken";
        case Library::StandInOverstated:
            return "overstated";
    }
    return "";
}

// The file system that TMPDIR is in for the run: the test's own folder, or a tmpfs mounted on
// it in a private mount namespace of the child.
struct TempFileSystem {
    const char* mountOptions = nullptr;  // none: no mount
};

struct Result {
    int exitCode = -1;  // 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

Result RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& tmpdir, TempFileSystem fileSystem,
                  const ScratchFolder& capture, rlim_t fileSizeLimit = 0) {
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(kCannotMount);
        }
        if (fileSystem.mountOptions != nullptr &&
            (::unshare(CLONE_NEWNS) != 0 ||
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", tmpdir.c_str(), "tmpfs", 0, fileSystem.mountOptions) != 0)) {
            ::_exit(kCannotMount);
        }
        const rlimit sizeLimit{fileSizeLimit, fileSizeLimit};
        if (fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0) ::_exit(127);
        testing_support::ExecInChild(argv, env);
    }
    Result result;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + kEndLimit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << argv[0] << " did not end";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    platform::ReadWholeFile(outPath, result.out);
    platform::ReadWholeFile(errPath, result.err);
    return result;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;  // beside TMPDIR, XDG_RUNTIME_DIR and PATH; no display
    int exitCode;
    std::string outFirstLine;  // the first line of stdout ("" for none)
    std::string errFirstLine;  // the first line of stderr ("" for none)
    // Not empty: errFirstLine is only the line's beginning, and the line holds this too.
    std::string errHas = {};
    Library library = Library::StandIn;
    TempFileSystem fileSystem = {};
    // Not 0: the child may write no file larger than this (ulimit -f, in bytes).
    rlim_t fileSizeLimit = 0;
    // Not empty: stderr holds this, on any line.
    std::string errAlsoHas = {};
    bool pipe = false;  // the stand-in's download pipe is a file outside TMPDIR
};

const std::string kNoDisplay =
    "OrvaneUpdate: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
    "set); start it with --console to update without a window";
const std::string kUsage =
    "Usage: OrvaneUpdate [--console [--wait SECONDS] [--stall-timeout SECONDS] [--json] [--log FILE]]";

const Case kCases[] = {
    {"help without a display", {"--help"}, {}, 0, kUsage, ""},
    {"help with an unreachable display",
     {"-h"},
     {"DISPLAY=:4242", "QT_QPA_PLATFORM=xcb"},
     0,
     kUsage,
     ""},
    {"version", {"--version"}, {}, 0, "OrvaneUpdate " ORVANE_PROJECT_VERSION, ""},
    {"a misspelt option",
     {"--console", "--wiat", "5"},
     {},
     64,
     "",
     "OrvaneUpdate: unknown option '--wiat'"},
    {"a malformed wait",
     {"--console", "--wait", "x"},
     {},
     64,
     "",
     "OrvaneUpdate: --wait needs a whole number of seconds from 0 to 86400, not 'x'"},
    {"a malformed wait after '='",
     {"--console", "--wait=x"},
     {},
     64,
     "",
     "OrvaneUpdate: --wait needs a whole number of seconds from 0 to 86400, not 'x'"},
    {"a wait beside --help", {"--wait", "x", "--help"}, {}, 0, kUsage, ""},
    // Without --console, --help and --version the window is asked for, whatever else is there:
    // here there is no display for it.
    {"a console option without --console", {"--wait", "x"}, {}, 2, "", kNoDisplay},
    {"a stray argument",
     {"--console", "stray"},
     {},
     64,
     "",
     "OrvaneUpdate: unexpected argument 'stray'"},
    {"a stray argument to the window", {"firmware.bin"}, {}, 2, "", kNoDisplay},
    {"a malformed stall timeout",
     {"--console", "--stall-timeout", "0"},
     {},
     64,
     "",
     "OrvaneUpdate: --stall-timeout needs a whole number of seconds from 1 to 86400, not '0'"},
    {"no display", {}, {}, 2, "", kNoDisplay},
    {"an unreachable display",
     {},
     {"DISPLAY=:4242", "QT_QPA_PLATFORM=xcb"},
     2,
     "",
     "OrvaneUpdate: no display to show the window on (could not connect to display :4242); "
     "start it with --console to update without a window"},
    // Qt's own option is Qt's: it names the display that Qt then tries.
    {"an unreachable display named by Qt's option",
     {"-platform", "xcb", "-display", ":4243"},
     {},
     2,
     "",
     "OrvaneUpdate: no display to show the window on (could not connect to display :4243); "
     "start it with --console to update without a window"},
    // Accepted: the update runs, and with no device it ends as such.
    {"--opt=value",
     {"--console", "--wait=0", "--stall-timeout=5"},
     {},
     3,
     "FW and DB Update",
     "USB disconnect!"},
    // The start-up's problems: the device is there, but the package cannot reach it.
    {"a library that does not load",
     {"--console", "--wait", "2"},
     {"ORVANE_FAKE_DEVICE=present"},
     2,
     "FW and DB Update",
     "The package's USB access library cannot be used: ",
     "/KavoUSB.dll: ",
     Library::NotALibrary},
    {"a temp folder too small for the package",
     {"--console", "--wait", "2"},
     {"ORVANE_FAKE_DEVICE=present"},
     2,
     "FW and DB Update",
     "OUTPUT_FILE_ERROR",
     {},
     Library::StandIn,
     {"size=64k,mode=0700"}},
    // Room for the folder, its lock file and three entries: the library is not among them.
    {"a temp folder whose inodes run out",
     {"--console", "--wait", "2"},
     {"ORVANE_FAKE_DEVICE=present"},
     2,
     "FW and DB Update",
     "OUTPUT_FILE_ERROR",
     {},
     Library::StandIn,
     {"size=8m,nr_inodes=6,mode=0700"}},
    // The images are larger than any file may be: writing them fails, as on a full disk.
    {"a file size limit below the images' size",
     {"--console", "--wait", "2"},
     {"ORVANE_FAKE_DEVICE=present"},
     2,
     "FW and DB Update",
     "OUTPUT_FILE_ERROR",
     {},
     Library::StandIn,
     {},
     30000,
     "DB.hdr: larger than the file size limit of this process (ulimit -f)"},
    // 700 MB recorded in all, 100 KB of content: the recorded sizes refuse nothing.
    {"recorded sizes far beyond a small temp folder",
     {"--console", "--wait", "2"},
     {"ORVANE_FAKE_DEVICE=present"},
     0,
     "FW and DB Update",
     "",
     {},
     Library::StandInOverstated,
     {"size=8m,mode=0700"},
     0,
     {},
     true},
};

// Qt's runtime folder for the runs, private to the user as Qt wants it.
std::string RuntimeFolder(const ScratchFolder& work) {
    const std::string runtime = work / "runtime";
    EXPECT_TRUE(fs::create_directory(runtime));
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    return runtime;
}

TEST(CommandLineOfTheProgram, EachLineGivesItsOutputAndExitCodeAndLeavesNothing) {
    ScratchFolder work;
    const std::string runtime = RuntimeFolder(work);
    std::string program;
    ASSERT_TRUE(platform::ReadWholeFile(ORVANE_PROGRAM, program));
    for (const Library library :
         {Library::StandIn, Library::NotALibrary, Library::StandInOverstated}) {
        const std::string path = work / ProgramName(library);
        ASSERT_TRUE(package::WriteRawFile(
            path, package::BuildPackageBytes(program, Entries(library), [&](auto& records) {
                if (library != Library::StandInOverstated) return;
                for (auto& record : records) record.uncompressedSize = 100 * 1000 * 1000;
            })));
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    }

    std::string unmounted;  // the cases that need a tmpfs, where none can be mounted
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchFolder tmp;
        ScratchFolder capture;
        std::vector<std::string> argv{work / ProgramName(c.library)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env{"TMPDIR=" + tmp.Path(), "XDG_RUNTIME_DIR=" + runtime,
                                     "PATH=/usr/bin:/bin"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        if (c.pipe) env.push_back("ORVANE_FAKE_PIPE=" + capture / "pipe");

        const Result run =
            RunProgram(argv, env, tmp.Path(), c.fileSystem, capture, c.fileSizeLimit);
        if (c.fileSystem.mountOptions != nullptr && run.exitCode == kCannotMount) {
            unmounted += std::string(unmounted.empty() ? "" : ", ") + c.what;
            continue;
        }
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(FirstLine(run.out), c.outFirstLine) << run.out;
        if (!c.errHas.empty()) {
            EXPECT_EQ(FirstLine(run.err).rfind(c.errFirstLine, 0), 0u) << run.err;
            EXPECT_NE(FirstLine(run.err).find(c.errHas), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(FirstLine(run.err), c.errFirstLine) << run.err;
        }
        if (!c.errAlsoHas.empty()) {
            EXPECT_NE(run.err.find(c.errAlsoHas), std::string::npos) << run.err;
        }
        if (c.outFirstLine.empty()) {
            EXPECT_EQ(run.out, "");
        }
        if (c.errFirstLine.empty()) {
            EXPECT_EQ(run.err, "");
        }
        if (c.errFirstLine == kNoDisplay) {
            EXPECT_EQ(run.err, kNoDisplay + "\n") << "one line";
        }
        EXPECT_TRUE(NamesIn(tmp.Path()).empty())
            << "left in TMPDIR: " << ::testing::PrintToString(NamesIn(tmp.Path()));
    }
    if (!unmounted.empty()) {
        GTEST_SKIP() << "no tmpfs in a private mount namespace here (root or a user namespace "
                        "is needed), so these are not shown: "
                     << unmounted;
    }
}

// Neither the history nor the --log file waits or acts on what stands in its place: a FIFO that
// nobody reads (whose open would wait for good), a link, a device. Each is left as it is, with
// one line on stderr, and the run goes on as it would without it; the window without a display
// ends at once as ever.
TEST(CommandLineOfTheProgram, SomethingElseInTheHistorysOrTheLogsPlaceNeverHoldsTheRun) {
    ScratchFolder work;
    const std::string runtime = RuntimeFolder(work);
    std::string program;
    ASSERT_TRUE(platform::ReadWholeFile(ORVANE_PROGRAM, program));
    const std::string updater = work / "updater";
    ASSERT_TRUE(package::WritePackageFile(updater, program, Entries(Library::StandIn)));
    fs::permissions(updater, fs::perms::owner_exec, fs::perm_options::add);

    enum class Stranger { Fifo, Link, CharDevice };
    enum class Place { History, Log };
    struct Row {
        const char* what;
        Stranger stranger;
        Place place;
        bool console;
    };
    const Row rows[] = {
        {"a FIFO as the history, console", Stranger::Fifo, Place::History, true},
        {"a FIFO as the history, window without a display", Stranger::Fifo, Place::History, false},
        {"a link as the history, console", Stranger::Link, Place::History, true},
        {"a link as the history, window without a display", Stranger::Link, Place::History, false},
        {"a device as the history, console", Stranger::CharDevice, Place::History, true},
        {"a device as the history, window without a display", Stranger::CharDevice,
         Place::History, false},
        {"a FIFO as --log", Stranger::Fifo, Place::Log, true},
        {"a link as --log", Stranger::Link, Place::Log, true},
        {"the null device as --log", Stranger::CharDevice, Place::Log, true},
    };
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder tmp;
        ScratchFolder capture;
        ScratchFolder state;
        const std::string folder = state / "OrvaneUpdate";
        ASSERT_TRUE(fs::create_directory(folder));
        const std::string target = state / "the user's file";
        ASSERT_TRUE(package::WriteRawFile(target, "kept\n"));
        std::string path = row.place == Place::History ? folder + "/history.log" : state / "bench.log";
        switch (row.stranger) {
            case Stranger::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Stranger::Link:
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                break;
            case Stranger::CharDevice:
                if (row.place == Place::Log) {
                    path = "/dev/null";
                } else if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                    skipped += std::string(skipped.empty() ? "" : ", ") + row.what;
                    continue;
                }
                break;
        }
        std::vector<std::string> argv{updater};
        if (row.console) {
            argv.insert(argv.end(), {"--console", "--wait", "0"});
            if (row.place == Place::Log) argv.insert(argv.end(), {"--log", path});
        }
        const std::vector<std::string> env{"TMPDIR=" + tmp.Path(), "XDG_RUNTIME_DIR=" + runtime,
                                           "XDG_STATE_HOME=" + state.Path(),
                                           "PATH=/usr/bin:/bin"};
        const Result run = RunProgram(argv, env, tmp.Path(), {}, capture);
        if (row.console) {
            // No device: the run waits no longer than it was told.
            EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
            const std::string refusal = FirstLine(run.err);
            EXPECT_EQ(refusal.rfind("OrvaneUpdate: ", 0), 0u) << run.err;
            EXPECT_NE(refusal.find(path), std::string::npos) << run.err;
            EXPECT_NE(refusal.find("not a regular file"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("USB disconnect!"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
            EXPECT_EQ(run.err, kNoDisplay + "\n");
        }
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
        EXPECT_EQ(testing_support::ReadAll(target), "kept\n");
        EXPECT_TRUE(NamesIn(tmp.Path()).empty())
            << "left in TMPDIR: " << ::testing::PrintToString(NamesIn(tmp.Path()));
    }
    if (!skipped.empty()) GTEST_SKIP() << "no right to make a device node here: " << skipped;
}

}  // namespace
