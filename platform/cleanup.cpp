/*
 * Keeps file paths in a static array of fixed-size slots and deletes the files they name, on
 * request or at process exit. A slot's first byte doubles as its in-use flag, so forgetting or
 * removing a path only zeroes that byte and leaves holes that later additions fill.
 */
#include "platform/cleanup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/fatal_signal.h"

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

// The first byte of a slot, which says whether the slot holds a path.
char FirstByte(char (&slot)[kCleanupPathMax]) {
    return std::atomic_ref<char>(slot[0]).load(std::memory_order_acquire);
}
void SetFirstByte(char (&slot)[kCleanupPathMax], char c) {
    std::atomic_ref<char>(slot[0]).store(c, std::memory_order_release);
}
// A lock here could deadlock a signal handler that interrupted its holder.
static_assert(std::atomic_ref<char>::is_always_lock_free);

std::atomic<ExitCleanupNote> g_exitNote{nullptr};

void RemoveAtExit() {
    RemoveTempFolderNow();
    if (const ExitCleanupNote note = g_exitNote.load()) note();
}

}  // namespace

bool RememberForCleanup(const std::string& path) {
    // The longest path that fits has 4095 characters, leaving one byte for the terminator.
    if (path.empty() || path.size() >= kCleanupPathMax) return false;
    int freeSlot = -1;
    for (int i = 0; i < kCleanupPathSlots; ++i) {
        if (FirstByte(g_paths[i]) == 0) {
            // The scan goes on past a free slot because the same path may sit in a later one.
            if (freeSlot < 0) freeSlot = i;
        } else if (path == g_paths[i]) {
            return true;
        }
    }
    if (freeSlot < 0) return false;
    // Copies all but the first character, plus the terminator: for "/a/b", four bytes go to
    // offsets 1 to 4 while the slot still reads as empty.
    std::memcpy(g_paths[freeSlot] + 1, path.c_str() + 1, path.size());
    SetFirstByte(g_paths[freeSlot], path[0]);
    return true;
}

void ForgetForCleanup(const std::string& path) {
    for (auto& slot : g_paths) {
        if (FirstByte(slot) != 0 && path == slot) SetFirstByte(slot, 0);
    }
}

void ForEachRememberedPath(void (*visit)(const char* path)) {
    for (auto& slot : g_paths) {
        if (FirstByte(slot) != 0) visit(slot);
    }
}

void RemoveRememberedFiles() {
    for (auto& slot : g_paths) {
        if (FirstByte(slot) == 0) continue;
        RemoveFile(slot);
        SetFirstByte(slot, 0);
    }
}

void SetExitCleanupNote(ExitCleanupNote note) {
    g_exitNote.store(note);
}

bool InstallExitCleanup() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return true;
    return std::atexit(RemoveAtExit) == 0;
}

}  // namespace platform
