// The private temp folder on POSIX: its lock file tells a later start whether its owner still
// runs, stale folders of ended runs are removed (and nothing else is), and a fatal signal
// removes what was written before the process ends with that signal.
//
// Each owner is a child process forked from this one: it makes its folder with TempFolder()
// under a scratch TMPDIR, as the updater does, and then ends or waits as the case needs. This
// process itself never calls TempFolder(), so no child inherits a folder from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>

#include "package/package_writer.h"
#include "platform/cleanup.h"
#include "platform/fatal_signal.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "tests/package/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Exists;
using testing_support::NamesIn;
using testing_support::ScratchFolder;

struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

// Exit codes of a child that could not do its part.
constexpr int kChildNoFolder = 90;
constexpr int kChildFailed = 91;

bool WriteFile(const std::string& path, const std::string& bytes) {
    return package::WriteRawFile(path, bytes);
}

// A child that makes its private folder under base and then runs body(folder) and ends with
// what body returns. Reports the folder through a pipe. ready() is called once it exists.
class Owner {
public:
    Owner(const std::string& base, std::function<int(const std::string&)> body) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            // No core file of a child killed by a signal is left in the current folder.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setenv("TMPDIR", base.c_str(), 1);
            const std::string folder = platform::TempFolder();
            if (folder.empty()) ::_exit(kChildNoFolder);
            const std::string line = folder + "\n";
            if (::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                ::_exit(kChildFailed);
            }
            ::close(ends[1]);
            ::_exit(body(folder));
        }
        ::close(ends[1]);
        char c;
        while (pid_ > 0 && ::read(ends[0], &c, 1) == 1 && c != '\n') folder_ += c;
        ::close(ends[0]);
    }
    ~Owner() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    const std::string& Folder() const { return folder_; }
    // The child's wait status.
    int Wait() {
        if (pid_ > 0 && status_ < 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string folder_;
};

// A pipe whose reading end one side of a fork blocks on until the other side closes it.
class Gate {
public:
    Gate() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Gate() {
        Open();
        if (ends_[0] >= 0) ::close(ends_[0]);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    // Waits until Open() on the other side (or its end).
    void Wait() {
        Open();
        char c;
        while (::read(ends_[0], &c, 1) > 0) {
        }
    }
    void Open() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2];
};

TEST(StaleTempFolder, FolderOfAnEndedRunIsRemovedAndALiveOnesIsKept) {
    ScratchFolder base;
    Gate gate;
    // One owner ends at once (killed, so nothing of its clean-up runs); the other lives until
    // the gate opens.
    Owner ended(base.Path(), [](const std::string& folder) {
        if (!WriteFile(folder + "FW.hdr", "firmware") || !WriteFile(folder + "Language.ini", "x"))
            return kChildFailed;
        ::raise(SIGKILL);
        return 0;
    });
    // The live owner opens this one once its file is written, so that the sweep below meets
    // the folder as a running updater leaves it.
    Gate written;
    Owner alive(base.Path(), [&gate, &written](const std::string& folder) {
        if (!WriteFile(folder + "FW.hdr", "firmware")) return kChildFailed;
        written.Open();
        gate.Wait();
        return 0;
    });
    ASSERT_FALSE(ended.Folder().empty());
    ASSERT_FALSE(alive.Folder().empty());
    written.Wait();
    const int endedStatus = ended.Wait();
    ASSERT_TRUE(WIFSIGNALED(endedStatus) && WTERMSIG(endedStatus) == SIGKILL) << endedStatus;
    EXPECT_EQ(NamesIn(ended.Folder()),
              (std::set<std::string>{"FW.hdr", "Language.ini", platform::kTempFolderLockName}));

    EXPECT_EQ(platform::RemoveStaleTempFoldersIn(base.Path()), 1);
    EXPECT_FALSE(Exists(ended.Folder()));
    EXPECT_EQ(NamesIn(alive.Folder()),
              (std::set<std::string>{"FW.hdr", platform::kTempFolderLockName}))
        << "a folder whose owner still runs is not touched";

    // The same folder, once its owner has ended, goes at the next start.
    gate.Open();
    const int aliveStatus = alive.Wait();
    ASSERT_TRUE(WIFEXITED(aliveStatus) && WEXITSTATUS(aliveStatus) == 0) << aliveStatus;
    EXPECT_EQ(platform::RemoveStaleTempFoldersIn(base.Path()), 1);
    EXPECT_FALSE(Exists(alive.Folder()));
    EXPECT_TRUE(NamesIn(base.Path()).empty());
}

TEST(StaleTempFolder, FolderThatKeepsAFileAtExitKeepsItsLockForTheNextStart) {
    ScratchFolder base;
    // The clean-up deletes only what it knows; a file it did not write stays, and so must the
    // folder's lock file, or no later start could tell that the folder is stale.
    Owner owner(base.Path(), [](const std::string& folder) {
        if (!WriteFile(folder + "stranger.bin", "not from the package")) return kChildFailed;
        platform::ReleaseTempFolder();
        return 0;
    });
    ASSERT_FALSE(owner.Folder().empty());
    ASSERT_EQ(owner.Wait(), 0);
    EXPECT_EQ(NamesIn(owner.Folder()),
              (std::set<std::string>{"stranger.bin", platform::kTempFolderLockName}));
    EXPECT_EQ(platform::RemoveStaleTempFoldersIn(base.Path()), 1);
    EXPECT_FALSE(Exists(owner.Folder()));
}

TEST(TempFolderPlace, TmpdirThatCannotHoldAFolderGivesWayToTmp) {
    ScratchFolder base;
    const std::string missing = base / "missing";
    const std::string readOnly = base / "read-only";
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0500), 0);
    for (const std::string& tmpdir : {missing, readOnly}) {
        SCOPED_TRACE(tmpdir);
        if (tmpdir == readOnly && ::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] the read-only TMPDIR: root writes there regardless\n";
            continue;
        }
        Owner owner(tmpdir, [](const std::string&) {
            const bool failed = !platform::TempFolderFailures().empty();
            platform::ReleaseTempFolder();
            return failed ? kChildFailed : 0;
        });
        const std::string tmpPrefix = "/tmp/OrvaneUpdate-";
        EXPECT_EQ(owner.Folder().rfind(tmpPrefix, 0), 0u) << owner.Folder();
        EXPECT_EQ(owner.Wait(), 0) << "a folder was made, so nothing failed";
        EXPECT_FALSE(Exists(owner.Folder())) << "released at the end";
    }
    EXPECT_EQ(NamesIn(base.Path()), std::set<std::string>{"read-only"});
    EXPECT_TRUE(NamesIn(readOnly).empty());
}

