// The clean-up that still runs when the process crashes: inside the vendor's USB library, an
// abort, a stack overflow. The handlers may only make async-signal-safe calls (POSIX), and on
// Windows they run on a thread whose state is broken, so everything they remove was written
// down beforehand: the files in the table of platform/cleanup.h, and (POSIX) the private temp
// folder with its lock file, prepared here.
#pragma once

#include <string>

namespace platform {

// POSIX: installs the handler of SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP and SIGSYS (a
// system call that a filter forbids), on an alternate stack of the calling thread (so that it
// also runs when that thread's stack has overflowed; other threads: PrepareThreadForCrash). It
// removes the remembered files, then the lock file and the folder, and ends the process with
// the same signal under its default action (so the parent and a core dump see the real cause).
// Returns false when a handler or the alternate stack cannot be installed.
// Windows (platform/win32/fatal_signal.cpp): an unhandled-exception filter, a vectored
// exception handler and a SIGABRT handler remove the remembered files and then let the
// process end as it would have; false when the vectored or the SIGABRT handler cannot be
// installed.
bool InstallFatalSignalCleanup();

#ifndef _WIN32
// Gives the calling thread an alternate stack of its own for the handler, so that the clean-up
// also runs when that thread's stack has overflowed (a new thread has none). Every thread that
// the program starts calls it first: platform::Thread does, before its body. A thread that has
// one already (the sanitizers give every thread theirs) keeps it. Returns false when none
// could be made; the thread then runs without one.
bool PrepareThreadForCrash();
// Takes back what PrepareThreadForCrash gave the calling thread, just before the thread ends.
void ReleaseThreadCrashStack();

// The private temp folder and its lock file for the handler; empty strings forget them.
// TempFolder and ReleaseTempFolder call it. Paths of kCleanupPathMax bytes or more are not kept.
void PrepareTempFolderCleanup(const std::string& folder, const std::string& lockFile);
#endif

// What the handler does before it ends the process, callable on its own: removes the
// remembered files, and (POSIX) the lock file and the folder. Async-signal-safe. When the
// folder cannot be removed (something else is left in it) the lock file is made again,
// unlocked, so that the next start finds the folder stale and removes it.
void RemoveTempFolderNow();

// Called by the handler after the clean-up, before the process ends: must be async-signal-safe.
// signal: POSIX the signal; Windows the exception's code, or SIGABRT for abort(). cleanedUp:
// nothing of the temp folder was left. Null (the default) calls nothing.
using FatalSignalNote = void (*)(int signal, bool cleanedUp);
void SetFatalSignalNote(FatalSignalNote note);

}  // namespace platform
