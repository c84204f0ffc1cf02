// Unpacking into small file systems (1 MiB, 72 MiB): a tmpfs mounted in a private mount namespace
// of a child process, so that nothing outside the test sees it and it goes when the child ends.
// Needs root (or a user namespace); skipped with a message where it cannot be made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/system.h"
#include "tests/package/scratch_folder.h"

using testing_support::NoiseBytes;
using testing_support::ScratchFolder;

namespace {

// Must stay above the indexes of both step tables, since one exit status carries either this value
// or a step number, and within the 8 bits that an exit status keeps.
constexpr int kCannotMount = 125;  // the child could not make its tmpfs

// What the child checks, one step per line; its exit status names the first that failed.
const char* const kSteps[] = {
    "",
    "1.2 MB into 1 MiB: UnpackAll gives 1005",
    "... the entry that fits is whole, the other one's partial file is gone",
    "... the failure names that entry, what was written and what was free",
    "... UnpackEntry of it alone gives 1005 and leaves no file of it",
    "700 KB into 1 MiB: unpacked",
    "unpacking the same again: the file it replaces counts as room",
    "another extractor, the same package again: unpacked, the file whole",
    "8 entries of 64 KB, each recording 100 MB: unpacked whole",
};

// Counts the items directly in folder, without descending. An error ends the loop, so a folder
// that cannot be opened counts as having no items.
bool Files(const std::string& folder, size_t count) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
        ++n;
    }
    return n == count;
}

// Mounts a tmpfs of the given size option on mountPoint in a mount namespace of its own.
bool MountPrivateTmpfs(const std::string& mountPoint, const char* options) {
    // The order matters: the namespace is split off first, then the whole mount tree is made
    // private. Where mounts are shared, as on many systems by default, a new mount would otherwise
    // spread back to the parent's namespace. The first call that fails ends the chain.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options) == 0;
}

// Runs steps in a child process with the tmpfs mounted; the child's exit status is the number
// of the first step that failed (0: none). Skips the test where no tmpfs can be made.
void RunWithTinyFileSystem(const std::string& mountPoint, const char* options,
                           const std::function<int()>& steps, const char* const* names,
                           size_t count) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit runs no destructors and no exit handlers, so the child neither deletes the scratch
    // folders that the parent still uses nor flushes output buffers copied by the fork. The steps
    // report through their return value, because a gtest failure recorded in the child would not
    // reach the parent.
    if (child == 0) ::_exit(MountPrivateTmpfs(mountPoint, options) ? steps() : kCannotMount);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so it fails here instead of passing
    // for a step number.
    ASSERT_TRUE(WIFEXITED(status));
    const int step = WEXITSTATUS(status);
    // Tested before the range check below, which 125 would fail. GTEST_SKIP returns from this
    // function and not from the test, so callers do nothing after it.
    if (step == kCannotMount) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
    }
    ASSERT_GE(step, 0);
    // Keeps names[step] inside the table.
    ASSERT_LT(step, static_cast<int>(count));
    EXPECT_EQ(step, 0) << "failed: " << names[step];
    // Seen from the parent, mountPoint is still the plain folder beneath the mount, so a file
    // found here would have been written outside the tmpfs.
    EXPECT_TRUE(Files(mountPoint, 0)) << "the tmpfs was the child's alone";
}

// Gives the space back between steps, so that the next package meets an empty file system. Errors
// are ignored.
void Empty(const std::string& folder) {
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        std::filesystem::remove_all(item.path(), ec);
    }
}