// Folders that look stale in some way but are not ours to remove, or hold something that is
// not a regular file: each must keep everything that the sweep must not touch.
struct Expected {
    std::set<std::string> kept;  // must still exist after the sweep
    std::set<std::string> gone;  // must not
};
struct NotOursCase {
    const char* name;
    // Makes the folder under base (and whatever lies outside it).
    std::function<Expected(const std::string& base, const std::string& outside)> make;
};

// A folder of our name with an unlocked lock file: what an ended run leaves.
std::string MakeLeftFolder(const std::string& base, const std::string& name, mode_t mode = 0700) {
    const std::string folder = base + "/" + name;
    ::mkdir(folder.c_str(), mode);
    ::chmod(folder.c_str(), mode);
    WriteFile(folder + "/" + platform::kTempFolderLockName, "");
    return folder;
}

const NotOursCase kNotOurs[] = {
    {"NameOfAnotherPattern",
     [](const std::string& base, const std::string&) {
         std::set<std::string> keep;
         for (const char* name : {"OrvaneUpdate-abc12", "OrvaneUpdate-abc1234",
                                  "orvaneupdate-abc123", "OrvaneUpdate-ab.123", "Other-abc123"}) {
             const std::string folder = MakeLeftFolder(base, name);
             WriteFile(folder + "/file", "x");
             keep.insert(folder + "/file");
         }
         return Expected{keep, {}};
     }},
    {"WithoutALockFile",
     [](const std::string& base, const std::string&) {
         const std::string folder = base + "/OrvaneUpdate-nolock";
         ::mkdir(folder.c_str(), 0700);
         WriteFile(folder + "/FW.hdr", "x");
         return Expected{{folder + "/FW.hdr"}, {}};
     }},
    {"SymbolicLinkOfOurName",
     [](const std::string& base, const std::string& outside) {
         // The link's target looks like a left folder in every other way.
         const std::string target = MakeLeftFolder(outside, "OrvaneUpdate-target");
         WriteFile(target + "/precious", "x");
         ::symlink(target.c_str(), (base + "/OrvaneUpdate-linked").c_str());
         return Expected{{target + "/precious", base + "/OrvaneUpdate-linked"}, {}};
     }},
    {"OthersMayWriteIt",
     [](const std::string& base, const std::string&) {
         const std::string folder = MakeLeftFolder(base, "OrvaneUpdate-shared", 0770);
         WriteFile(folder + "/FW.hdr", "x");
         return Expected{{folder + "/FW.hdr"}, {}};
     }},
    {"LinksAndFoldersInsideStay",
     [](const std::string& base, const std::string& outside) {
         const std::string folder = MakeLeftFolder(base, "OrvaneUpdate-inside");
         WriteFile(outside + "/precious", "x");
         ::symlink((outside + "/precious").c_str(), (folder + "/Language.ini").c_str());
         ::mkdir((folder + "/sub").c_str(), 0700);
         WriteFile(folder + "/sub/file", "x");
         WriteFile(folder + "/FW.hdr", "removed: a regular file directly inside");
         return Expected{{outside + "/precious", folder + "/Language.ini", folder + "/sub/file",
                          folder + "/" + platform::kTempFolderLockName},
                         {folder + "/FW.hdr"}};
     }},
};

