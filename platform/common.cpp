// The parts of the platform layer that are the same on every system.
#include <memory>
#include <new>
#include <utility>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace platform {

Thread::~Thread() {
    Detach();
}

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        Detach();
        handle_ = std::exchange(other.handle_, 0);
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

bool Thread::Start(std::function<void()> fn) {
    if (started_) return false;
    std::unique_ptr<Body> start(new (std::nothrow) Body);
    if (!start) return false;
    start->fn = std::move(fn);
    if (!Launch(start.get())) return false;
    start.release();  // the thread owns it now
    started_ = true;
    return true;
}

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = kClosed;
    }
    return *this;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    File f;
    if (!f.OpenRead(path)) return false;
    out.clear();
    char block[65536];
    for (;;) {
        size_t n = f.Read(block, sizeof block);
        if (n == 0) break;
        out.append(block, n);
    }
    return true;
}

// GetTempPathA returns 0 on failure, and the size it would need (4096 or more here) when the
// path does not fit the buffer.
std::string TempFolderFromQuery(uint32_t length, const char* buffer) {
    if (length == 0 || length >= 4096 || buffer == nullptr) return "C:\\";
    return std::string(buffer, length);
}

}  // namespace platform
