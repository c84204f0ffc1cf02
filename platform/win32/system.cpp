/*
 * Answers questions about the process and its machine through ANSI Windows calls: its executable's
 * path, the temp folder, disk space and error texts. A failed path query gives an empty string and
 * a failed size query gives -1; LastSystemError can then fetch the thread's code for
 * SystemErrorText to word. The temp-folder clean-up functions do nothing.
 */
#include "platform/system.h"

#include "platform/win32/win32_api.h"

namespace platform {

std::string OwnExecutablePath() {
    char buffer[4096];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A result equal to the buffer size means the path was cut off: 4095 is still whole, 4096 is
    // refused.
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

std::string TempFolder() {
    char buffer[4096];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    return TempFolderFromQuery(n, buffer);
}

// The shared temp folder always exists for the query's answer (or "C:\\"): nothing fails.
std::vector<TempFolderFailure> TempFolderFailures() { return {}; }

void ReleaseTempFolder() {}

int64_t FreeSpaceOf(const std::string& folder) {
    // Space open to the calling user, which a quota can make smaller than the volume's free space.
    ULARGE_INTEGER toCaller{};
    if (!GetDiskFreeSpaceExA(folder.c_str(), &toCaller, nullptr, nullptr)) return -1;
    return toCaller.QuadPart > static_cast<ULONGLONG>(INT64_MAX)
               ? INT64_MAX
               : static_cast<int64_t>(toCaller.QuadPart);
}

int64_t VolumeSizeOf(const std::string& folder) {
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExA(folder.c_str(), nullptr, &total, nullptr)) return -1;
    return total.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX
                                                               : static_cast<int64_t>(total.QuadPart);
}

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string SystemErrorText(int code) {
    char buffer[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, buffer, sizeof buffer,
                                   nullptr);
    // A failed lookup gives n = 0, so the text is empty and the numbered fallback below applies.
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

bool IsFileSizeLimit(int) {
    return false;
}

// Windows' temp folder is shared and never made by us: there is nothing stale of ours to find.
void RemoveStaleTempFolders() {}
int RemoveStaleTempFoldersIn(const std::string&) { return 0; }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
