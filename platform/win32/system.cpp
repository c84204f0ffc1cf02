#include "platform/system.h"

#include "platform/win32/win32_api.h"

namespace platform {

std::string OwnExecutablePath() {
    char buffer[4096];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return std::string(buffer, n);
}

std::string TempFolder() {
    char buffer[4096];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    return TempFolderFromQuery(n, buffer);
}

void ReleaseTempFolder() {}

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
