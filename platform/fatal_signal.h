// The clean-up that still runs when the process dies of a fatal signal (POSIX): a crash inside
// the vendor's USB library, an abort, a stack overflow. The handler may only make async-signal-
// safe calls, so everything it removes was written down beforehand: the files in the table of
// platform/cleanup.h, and the private temp folder with its lock file, prepared here.
#pragma once

#include <string>

namespace platform {

// Installs the handler of SIGSEGV, SIGBUS, SIGABRT, SIGFPE and SIGILL, on an alternate stack
// of the calling thread (so that it also runs when that thread's stack has overflowed). It
// removes the remembered files, then the lock file and the folder, and ends the process with
// the same signal under its default action (so the parent and a core dump see the real cause).
// Returns false when a handler or the alternate stack cannot be installed.
bool InstallFatalSignalCleanup();

// The private temp folder and its lock file for the handler; empty strings forget them.
// TempFolder and ReleaseTempFolder call it. Paths of kCleanupPathMax bytes or more are not kept.
void PrepareTempFolderCleanup(const std::string& folder, const std::string& lockFile);

// What the handler does before it ends the process, callable on its own: removes the
// remembered files, the lock file and the folder. Async-signal-safe. When the folder cannot be
// removed (something else is left in it) the lock file is made again, unlocked, so that the
// next start finds the folder stale and removes it.
void RemoveTempFolderNow();

}  // namespace platform
