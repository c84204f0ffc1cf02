// The parts of the platform layer that are the same on every system.
#include "platform/file.h"
#include "platform/system.h"

namespace platform {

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
