// The watchdog of stop requests, the same on every system: a thread that waits for a request
// and, when the program has not taken it in time, does what the program's own end would have
// done for the files and ends the process.
#include <atomic>

#include "platform/fatal_signal.h"
#include "platform/stop_request.h"
#include "platform/threads.h"

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#else
#include <unistd.h>
#endif

namespace platform {
namespace {

// Made on first use and never destroyed: the watchdog thread may still wait on them while the
// process ends.
struct Taken {
    Mutex mutex;
    Condition changed;
    bool taken = false;
    bool forced = false;  // the watchdog has begun to end the process
    bool started = false;
};
std::atomic<WatchdogNote> g_note{nullptr};

Taken& TheTaken() {
    static Taken* const taken = new Taken;
    return *taken;
}

[[noreturn]] void EndProcessNow(int exitCode) {
#ifdef _WIN32
    // Not ExitProcess: that runs the libraries' detach code, and one of them may be the
    // library that holds the window's thread. It does not return.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    for (;;) Sleep(INFINITE);
#else
    _exit(exitCode);
#endif
}

void Watch(unsigned limitMs, int exitCode) {
    WakeEvent never;  // its wait ends only by a stop request or by the time
    while (never.Wait(60'000) != WaitResult::Stop) {
    }
    {
        Taken& t = TheTaken();
        MutexLock lock(t.mutex);
        if (t.changed.WaitFor(lock, limitMs, [&t] { return t.taken; })) {
            return;  // the program ends by itself
        }
        // From here on the program's own end waits in StopRequestTaken: one of the two ends
        // the process, and notes it, never both.
        t.forced = true;
    }
    RemoveTempFolderNow();
    if (const WatchdogNote note = g_note.load()) note();
    EndProcessNow(exitCode);
}

}  // namespace

void SetStopWatchdogNote(WatchdogNote note) {
    g_note.store(note);
}

void StopRequestTaken() {
    Taken& t = TheTaken();
    {
        MutexLock lock(t.mutex);
        // Too late: the watchdog is ending the process, and this thread waits for that.
        while (t.forced) t.changed.Wait(lock);
        t.taken = true;
    }
    t.changed.NotifyAll();
}

bool StartStopWatchdog(unsigned limitMs, int exitCode) {
    Taken& t = TheTaken();
    MutexLock lock(t.mutex);
    if (t.started) return true;
    Thread watch;
    if (!watch.Start([limitMs, exitCode] { Watch(limitMs, exitCode); })) return false;
    watch.Detach();
    t.started = true;
    return true;
}

}  // namespace platform
