// The process's place in the system: its own executable, the temp folder, sleeping.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The separator that ends a folder path and joins a file name to it: '\\' on Windows,
// '/' elsewhere. Every folder path the updater keeps ends with it.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Full path of the running program's executable file; empty when the system cannot say.
std::string OwnExecutablePath();

// The folder into which the package is unpacked, ending with kPathSeparator.
// Windows: GetTempPathA, or "C:\\" when it fails or needs 4096 bytes or more.
// POSIX: /tmp is shared by every user, so this is a private folder (mode 0700) that mkdtemp
// makes under $TMPDIR or /tmp on the first call; later calls return the same folder. When no
// private folder can be made, the current folder "./" is used.
std::string TempFolder();

// Removes the private temp folder that TempFolder made, when it is empty; on Windows the
// shared temp folder is never removed.
void ReleaseTempFolder();

// The Windows rule for the temp folder query, kept apart so that it can be tested anywhere:
// |length| is what GetTempPathA returned for a 4096-byte buffer holding |buffer|.
std::string TempFolderFromQuery(uint32_t length, const char* buffer);

// Bytes that this process may still write on the file system that holds folder (statvfs's
// blocks available to unprivileged users; GetDiskFreeSpaceExA's bytes free to the caller);
// -1 when the system cannot say (no such folder).
int64_t FreeSpaceOf(const std::string& folder);

// Suspends the calling thread for ms milliseconds.
void SleepMs(uint32_t ms);

}  // namespace platform
