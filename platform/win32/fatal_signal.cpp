// The clean-up of a crash on Windows: an exception that nothing handles (an access violation
// inside the vendor's USB library, say), and abort().
//
// Three ways in, because each misses cases that another catches:
// - the unhandled-exception filter, where every exception that no handler took ends up;
// - a vectored handler, which sees each exception first: it acts itself on the few that no
//   handler ever continues from, and it puts the filter back in front when a library has
//   replaced it (the filter would then be bypassed), keeping the library's as the next one;
// - a handler of SIGABRT: the C runtime's abort() raises no exception, it ends the process
//   after the signal's handler.
// Each removes the files in the table of platform/cleanup.h (Windows' temp folder is the user's
// own, so only the files go) and then lets the process end as it would have.
#include "platform/fatal_signal.h"

#include <csignal>

#include "platform/cleanup.h"
#include "platform/win32/win32_api.h"

namespace platform {
namespace {

// Codes of exceptions that no handler continues from: seen by the vectored handler, they end
// the process, and the filter may never run (the stack or the heap is broken).
constexpr DWORD kNeverContinued[] = {
    0xC00000FDu,  // STATUS_STACK_OVERFLOW
    0xC0000025u,  // STATUS_NONCONTINUABLE_EXCEPTION: a handler tried to continue one
    0xC0000374u,  // STATUS_HEAP_CORRUPTION
    0xC0000409u,  // STATUS_STACK_BUFFER_OVERRUN
};

LPTOP_LEVEL_EXCEPTION_FILTER g_nextFilter = nullptr;
// The thread inside OnUnhandledException, 0 when none: a replaced filter that calls back into
// ours (it kept ours as its own next one) must not go round in a circle.
volatile LONG g_filterThread = 0;
// 0 nothing removed yet, 1 a thread is removing the files, 2 they are gone.
volatile LONG g_cleanup = 0;
volatile FatalSignalNote g_note = nullptr;

// A library that is loaded cannot be deleted: its file is mapped. The one that crashed is
// loaded (the updater loads the USB access library for each call), and so may be the files it
// loaded in turn; each of ours is unloaded first. The process is about to end, and no code of
// those libraries runs again on the way.
void Unload(const char* path) {
    for (int i = 0; i < 64; ++i) {
        HMODULE module = GetModuleHandleA(path);
        if (module == nullptr || !FreeLibrary(module)) return;
    }
}

// Removes the remembered files once. A second thread that crashes meanwhile waits until the
// first is done, so that its own end of the process cannot cut the removal short.
// code: the exception's code, or SIGABRT, for the note.
void RemoveFilesOnce(unsigned code) {
    if (InterlockedCompareExchange(&g_cleanup, 1, 0) == 0) {
        ForEachRememberedPath(Unload);
        RemoveRememberedFiles();
        if (const FatalSignalNote note = g_note) note(static_cast<int>(code), true);
        InterlockedExchange(&g_cleanup, 2);
        return;
    }
    while (InterlockedCompareExchange(&g_cleanup, 2, 2) != 2) Sleep(1);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    if (InterlockedCompareExchange(&g_filterThread, self, 0) == self) {
        return EXCEPTION_CONTINUE_SEARCH;  // called back by the filter that follows ours
    }
    RemoveFilesOnce(info->ExceptionRecord->ExceptionCode);
    // The filter that was there before (the C runtime's, or one a library installed) decides
    // what happens next, as it would have without us.
    const LONG result = g_nextFilter != nullptr ? g_nextFilter(info) : EXCEPTION_CONTINUE_SEARCH;
    InterlockedCompareExchange(&g_filterThread, 0, self);
    return result;
}

LONG WINAPI OnAnyException(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    for (DWORD fatal : kNeverContinued) {
        if (code == fatal) {
            RemoveFilesOnce(code);
            return EXCEPTION_CONTINUE_SEARCH;
        }
    }
    // Other exceptions may well be handled (a library's own __try), so nothing is removed here;
    // but the filter must be ours again should this one go unhandled.
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(OnUnhandledException);
    if (current != OnUnhandledException) g_nextFilter = current;
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
    RemoveFilesOnce(static_cast<unsigned>(signal));
    // abort() goes on to end the process once the handler returns (exit code 3).
    std::signal(signal, SIG_DFL);
}

}  // namespace

bool InstallFatalSignalCleanup() {
    g_nextFilter = SetUnhandledExceptionFilter(OnUnhandledException);
    const bool vectored = AddVectoredExceptionHandler(1, OnAnyException) != nullptr;
    const bool abort = std::signal(SIGABRT, OnAbort) != SIG_ERR;
    return vectored && abort;
}

void RemoveTempFolderNow() {
    RemoveRememberedFiles();
}

void SetFatalSignalNote(FatalSignalNote note) {
    g_note = note;
}

}  // namespace platform
