#include "platform/fatal_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cleanup.h"

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// Room for the handler when the thread's own stack is used up; the handler itself needs
// little, but the C library's raise and the sanitizers' wrappers run on it too.
constexpr size_t kAlternateStackBytes = 64 * 1024;

alignas(16) char g_alternateStack[kAlternateStackBytes];
// Zero-terminated; an empty one starts with 0. Written on the window's thread before the
// folder is used, read by the handler.
char g_folder[kCleanupPathMax];
char g_lockFile[kCleanupPathMax];
volatile FatalSignalNote g_note = nullptr;
// The alternate stack that PrepareThreadForCrash made for this thread; null when it made none.
thread_local void* t_threadStack = nullptr;

void Keep(char (&slot)[kCleanupPathMax], const std::string& path) {
    slot[0] = 0;
    if (path.size() >= kCleanupPathMax) return;
    std::memcpy(slot, path.c_str(), path.size() + 1);
}

void OnFatalSignal(int signal) {
    const int savedErrno = errno;
    RemoveTempFolderNow();
    if (const FatalSignalNote note = g_note) note(signal, g_folder[0] == 0);
    // SA_RESETHAND has put the default action back. The signal stays blocked until the handler
    // returns; then the raised one ends the process, or (after a fault) the faulting instruction
    // runs again and does.
    ::raise(signal);
    errno = savedErrno;
}

}  // namespace

void PrepareTempFolderCleanup(const std::string& folder, const std::string& lockFile) {
    // The folder is forgotten first: while the pair is rewritten the handler sees no folder,
    // and never pairs one folder with the lock file of another.
    g_folder[0] = 0;
    Keep(g_lockFile, lockFile);
    Keep(g_folder, folder);
}

void RemoveTempFolderNow() {
    RemoveRememberedFiles();
    if (g_folder[0] == 0) return;
    if (g_lockFile[0] != 0) ::unlink(g_lockFile);
    if (::rmdir(g_folder) == 0) {
        g_folder[0] = 0;
        return;
    }
    if (g_lockFile[0] != 0) {
        const int fd =
            ::open(g_lockFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

bool PrepareThreadForCrash() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0) return false;
    if ((current.ss_flags & SS_DISABLE) == 0) return true;
    void* memory = ::mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAlternateStackBytes);
        return false;
    }
    t_threadStack = memory;
    return true;
}

void ReleaseThreadCrashStack() {
    if (t_threadStack == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Still in use only while a handler runs on it, and then the thread does not get here.
    if (::sigaltstack(&off, nullptr) != 0) return;
    ::munmap(t_threadStack, kAlternateStackBytes);
    t_threadStack = nullptr;
}

void SetFatalSignalNote(FatalSignalNote note) {
    g_note = note;
}

bool InstallFatalSignalCleanup() {
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    bool ok = ::sigaltstack(&stack, nullptr) == 0;

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // One crash at a time: a second fatal signal waits until the first has ended the process.
    for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kFatalSignals) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace platform
