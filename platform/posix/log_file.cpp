#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"
#include "platform/threads.h"

namespace platform {
namespace {

constexpr char kStateFolderName[] = "OrvaneUpdate";

// Makes path and every missing folder above it, each mode 0700. True when path is a folder
// afterwards.
bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the lock that every copy of the program takes on the file before it writes, waiting at
// most ms for a copy that holds it.
bool LockWithin(int fd, unsigned ms) {
    const uint64_t end = MonotonicMs() + ms;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (MonotonicMs() >= end) return false;
        SleepMs(1);
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string UserStateFolder() {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG value is invalid and ignored, as the base directory rules say.
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string folder = base + "/" + kStateFolderName;
    if (!MakeFolders(folder)) return {};
    return folder + kPathSeparator;
}

LocalTime LocalTimeNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
    t.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return t;
}

int64_t UtcMillisecondsNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool AppendFile::Open(const std::string& path) {
    Close();
    path_ = path;
    failure_ = OpenFailure::kNone;
    error_ = 0;
    // O_NONBLOCK: a FIFO that slipped in between the look and the open gives an error or a
    // descriptor at once instead of waiting for a reader; O_NOCTTY: a terminal never becomes
    // ours. What stands at the path is looked at first, so that a device is never opened (some
    // act on an open alone); only someone who may write to the folder could swap it between
    // the look and the open, and the descriptor is checked again after it.
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat seen {};
        int fd = -1;
        if (::lstat(path.c_str(), &seen) == 0) {
            if (!S_ISREG(seen.st_mode)) {
                failure_ = OpenFailure::kNotAFile;
                return false;
            }
            fd = ::open(path.c_str(), kFlags);
            if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile: made anew
        } else if (errno == ENOENT) {
            // Made here, so that nothing else can stand at the path when it is opened.
            fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST) continue;  // made by another copy meanwhile
            seen = {};
        }
        if (fd < 0) {
            failure_ = errno == ELOOP || errno == ENXIO ? OpenFailure::kNotAFile
                                                        : OpenFailure::kCannotOpen;
            error_ = failure_ == OpenFailure::kCannotOpen ? errno : 0;
            return false;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
            (seen.st_ino != 0 && (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino))) {
            ::close(fd);
            failure_ = OpenFailure::kNotAFile;
            return false;
        }
        handle_ = fd;
        return true;
    }
    failure_ = OpenFailure::kCannotOpen;
    error_ = EAGAIN;
    return false;
}

bool AppendFile::RollOverIfFull(const RollOver& rollOver) {
    struct stat open {};
    if (rollOver.limitBytes <= 0 || ::fstat(static_cast<int>(handle_), &open) != 0 ||
        open.st_size < rollOver.limitBytes) {
        return true;
    }
    // Another copy that got the lock first may have rolled it over already: then the path names
    // its new file, which must not take the place of the full one.
    struct stat atPath {};
    if (::lstat(path_.c_str(), &atPath) == 0 && SameFile(atPath, open)) {
        ::rename(path_.c_str(), rollOver.olderPath.c_str());  // refused: the file grows on
    }
    AppendFile fresh;
    if (!fresh.Open(path_)) {
        Close();
        return false;
    }
    // The new file under the same descriptor, so that a crash note always finds an open one.
    const int fd = static_cast<int>(handle_);
    if (::dup2(static_cast<int>(fresh.handle_), fd) < 0) {
        Close();
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    LockWithin(fd, kLockWaitMs);  // without it the line still goes to the new file
    return true;
}

bool AppendFile::AppendLine(std::string_view line, const RollOver& rollOver) {
    if (!IsOpen()) return false;
    const bool locked = LockWithin(static_cast<int>(handle_), kLockWaitMs);
    if (locked && !RollOverIfFull(rollOver)) return false;
    const int fd = static_cast<int>(handle_);
    std::string_view out = line;
    std::string afterBreak;
    struct stat st {};
    const off_t start = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    char last = '\n';
    if (start > 0 && ::pread(fd, &last, 1, start - 1) == 1 && last != '\n') {
        afterBreak = "\n";
        afterBreak += line;
        out = afterBreak;
    }
    ssize_t written = 0;
    do {
        written = ::write(fd, out.data(), out.size());
    } while (written < 0 && errno == EINTR);
    const bool whole = written == static_cast<ssize_t>(out.size());
    // Only under the lock: no other copy has appended behind the piece since.
    if (!whole && written > 0 && locked && start >= 0) {
        while (::ftruncate(fd, start) != 0 && errno == EINTR) {
        }
    }
    if (locked) ::flock(fd, LOCK_UN);
    return whole;
}

int64_t AppendFile::Size() const {
    struct stat st {};
    if (!IsOpen() || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void AppendFile::Close() {
    if (!IsOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

bool AppendRaw(intptr_t handle, const char* bytes, size_t n) {
    if (handle < 0) return false;
    while (n > 0) {
        const ssize_t r = ::write(static_cast<int>(handle), bytes, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        bytes += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace platform
