// The process's place in the system: its own executable, the temp folder, sleeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// makes under $TMPDIR or /tmp on the first call; later calls return the same folder. The folder
// holds a lock file (kTempFolderLockName), locked with flock for as long as the process lives,
// which tells a later start that its owner still runs (RemoveStaleTempFolders). When no private
// folder can be made the result is empty, and TempFolderFailures() says why: there is no
// fallback, since a package's entries would overwrite the user's files of the same names.
std::string TempFolder();

// One folder under which TempFolder could not make its private folder.
struct TempFolderFailure {
    std::string base;  // $TMPDIR's value or "/tmp"
    int error;         // the errno of the attempt
};
// What the last TempFolder() call that gave no folder tried, in order; empty once one was made.
std::vector<TempFolderFailure> TempFolderFailures();

// Removes the private temp folder that TempFolder made: its lock file and the folder, when
// nothing else is left in it. A folder that still holds files keeps its lock file, so that the
// next start removes it once this process has ended. On Windows the shared temp folder is never
// removed.
void ReleaseTempFolder();

// The lock file inside each private temp folder (POSIX). Its name holds ':', which no package
// entry's name may, so no entry can overwrite or delete it.
inline constexpr char kTempFolderLockName[] = "OrvaneUpdate:lock";

// Removes the private temp folders that earlier runs left behind under $TMPDIR and /tmp
// (POSIX; nothing on Windows): see RemoveStaleTempFoldersIn.
void RemoveStaleTempFolders();
// Removes, under base, every private temp folder whose owner has ended: a folder with the name
// that TempFolder gives, owned by this user, not a symbolic link, whose lock file nobody holds.
// Only the regular files directly inside it are removed (never through a symbolic link); the
// lock file and the folder go when nothing else is left. Returns how many folders were removed.
int RemoveStaleTempFoldersIn(const std::string& base);

// The Windows rule for the temp folder query, kept apart so that it can be tested anywhere:
// |length| is what GetTempPathA returned for a 4096-byte buffer holding |buffer|.
std::string TempFolderFromQuery(uint32_t length, const char* buffer);

// Bytes that this process may still write on the file system that holds folder (statvfs's
// blocks available to unprivileged users; GetDiskFreeSpaceExA's bytes free to the caller);
// -1 when the system cannot say (no such folder).
int64_t FreeSpaceOf(const std::string& folder);

// Bytes that the file system holding folder has in all, as this process sees it (statvfs's
// blocks; GetDiskFreeSpaceExA's total bytes available to the caller); -1 when the system cannot
// say.
int64_t VolumeSizeOf(const std::string& folder);

// The system's code for why the last call failed on this thread: errno, or GetLastError().
int LastSystemError();
// The system's own words for such a code ("No space left on device"), without a line end.
std::string SystemErrorText(int code);
// True when such a code says that a write would have made the file larger than this process
// may make one (POSIX: EFBIG, the limit of ulimit -f); Windows has no such limit: false.
bool IsFileSizeLimit(int code);

// Suspends the calling thread for ms milliseconds.
void SleepMs(uint32_t ms);

}  // namespace platform
