#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_tempMutex;
std::string g_privateTemp;  // the folder mkdtemp made, with its trailing '/'

bool MakePrivateFolder(const char* base, std::string& out) {
    if (base == nullptr || *base == '\0') return false;
    std::string pattern(base);
    if (pattern.back() != '/') pattern += '/';
    pattern += "OrvaneUpdate-XXXXXX";
    if (pattern.size() >= 4096) return false;
    if (::mkdtemp(pattern.data()) == nullptr) return false;  // mkdtemp makes it with mode 0700
    out = pattern + '/';
    return true;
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
        if (!MakePrivateFolder(std::getenv("TMPDIR"), g_privateTemp) &&
            !MakePrivateFolder("/tmp", g_privateTemp)) {
            return "./";
        }
    }
    return g_privateTemp;
}

void ReleaseTempFolder() {
    std::lock_guard<std::mutex> lock(g_tempMutex);
    if (g_privateTemp.empty()) return;
    // rmdir only removes an empty folder: a file we could not delete keeps the folder.
    if (::rmdir(g_privateTemp.c_str()) == 0) g_privateTemp.clear();
}

int64_t FreeSpaceOf(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    const auto bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
