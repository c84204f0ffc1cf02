// The files that this process wrote into its temp folder, kept where a handler of a fatal
// signal can still remove them. Such a handler may only make async-signal-safe calls (no
// allocation, no locks), so every path is copied here, into memory that exists from the start,
// before its file is created.
//
// The extractor remembers a file before it creates it and forgets it once the clean-up has
// deleted it. The table is written on the window's thread only; a slot's first byte is written
// last and atomically, so a watchdog thread that removes the files reads whole paths only.
#pragma once

#include <string>

namespace platform {

// Longest path that the table keeps; a longer one is not kept (its file then stays behind
// after a crash, as before).
inline constexpr size_t kCleanupPathMax = 4096;
// Paths the table holds: the package's 256 entries and a few of the program's own.
inline constexpr int kCleanupPathSlots = 264;

// Keeps path in the table (once: a path that is already there is not added again). Returns
// false when the table is full or the path too long.
bool RememberForCleanup(const std::string& path);
// Drops path from the table, when it is there.
void ForgetForCleanup(const std::string& path);
// Calls visit with each remembered path, without changing the table. Allocates nothing.
void ForEachRememberedPath(void (*visit)(const char* path));
// Removes every remembered file with unlink/DeleteFileA and empties the table. Async-signal-
// safe on POSIX: it calls nothing but unlink.
void RemoveRememberedFiles();

// Makes RemoveTempFolderNow (platform/fatal_signal.h) run when the process ends through exit,
// which skips the window object's clean-up (a toolkit that gives up on its display, say): what
// is still remembered goes. Once per process; false when it cannot be registered.
bool InstallExitCleanup();
// Called by that clean-up after it has removed the files, to say how the process ended; null
// (the default) calls nothing. It runs also at the end of a process whose window object
// cleaned up itself, and must then write nothing.
using ExitCleanupNote = void (*)();
void SetExitCleanupNote(ExitCleanupNote note);

}  // namespace platform