// Returns the index in kSteps of the first check that fails, or 0. The steps build on each other:
// files left by one are the starting point of the next until Empty is called.
int RunInChild(const std::string& mountPoint, const std::string& tooBig, const std::string& fits,
               const std::string& overstated) {
    const std::string at = mountPoint + "/";
    {
        CSelfExtractor big(tooBig);
        // 1 MiB is 1048576 bytes. Once "two" has taken 600000, fewer than 448577 are left for the
        // 600000 of "one".
        if (big.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultCannotCreate) return 1;
        // The last entry is unpacked first.
        if (std::filesystem::file_size(at + "two") != 600000 ||
            std::filesystem::exists(at + "one") || big.WrittenCount() != 1) {
            return 2;
        }
        // Entry 0 is "one". Its needed count lies strictly between 0 and 600000 because writing
        // began and stopped before the end.
        const package::UnpackFailure f = big.FailureAt(0);
        if (big.FailureCount() != 1 || f.entry != 0 ||
            f.cause != package::UnpackCause::kTooLittleSpace || f.needed == 0 ||
            f.needed >= 600000 || f.available < 0 || f.available >= 600000) {
            return 3;
        }
        // Runs while "two" still fills the file system; after Empty the entry would fit.
        if (big.UnpackEntry(0, mountPoint) != package::kResultCannotCreate ||
            std::filesystem::exists(at + "one")) {
            return 4;
        }
        Empty(mountPoint);
    }
    CSelfExtractor small(fits);
    if (small.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess) return 5;
    // The old and the new file together would take 1400000 bytes, more than the volume holds, so
    // this succeeds only if the space of the replaced file is counted.
    if (small.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess) return 6;
    // A new extractor has written nothing itself, so the room it finds cannot come from its own
    // list of written files.
    CSelfExtractor stranger(fits);
    if (stranger.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess ||
        std::filesystem::file_size(at + "image") != 700000) {
        return 7;
    }
    Empty(mountPoint);
    // The contents total 8 * 65536 = 524288 bytes and fit, while the records claim 800 MB. Success
    // shows that the records were not held against the free space.
    CSelfExtractor claims(overstated);
    if (claims.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess ||
        claims.FailureCount() != 0 || !Files(mountPoint, 8) ||
        std::filesystem::file_size(at + "entry7") != 64 * 1024) {
        return 8;
    }
    Empty(mountPoint);
    return 0;
}

// Whether an entry fits is learnt as it is written: the recorded sizes refuse nothing, also
// where they are far beyond the disk.
TEST(TinyFileSystem, EntriesAreWeighedAgainstTheFreeSpaceAsTheyAreWritten) {
    // The packages lie in a folder of their own: they take no room in the tmpfs, and the mount
    // does not hide them from the child.
    ScratchFolder files;
    ScratchFolder mountPoint;
    const std::string tooBig = files / "big.bin";
    const std::string fits = files / "fits.bin";
    const std::string overstated = files / "overstated.bin";
    ASSERT_TRUE(package::WritePackageFile(
        tooBig, "stub", {{"one", NoiseBytes(600000, 1)}, {"two", NoiseBytes(600000, 2)}}));
    ASSERT_TRUE(package::WritePackageFile(fits, "stub", {{"image", NoiseBytes(700000, 3)}}));
    std::vector<package::NamedContent> eight;
    for (int i = 0; i < 8; ++i) {
        eight.push_back({"entry" + std::to_string(i), NoiseBytes(64 * 1024, 10 + i)});
    }
    ASSERT_TRUE(package::WriteRawFile(
        overstated, package::BuildPackageBytes("stub", eight, [](auto& records) {
            for (auto& record : records) record.uncompressedSize = 100 * 1000 * 1000;
        })));

    RunWithTinyFileSystem(
        mountPoint.Path(), "size=1m,mode=0700",
        [&] { return RunInChild(mountPoint.Path(), tooBig, fits, overstated); }, kSteps,
        std::size(kSteps));
}

// 72 MiB: the reserve is 64 MiB (1 % of the volume is less), so 8 MiB may be written beyond the
// recorded sizes.
constexpr uint64_t kMiB = uint64_t{1} << 20;
const char* const kReserveSteps[] = {
    "",
    "4 MiB recorded as 0: unpacked whole",
    "16 MiB recorded as 0: 1005",
    "... its partial file is gone, the other entries are there",
    "... the failure names the entry, the reserve and what was written",
    "... the free space never went below the reserve",
    "UnpackEntry of it alone: 1005, nothing left",
    "6 MiB recorded as 0 before an entry of 4 MiB that records 100 MB: both unpacked",
};

// The free space of a folder, its lowest while an entry inflates.
struct FreeWatch {
    std::string folder;
    // Starts at the maximum so that the first known reading replaces it.
    int64_t lowest = INT64_MAX;
};
// Progress callback for UnpackAll; user is the FreeWatch handed over with it.
void WatchFree(int code, const void*, void* user) {
    auto* watch = static_cast<FreeWatch*>(user);
    if (code != package::kProgressInflate) return;
    const int64_t free = platform::FreeSpaceOf(watch->folder);
    // A negative value means the free space is unknown and must not pass for a low one.
    if (free >= 0 && free < watch->lowest) watch->lowest = free;
}

