/*
 * Holds one POSIX descriptor per File: every opening call closes the old one first, so a failed
 * open leaves the object closed. Openings answer false, while operations on the open descriptor
 * throw through Fail with errno's code. SeekFromEnd builds on Size and Seek, CreateReplacing on
 * CreateNew.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void Fail(const char* what) {
    // Copied first, since building the message may change errno.
    const int error = errno;
    throw FileError(std::string(what) + ": " + std::strerror(error), error);
}

}  // namespace

bool File::OpenRead(const std::string& path, Share /*share: no mandatory sharing on POSIX*/) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // open() accepts a folder for reading, and only a later read would fail, so it is refused
    // here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

bool File::CreateWrite(const std::string& path) {
    Close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

bool File::CreateNew(const std::string& path) {
    Close();
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

bool File::CreateReplacing(const std::string& path) {
    if (CreateNew(path)) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    // lstat examines a link itself; stat would report the regular file behind it.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
        return false;
    }
    if (::unlink(path.c_str()) != 0) return false;
    // Still exclusive: anything that appeared at path since the unlink makes this fail.
    return CreateNew(path);
}

bool File::OpenWriteExisting(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

void File::Sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) Fail("the disk did not take the file");
}

size_t File::Read(void* buffer, size_t n) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(static_cast<int>(handle_), p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            Fail("read failed");
        }
        // End of file, the one way to a short count: n = 100 with 60 bytes left returns 60.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

void File::Write(const void* buffer, size_t n) {
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(static_cast<int>(handle_), p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            Fail("write failed");
        }
        done += static_cast<size_t>(w);
    }
}

void File::Seek(int64_t pos) {
    if (pos < 0) {
        // No system call failed, so Fail needs errno set by hand.
        errno = EINVAL;
        Fail("seek before the start of the file");
    }
    if (::lseek(static_cast<int>(handle_), static_cast<off_t>(pos), SEEK_SET) < 0) Fail("seek failed");
}

void File::SeekFromEnd(int64_t distance) {
    int64_t size = Size();
    // Both ends are allowed: of 100 bytes, distance 30 seeks to 70, 100 to 0.
    if (distance < 0 || distance > size) {
        errno = EINVAL;
        Fail("seek before the start of the file");
    }
    Seek(size - distance);
}

int64_t File::Size() {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) Fail("size unknown");
    return static_cast<int64_t>(st.st_size);
}

void File::Close() {
    if (handle_ != kClosed) {
        ::close(static_cast<int>(handle_));
        // Reset whatever close() returned, so a number the system may reuse is not closed twice.
        handle_ = kClosed;
    }
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first = {};
    struct stat second = {};
    // stat follows links; inode numbers are unique only within a device, so both are compared.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace platform
