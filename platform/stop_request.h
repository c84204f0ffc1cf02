// Requests from outside to end the program, and a wait that they cut short.
//
// POSIX: every signal whose default action ends the process (SIGTERM, SIGINT, SIGHUP, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPWR, the real-time signals ...), but for those of a
// crash (platform/fatal_signal.h), SIGPIPE, which the program ignores, and SIGXFSZ, which only
// makes the write that passes the file size limit fail. Their handler only notes the signal
// and writes one byte to a pipe (both async-signal-safe); the program's loop watches the pipe's
// read end and ends the window there, on its own thread, as a close does.
// Windows: the console's Ctrl+C, Ctrl+Break and close events (and log-off and shut-down, which
// reach a console program the same way). Windows runs their handler on a thread of its own.
#pragma once

#include <cstdint>

namespace platform {

// Installs the handlers, once per process; later calls change nothing. Returns false when they
// cannot be installed (no pipe, or on Windows no console).
bool InstallStopHandlers();

// True once a request has come (and stays true).
bool StopRequested();
// The signal (POSIX) or console event (Windows, CTRL_C_EVENT ...) of the first request; 0
// before one came.
int StopRequestCode();

// POSIX: the descriptor that becomes readable once a request has come, and stays readable
// (for a socket notifier or poll); -1 before InstallStopHandlers. Windows: -1.
int StopRequestDescriptor();

// Windows: a console close, log-off or shut-down ends the process as soon as the handler
// returns, so the handler waits (a few seconds at most) until the program says that its
// clean-up is done. Elsewhere, and for the other events, this does nothing.
void StopRequestHandled();

// The program has begun to act on the request (its window closes, its loop ends): the
// watchdog below stands down. When the watchdog has already begun to end the process, this
// never returns, so that the program's own end (and its line in the history) does not follow
// the watchdog's.
void StopRequestTaken();

// Starts, once per process, a thread that carries out a stop request which the program has not
// taken within limitMs, because the window's thread is held up (a call into the device's
// library that hangs, say): it removes the files written so far and the private temp folder
// (RemoveTempFolderNow, platform/fatal_signal.h) and ends the process at once with exitCode.
// False when the thread cannot be started.
bool StartStopWatchdog(unsigned limitMs, int exitCode);
// Called by the watchdog after its clean-up, just before it ends the process; it must take no
// lock that the held-up thread may hold. Null (the default) calls nothing.
using WatchdogNote = void (*)();
void SetStopWatchdogNote(WatchdogNote note);

#ifndef _WIN32
// What the handlers do, for a handler of the platform's own that takes over one of these
// signals (the device writer's interrupt): notes a request by signal. Async-signal-safe.
void NoteStopSignal(int signal);
#endif

// What a handler does, for a caller of its own (a test, a second source of requests): as if
// a request with this code had come. Installs the handlers first.
void RequestStop(int code);
// Forgets a request, so that the next wait is not cut short by it (a test that runs on after
// one, a program that handled one and goes on).
void ClearStopRequest();

// What ended a WakeEvent::Wait.
enum class WaitResult { Timeout, Woken, Stop };

// A wake-up for a loop on one thread, set from any other thread; Wait also ends when a stop is
// requested.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Any thread: wakes the waiting loop (or the next Wait, when none is waiting).
    void Set();
    // Waits at most timeoutMs (0: only looks). Stop: a stop was requested (it wins over a Set);
    // Woken: Set was called since the last Wait that returned Woken; Timeout otherwise.
    WaitResult Wait(uint32_t timeoutMs);

private:
    intptr_t handle_;  // POSIX: an eventfd; Windows: an auto-reset event
};

}  // namespace platform
