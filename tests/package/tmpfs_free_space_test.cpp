// Unpacking into a file system of 1 MiB: a tmpfs mounted in a private mount namespace of a
// child process, so that nothing outside the test sees it and it goes when the child ends.
// Needs root (or a user namespace); skipped with a message where it cannot be made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/system.h"
#include "tests/package/scratch_folder.h"

using testing_support::NoiseBytes;
using testing_support::ScratchFolder;

namespace {

constexpr int kCannotMount = 125;  // the child could not make its tmpfs

// What the child checks, one step per line; its exit status names the first that failed.
const char* const kSteps[] = {
    "",
    "1.2 MB declared for 1 MiB: UnpackAll gives 1005",
    "... and writes nothing",
    "... UnpackEntry gives 1005 too",
    "700 KB into 1 MiB: unpacked",
    "unpacking the same again: the file it replaces counts as room",
    "another extractor, 300 KB left: 1005, the file stays whole",
};

bool Files(const std::string& folder, size_t count) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
        ++n;
    }
    return n == count;
}

int RunInChild(const std::string& mountPoint, const std::string& tooBig,
               const std::string& fits) {
    if (::unshare(CLONE_NEWNS) != 0) return kCannotMount;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannotMount;
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
        return kCannotMount;
    }
    CSelfExtractor big(tooBig);
    if (big.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultCannotCreate) return 1;
    if (!Files(mountPoint, 0)) return 2;
    if (big.UnpackEntry(0, mountPoint) != package::kResultCannotCreate || !Files(mountPoint, 0)) {
        return 3;
    }
    CSelfExtractor small(fits);
    if (small.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess) return 4;
    if (small.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultSuccess) return 5;
    CSelfExtractor stranger(fits);
    if (stranger.UnpackAll(mountPoint, nullptr, nullptr) != package::kResultCannotCreate ||
        std::filesystem::file_size(mountPoint + "/image") != 700000) {
        return 6;
    }
    return 0;
}

TEST(TinyFileSystem, DeclaredSizesAreWeighedAgainstTheFreeSpace) {
    ScratchFolder files;
    ScratchFolder mountPoint;
    const std::string tooBig = files / "big.bin";
    const std::string fits = files / "fits.bin";
    ASSERT_TRUE(package::WritePackageFile(
        tooBig, "stub", {{"one", NoiseBytes(600000, 1)}, {"two", NoiseBytes(600000, 2)}}));
    ASSERT_TRUE(package::WritePackageFile(fits, "stub", {{"image", NoiseBytes(700000, 3)}}));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(RunInChild(mountPoint.Path(), tooBig, fits));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int step = WEXITSTATUS(status);
    if (step == kCannotMount) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root)";
    }
    ASSERT_GE(step, 0);
    ASSERT_LT(step, static_cast<int>(std::size(kSteps)));
    EXPECT_EQ(step, 0) << "failed: " << kSteps[step];
    EXPECT_TRUE(Files(mountPoint.Path(), 0)) << "the tmpfs was the child's alone";
}

}  // namespace
