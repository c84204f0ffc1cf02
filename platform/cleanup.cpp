#include "platform/cleanup.h"

#include <cstring>

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

// Each slot holds a zero-terminated path; an empty slot starts with 0.
char g_paths[kCleanupPathSlots][kCleanupPathMax];

void RemoveFile(const char* path) {
#ifdef _WIN32
    DeleteFileA(path);
#else
    unlink(path);
#endif
}

}  // namespace

bool RememberForCleanup(const std::string& path) {
    if (path.empty() || path.size() >= kCleanupPathMax) return false;
    int freeSlot = -1;
    for (int i = 0; i < kCleanupPathSlots; ++i) {
        if (g_paths[i][0] == 0) {
            if (freeSlot < 0) freeSlot = i;
        } else if (path == g_paths[i]) {
            return true;
        }
    }
    if (freeSlot < 0) return false;
    std::memcpy(g_paths[freeSlot], path.c_str(), path.size() + 1);
    return true;
}

void ForgetForCleanup(const std::string& path) {
    for (auto& slot : g_paths) {
        if (slot[0] != 0 && path == slot) slot[0] = 0;
    }
}

void ForEachRememberedPath(void (*visit)(const char* path)) {
    for (const auto& slot : g_paths) {
        if (slot[0] != 0) visit(slot);
    }
}

void RemoveRememberedFiles() {
    for (auto& slot : g_paths) {
        if (slot[0] == 0) continue;
        RemoveFile(slot);
        slot[0] = 0;
    }
}

}  // namespace platform