// Returns the index in kReserveSteps of the first check that fails, or 0. Each block empties the
// folder at its end, so each package starts with nearly 72 MiB free.
int RunReserveSteps(const std::string& mountPoint, const std::string& grows,
                    const std::string& bomb, const std::string& beforeOthers) {
    const std::string at = mountPoint + "/";
    {
        CSelfExtractor reader(grows);
        // All 4 MiB lie beyond the recorded 0, yet within the 8 MiB that the reserve leaves.
        if (reader.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess ||
            std::filesystem::file_size(at + "grows") != 4 * kMiB) {
            return 1;
        }
        Empty(mountPoint);
    }
    {
        CSelfExtractor reader(bomb);
        FreeWatch watch{mountPoint};
        if (reader.UnpackAll(mountPoint, WatchFree, &watch) != package::kResultCannotCreate ||
            reader.LastResultOf(1) != package::kResultCannotCreate) {
            return 2;
        }
        // "last" is unpacked before the bomb and "first" after it, so finding both shows that the
        // failure did not stop the run.
        if (std::filesystem::exists(at + "bomb") || !std::filesystem::exists(at + "first") ||
            !std::filesystem::exists(at + "last") || reader.WrittenCount() != 2) {
            return 3;
        }
        const package::UnpackFailure f = reader.FailureAt(0);
        // With a reserve of 64 MiB out of 72, writing has to stop at 8 MiB at the latest.
        if (reader.FailureCount() != 1 || f.entry != 1 ||
            f.cause != package::UnpackCause::kReserveReached || f.reserve != 64 * kMiB ||
            f.needed <= 4 * kMiB || f.needed > 8 * kMiB || f.available < 0) {
            return 4;
        }
        if (watch.lowest < static_cast<int64_t>(64 * kMiB)) return 5;
        if (reader.UnpackEntry(1, mountPoint) != package::kResultCannotCreate ||
            std::filesystem::exists(at + "bomb")) {
            return 6;
        }
        Empty(mountPoint);
    }
    {
        // Entries go last to first: the bomb's 6 MiB leave about 66 MiB free, then "later" takes 4
        // MiB and ends near 62, below the reserve. That is allowed because its bytes stay within
        // its recorded 100 MB.
        CSelfExtractor reader(beforeOthers);
        if (reader.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess ||
            std::filesystem::file_size(at + "later") != 4 * kMiB ||
            std::filesystem::file_size(at + "bomb") != 6 * kMiB) {
            return 7;
        }
        Empty(mountPoint);
    }
    return 0;
}

TEST(TinyFileSystem, BytesBeyondTheRecordedSizeLeaveTheReserveFree) {
    ScratchFolder files;
    ScratchFolder mountPoint;
    const std::string grows = files / "grows.bin";
    const std::string bomb = files / "bomb.bin";
    const std::string beforeOthers = files / "before-others.bin";
    // Alters just the directory record; the stream keeps its full content, so every byte inflated
    // counts as beyond the record.
    auto recordedAsNothing = [](std::vector<package::PackageEntry>& records, size_t i) {
        records[i].uncompressedSize = 0;
    };
    ASSERT_TRUE(package::WriteRawFile(
        grows, package::BuildPackageBytes("stub", {{"grows", std::string(4 * kMiB, 'g')}},
                                          [&](auto& records) { recordedAsNothing(records, 0); })));
    ASSERT_TRUE(package::WriteRawFile(
        bomb, package::BuildPackageBytes(
                  "stub", {{"first", "f"}, {"bomb", std::string(16 * kMiB, '\0')}, {"last", "l"}},
                  [&](auto& records) { recordedAsNothing(records, 1); })));
    ASSERT_TRUE(package::WriteRawFile(
        beforeOthers,
        package::BuildPackageBytes("stub",
                                   {{"later", NoiseBytes(4 * kMiB, 5)},
                                    {"bomb", std::string(6 * kMiB, '\0')},
                                    {"label", ""}},
                                   [&](auto& records) {
                                       recordedAsNothing(records, 1);
                                       records[0].uncompressedSize = 100 * 1000 * 1000;
                                   })));
    RunWithTinyFileSystem(
        mountPoint.Path(), "size=72m,mode=0700",
        [&] { return RunReserveSteps(mountPoint.Path(), grows, bomb, beforeOthers); },
        kReserveSteps, std::size(kReserveSteps));
}

}  // namespace