class NotOurs : public ::testing::TestWithParam<NotOursCase> {};

TEST_P(NotOurs, SweepLeavesItAlone) {
    ScratchFolder base;
    ScratchFolder outside;
    const Expected expected = GetParam().make(base.Path(), outside.Path());
    ASSERT_FALSE(expected.kept.empty());
    EXPECT_EQ(platform::RemoveStaleTempFoldersIn(base.Path()), 0);
    for (const std::string& path : expected.kept) {
        std::error_code ec;
        EXPECT_TRUE(fs::exists(fs::symlink_status(path, ec))) << path << " was removed";
    }
    for (const std::string& path : expected.gone) EXPECT_FALSE(Exists(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Cases, NotOurs, ::testing::ValuesIn(kNotOurs), CaseName());

TEST(StaleTempFolder, FolderOfAnotherUserIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    ScratchFolder base;
    const std::string folder = MakeLeftFolder(base.Path(), "OrvaneUpdate-nobody");
    WriteFile(folder + "/FW.hdr", "x");
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::RemoveStaleTempFoldersIn(base.Path()), 0);
    EXPECT_TRUE(Exists(folder + "/FW.hdr"));
}

// ---- fatal signals ----

// Ways for the process to die, as a crash in a library would make it.
struct FatalCase {
    const char* name;
    int signal;
    void (*die)();
};

void WriteToAProtectedPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

void TouchBeyondTheEndOfAMappedFile() {
    const int fd = ::memfd_create("empty", MFD_CLOEXEC);  // an empty file, in memory only
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    *static_cast<volatile char*>(page) = 1;
}

// Deep enough to run into the guard page of any thread's stack.
// A depth the stack never reaches; volatile, so the compiler cannot see the recursion is endless.
volatile int g_bottom = 1 << 30;

int Recurse(int depth) {
    if (depth == g_bottom) return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

void OverflowTheStack() {
    Recurse(0);
}
// On a thread of the program's own: a transfer worker, the watchdog, a notice thread.
void OverflowTheStackOfAThread() {
    platform::Thread thread;
    if (thread.Start(OverflowTheStack)) thread.Join();
}
void Abort() {
    std::abort();
}
void Trap() {
    __builtin_trap();
}
void RaiseFpe() {
    ::raise(SIGFPE);
}
void RaiseTrap() {
    ::raise(SIGTRAP);
}
// What a system call that a seccomp filter forbids gets.
void RaiseBadSystemCall() {
    ::raise(SIGSYS);
}

const FatalCase kFatal[] = {
    {"Segv", SIGSEGV, WriteToAProtectedPage},
    {"StackOverflow", SIGSEGV, OverflowTheStack},
    {"StackOverflowInAThread", SIGSEGV, OverflowTheStackOfAThread},
    {"Bus", SIGBUS, TouchBeyondTheEndOfAMappedFile},
    {"Abort", SIGABRT, Abort},
    {"IllegalInstruction", SIGILL, Trap},
    {"Fpe", SIGFPE, RaiseFpe},
    {"Trap", SIGTRAP, RaiseTrap},
    {"BadSystemCall", SIGSYS, RaiseBadSystemCall},
};

class FatalSignal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignal, RemovesTheWrittenFilesAndTheFolderAndEndsTheProcessWithIt) {
    ScratchFolder base;
    const FatalCase c = GetParam();
    Owner owner(base.Path(), [&c](const std::string& folder) {
        if (!platform::InstallFatalSignalCleanup()) return kChildFailed;
        for (const char* name : {"FW.hdr", "KavoUSB.dll", "Language.ini"}) {
            platform::RememberForCleanup(folder + name);
            if (!WriteFile(folder + name, "unpacked")) return kChildFailed;
        }
        c.die();
        return 0;
    });
    ASSERT_FALSE(owner.Folder().empty());
    const int status = owner.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal) << strsignal(WTERMSIG(status));
    EXPECT_FALSE(Exists(owner.Folder()))
        << "left: " << ::testing::PrintToString(NamesIn(owner.Folder()));
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalSignal, ::testing::ValuesIn(kFatal), CaseName());

TEST(FatalSignalCleanUp, FileItDoesNotKnowKeepsTheFolderForTheNextStart) {
    ScratchFolder base;
    Owner owner(base.Path(), [](const std::string& folder) {
        if (!platform::InstallFatalSignalCleanup()) return kChildFailed;
        platform::RememberForCleanup(folder + "FW.hdr");
        if (!WriteFile(folder + "FW.hdr", "x") || !WriteFile(folder + "unknown.bin", "x"))
            return kChildFailed;
        std::abort();
    });
    ASSERT_FALSE(owner.Folder().empty());
    const int status = owner.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_EQ(NamesIn(owner.Folder()),
              (std::set<std::string>{"unknown.bin", platform::kTempFolderLockName}));
    EXPECT_EQ(platform::RemoveStaleTempFoldersIn(base.Path()), 1);
    EXPECT_FALSE(Exists(owner.Folder()));
}

}  // namespace
