// Arbitrary bytes as the package file: the directory is read and every entry unpacked into a
// scratch folder, from which the files that the extractor says it wrote are removed after each
// input. Nothing may be written outside that folder or left in it unlisted, read outside the
// file or the table, or crash; a file-layer error is an allowed outcome.
// An input whose first byte is odd is laid out as an executable signed after packing instead:
// a PE stub (PE32+ when bit 1 is set too), the rest of the input, zero padding and a
// certificate table that the stub's security directory names, so that the search in front of
// the table is fuzzed too. With bit 2 set as well, the table is grown as anyone can grow it
// without breaking a signature: byte 1 says how much of the rest goes in front of the table, and
// what follows is appended inside the table (its lengths fixed up). Whatever the table holds,
// a package found in such a file ends in front of the table.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/memory_file.h"
#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "platform/cleanup.h"
#include "platform/file.h"

namespace {

constexpr const char* kScratchPrefix = "orvane-fuzz-";
// Held locked by the fuzzer (and its keeper) for as long as either lives. It is made under
// another name and renamed once locked, so a folder that has it belongs to a live run exactly
// while the lock is held.
constexpr const char* kLockName = "lock";
constexpr long kTmpfsMagic = 0x01021994;

// The scratch folder's parent: the memory file system /dev/shm when it is one and writable (the
// entries are written and removed at every input, which a disk makes the slowest part of the
// run), else TMPDIR or /tmp.
std::string ScratchBase() {
    struct statfs fs{};
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfsMagic &&
        ::access("/dev/shm", W_OK | X_OK) == 0) {
        return "/dev/shm";
    }
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base ? base : "/tmp";
}

// Removes the scratch folders of runs that have ended without removing them (killed together
// with their keeper, say): folders of ours, not links, whose lock nobody holds.
void SweepDeadScratchFolders(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return;
    while (const dirent* item = ::readdir(dir)) {
        if (std::strncmp(item->d_name, kScratchPrefix, std::strlen(kScratchPrefix)) != 0) continue;
        const std::string folder = base + "/" + item->d_name;
        struct stat st{};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            continue;
        }
        const int lock =
            ::open((folder + "/" + kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0) continue;  // not one of ours, or one still being made
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        ::close(lock);
    }
    ::closedir(dir);
}

// The package file lives in memory; the entries need a real folder. libFuzzer ends by _Exit
// after a crash or a timeout, so no destructor of ours would run then: a keeper process, forked
// before libFuzzer starts its threads, waits for this process to end (its end of a pipe closes
// however the process ends, SIGKILL included) and then removes the folder. A folder that both
// left behind (the keeper killed as well) is swept by the next run.
struct Scratch {
    Scratch() {
        const std::string base = ScratchBase();
        SweepDeadScratchFolders(base);
        std::string pattern = base + "/" + kScratchPrefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        folder = root + "/out";
        const std::string lockPath = root + "/" + kLockName;
        const int lock = ::open((lockPath + ".new").c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
            ::rename((lockPath + ".new").c_str(), lockPath.c_str()) != 0 ||
            ::mkdir(folder.c_str(), 0700) != 0) {
            std::abort();
        }
        // lock stays open, and locked, for the life of this process and of the keeper.
        StartKeeper(root);
    }

    static void StartKeeper(const std::string& root) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        const pid_t keeper = ::fork();
        if (keeper < 0) std::abort();
        if (keeper == 0) {
            // A Ctrl-C or a timeout's signal to the whole group must leave the keeper running
            // until the fuzzer has gone.
            for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_IGN);
            ::close(ends[1]);
            char byte;
            while (::read(ends[0], &byte, 1) != 0) {
            }
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
            ::_exit(0);
        }
        ::close(ends[0]);  // ends[1] stays open, unseen, for the life of this process
    }

    MemoryFile package{"orvane-fuzz-package"};
    std::string root, folder;
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

// The names in folder other than "." and ".." and those in skip; at most two are wanted.
int OtherNames(const std::string& folder, const char* skip1, const char* skip2) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) std::abort();
    int others = 0;
    while (const dirent* item = ::readdir(dir)) {
        const char* n = item->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        if ((skip1 != nullptr && std::strcmp(n, skip1) == 0) ||
            (skip2 != nullptr && std::strcmp(n, skip2) == 0)) {
            continue;
        }
        ++others;
    }
    ::closedir(dir);
    return others;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& scratch = TheScratch();
    int64_t tableStart = -1;  // where a signed layout's certificate table begins
    if (size > 0 && (data[0] & 1) != 0) {
        const bool pe32Plus = (data[0] & 2) != 0;
        const bool grown = (data[0] & 4) != 0 && size > 1;
        const size_t skip = grown ? 2 : 1;
        const std::string input(reinterpret_cast<const char*>(data) + skip, size - skip);
        const size_t front = grown ? input.size() * data[1] / 255 : input.size();
        // A WIN_CERTIFICATE header (length 64, revision 2.0, PKCS#7) and bytes of no package.
        static const std::string kCertificate =
            std::string("\x40\x00\x00\x00\x00\x02\x02\x00", 8) + std::string(56, '\x5A');
        const std::string stub = package::MinimalPeImage(pe32Plus) + input.substr(0, front);
        std::string signedFile = package::AppendCertificateTable(stub, kCertificate);
        tableStart = static_cast<int64_t>(signedFile.size() - kCertificate.size());
        if (grown) signedFile = package::GrowCertificateTable(signedFile, input.substr(front));
        if (!scratch.package.Hold(reinterpret_cast<const uint8_t*>(signedFile.data()),
                                  signedFile.size())) {
            return 0;
        }
    } else if (!scratch.package.Hold(data, size)) {
        return 0;
    }
    CSelfExtractor reader(scratch.package.Path());
    try {
        const int read = reader.ReadDirectory(scratch.package.Path());
        if (read != package::kResultSuccess && reader.m_entryCount != 0) std::abort();
        if (reader.m_entryCount < 0 || reader.m_entryCount > package::kMaxEntries) std::abort();
        // Nothing inside the certificate table is taken for the package.
        if (read == package::kResultSuccess && tableStart >= 0 &&
            reader.PackageEnd() > tableStart) {
            std::abort();
        }
        const int result = reader.UnpackAll(scratch.folder, nullptr, nullptr);
        if (result < package::kResultNotReadable || result > package::kResultNotReadableForUnpack) {
            std::abort();
        }
    } catch (const platform::FileError&) {
        // A stream offset before the start of the file: the file layer's error, by design.
    }
    // Every file the extractor wrote is in its list of written files, and only those are
    // removed: the folder must be empty again, and nothing may lie beside it.
    for (int32_t i = 0; i < reader.WrittenCount(); ++i) {
        const std::string path = reader.WrittenPath(i);
        if (path.compare(0, scratch.folder.size() + 1, scratch.folder + "/") != 0) std::abort();
        if (::unlink(path.c_str()) != 0) std::abort();
        platform::ForgetForCleanup(path);
    }
    reader.ClearWritten();
    if (OtherNames(scratch.folder, nullptr, nullptr) != 0) std::abort();
    if (OtherNames(scratch.root, "out", kLockName) != 0) std::abort();
    return 0;
}
