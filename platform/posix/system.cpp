#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/fatal_signal.h"

namespace platform {
namespace {

// The private folder's name: this prefix and the six characters that mkdtemp chooses.
constexpr char kFolderPrefix[] = "OrvaneUpdate-";
constexpr size_t kFolderPrefixLength = sizeof kFolderPrefix - 1;
constexpr size_t kMkdtempCharacters = 6;
constexpr size_t kPathLimit = 4096;
// A folder that a sweeper of another start removed between mkdtemp and our lock is made again;
// this bounds the attempts so that a system that keeps doing so cannot hold the start-up.
constexpr int kFolderAttempts = 8;

std::mutex g_tempMutex;
std::string g_privateTemp;  // the folder mkdtemp made, with its trailing '/'
int g_lockFd = -1;          // held with flock(LOCK_EX) while the folder is in use
std::vector<TempFolderFailure> g_failures;

// The descriptor closes when the object goes, however the function that opened it returns.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int LockExclusive(int fd, int extra) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | extra);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Makes base/OrvaneUpdate-XXXXXX with its lock file held. Returns 0, or the errno of the step
// that failed (nothing is left behind then).
int MakePrivateFolder(const std::string& base, std::string& folder, int& lockFd) {
    std::string pattern(base);
    if (pattern.back() != '/') pattern += '/';
    pattern += kFolderPrefix;
    pattern.append(kMkdtempCharacters, 'X');
    if (pattern.size() + 1 + sizeof kTempFolderLockName >= kPathLimit) return ENAMETOOLONG;
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        std::string made = pattern;
        if (::mkdtemp(made.data()) == nullptr) return errno;  // made with mode 0700
        made += '/';
        const std::string lockPath = made + kTempFolderLockName;
        Descriptor lock(
            ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.Get() < 0) {
            const int error = errno;
            ::rmdir(made.c_str());
            return error;
        }
        struct stat st {};
        if (LockExclusive(lock.Get(), 0) != 0 || ::fstat(lock.Get(), &st) != 0) {
            const int error = errno;
            ::unlink(lockPath.c_str());
            ::rmdir(made.c_str());
            return error;
        }
        // Between mkdtemp and the lock, another start may have taken the folder for a stale
        // one and removed it: then the lock file we hold has no name any more.
        if (st.st_nlink == 0) continue;
        folder = made;
        lockFd = lock.Release();
        return 0;
    }
    return EAGAIN;
}

bool IsPrivateFolderName(const char* name) {
    if (std::strncmp(name, kFolderPrefix, kFolderPrefixLength) != 0) return false;
    const char* rest = name + kFolderPrefixLength;
    size_t n = 0;
    for (; rest[n] != '\0'; ++n) {
        const char c = rest[n];
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return n == kMkdtempCharacters;
}

// The names directly inside the folder open at dirFd, without "." and "..".
std::vector<std::string> NamesIn(int dirFd) {
    std::vector<std::string> names;
    const int copy = ::dup(dirFd);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes one stale folder, named name under the folder open at baseFd. True when it is gone.
bool RemoveIfStale(int baseFd, const char* name) {
    // O_NOFOLLOW: a symbolic link of our name is never followed into someone's folder.
    Descriptor dir(::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) return false;
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return false;
    }
    // Without a lock file nothing tells whether the owner still runs: such a folder stays.
    Descriptor lock(::openat(dir.Get(), kTempFolderLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (lock.Get() < 0) return false;
    if (::fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    if (LockExclusive(lock.Get(), LOCK_NB) != 0) return false;  // its owner still runs

    bool onlyLockLeft = true;
    for (const std::string& entry : NamesIn(dir.Get())) {
        if (entry == kTempFolderLockName) continue;
        struct stat item {};
        const bool regular = ::fstatat(dir.Get(), entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(item.st_mode);
        if (!regular || ::unlinkat(dir.Get(), entry.c_str(), 0) != 0) onlyLockLeft = false;
    }
    // Anything that is not a regular file stays, and with it the folder and its lock file.
    if (!onlyLockLeft) return false;
    ::unlinkat(dir.Get(), kTempFolderLockName, 0);
    return ::unlinkat(baseFd, name, AT_REMOVEDIR) == 0;
}

// The folders under which TempFolder makes its own, in the order it tries them, each once.
std::vector<std::string> TempBases() {
    std::vector<std::string> bases;
    const char* variable = std::getenv("TMPDIR");
    if (variable != nullptr && *variable != '\0') bases.emplace_back(variable);
    if (bases.empty() || bases.front() != "/tmp") bases.emplace_back("/tmp");
    return bases;
}

}  // namespace

std::string OwnExecutablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string TempFolder() {
    std::lock_guard<std::mutex> lock(g_tempMutex);
    if (g_privateTemp.empty()) {
        g_failures.clear();
        for (const std::string& base : TempBases()) {
            const int error = MakePrivateFolder(base, g_privateTemp, g_lockFd);
            if (error == 0) break;
            g_failures.push_back({base, error});
        }
        if (g_privateTemp.empty()) return {};
        g_failures.clear();
        PrepareTempFolderCleanup(g_privateTemp, g_privateTemp + kTempFolderLockName);
    }
    return g_privateTemp;
}

std::vector<TempFolderFailure> TempFolderFailures() {
    std::lock_guard<std::mutex> lock(g_tempMutex);
    return g_failures;
}

void ReleaseTempFolder() {
    std::lock_guard<std::mutex> lock(g_tempMutex);
    if (g_privateTemp.empty()) return;
    Descriptor dir(::open(g_privateTemp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) {
        for (const std::string& name : NamesIn(dir.Get())) {
            // A file we could not delete: the folder and its lock stay for the next start.
            if (name != kTempFolderLockName) return;
        }
    }
    PrepareTempFolderCleanup({}, {});
    ::unlink((g_privateTemp + kTempFolderLockName).c_str());
    ::rmdir(g_privateTemp.c_str());
    if (g_lockFd >= 0) ::close(g_lockFd);
    g_lockFd = -1;
    g_privateTemp.clear();
}

void RemoveStaleTempFolders() {
    for (const std::string& base : TempBases()) RemoveStaleTempFoldersIn(base);
}

int RemoveStaleTempFoldersIn(const std::string& base) {
    Descriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.Get() < 0) return 0;
    int removed = 0;
    for (const std::string& name : NamesIn(baseFd.Get())) {
        if (IsPrivateFolderName(name.c_str()) && RemoveIfStale(baseFd.Get(), name.c_str())) {
            ++removed;
        }
    }
    return removed;
}

int64_t FreeSpaceOf(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    const auto bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

int64_t VolumeSizeOf(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    const auto bytes = static_cast<uint64_t>(fs.f_blocks) * static_cast<uint64_t>(fs.f_frsize);
    return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

int LastSystemError() {
    return errno;
}

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

bool IsFileSizeLimit(int code) {
    return code == EFBIG;
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
