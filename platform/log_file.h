// The updater's own files outside the temp folder: the history of past updates, which support
// reads after the run. Writing them must never stop, slow or change an update, so every
// operation here fails quietly and says so only by its result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The folder of the updater's state for this user, ending with kPathSeparator, made (with its
// parents, mode 0700 on POSIX) when missing: $XDG_STATE_HOME/OrvaneUpdate/ (by default
// ~/.local/state/OrvaneUpdate/) on POSIX, %LOCALAPPDATA%\OrvaneUpdate\ on Windows. Empty when
// neither variable nor a home folder gives one, or when the folder cannot be made.
std::string UserStateFolder();

// The local wall-clock time, and its distance from UTC.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int offsetMinutes = 0;  // local time less UTC: +60 for Central European winter time
};
LocalTime LocalTimeNow();

// Milliseconds since 1970 (UTC) of the system clock. Async-signal-safe on POSIX.
int64_t UtcMillisecondsNow();

// What a line that finds its file at the limit does (AppendFile::AppendLine).
struct RollOver {
    int64_t limitBytes = 0;  // 0: never
    std::string olderPath;   // where the full file goes, replacing what is there
};

// A file that is only ever appended to, shared with other copies of the program (two updaters
// started at once write the same history): each line lands at the file's end whole, and a file
// that has reached its limit is rolled over by one of them only. Not copyable; closed when it
// goes.
class AppendFile {
public:
    // Why Open failed.
    enum class OpenFailure {
        kNone,
        kNotAFile,    // something else stands at the path: a FIFO, a device, a folder, a link
        kCannotOpen,  // the system refused (no such folder, no right, a full disk)
    };
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending, creating it (mode 0600 on POSIX) when it is missing. It never
    // waits and never has a side effect: a link at the path's end is not followed, and anything
    // but a regular file there (a FIFO, a device, a folder) is refused without being opened for
    // writing. False when the file cannot be opened; LastOpenFailure and LastOpenError say why.
    bool Open(const std::string& path);
    bool IsOpen() const { return handle_ != kClosed; }
    OpenFailure LastOpenFailure() const { return failure_; }
    // The system's code of a kCannotOpen (for platform::SystemErrorText), 0 otherwise.
    int LastOpenError() const { return error_; }

    // Appends one line (ending with its line end) with one write, under the file's lock, which
    // is waited for briefly only (kLockWaitMs; without it the line is still appended at the
    // end, but nothing below is done):
    //  - first, when the file has reached rollOver.limitBytes, it rolls over: if the path still
    //    names the file that is open here, it is renamed to rollOver.olderPath; either way (a
    //    second copy of the program may have rolled it over already) the path is opened anew
    //    and the line goes there;
    //  - a file that does not end in a line break (a line cut off by a crash or by an older
    //    copy of the program) gets one first, so that the line never continues another;
    //  - when not all of the line was written (a full disk), the file is cut back to where the
    //    line began: a line is in the file whole or not at all.
    // False when the line was not written whole.
    bool AppendLine(std::string_view line, const RollOver& rollOver = {});
    // The file's size in bytes; -1 when it cannot be read.
    int64_t Size() const;
    void Close();
    // POSIX: the descriptor, for a handler of a fatal signal that may only call write(); -1
    // when closed. Windows: the HANDLE's value.
    intptr_t NativeHandle() const { return handle_; }

    // How long AppendLine waits for the lock that another copy of the program holds.
    static constexpr unsigned kLockWaitMs = 250;

private:
    // With the lock held: the roll-over, when it is due. False when no file is open after it.
    bool RollOverIfFull(const RollOver& rollOver);

    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
    std::string path_;
    OpenFailure failure_ = OpenFailure::kNone;
    int error_ = 0;
};

// Appends bytes to an open handle that NativeHandle gave, with the system's raw write:
// async-signal-safe on POSIX. False when not all were written.
bool AppendRaw(intptr_t handle, const char* bytes, size_t n);

}  // namespace platform
