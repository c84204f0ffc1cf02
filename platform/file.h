// Files as the updater uses them: opened whole, read and written in blocks, closed by RAII.
// Opening reports failure by result; a read, seek or write on a file that is already open
// reports failure by throwing FileError, which the handler that started the work catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A read, seek or write failed on a file that was open (a full disk, a seek before the start).
class FileError : public std::runtime_error {
public:
    // systemError: the system's code for the failure (errno; a Windows error code), 0 unknown.
    explicit FileError(const std::string& what, int systemError = 0)
        : std::runtime_error(what), m_systemError(systemError) {}
    // For SystemErrorText (platform/system.h).
    int SystemError() const { return m_systemError; }

private:
    int m_systemError;
};

// How others may use a file while we hold it open for reading. POSIX has no mandatory share
// modes, so there every mode behaves like ShareReadWrite; Windows passes them to CreateFileA.
enum class Share {
    ReadWrite,  // others may read and write (the package file, unpacked entries)
    Read,       // others may only read (an image file being loaded)
    None,       // nobody else may open it (the logo while it is read)
};

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading. Returns false when it does not exist or cannot be
    // opened; the object then stays closed.
    bool OpenRead(const std::string& path, Share share = Share::ReadWrite);
    // Creates a file for writing, truncating an existing one; others may read and write it.
    // Returns false when it cannot be created (a read-only file of that name, no such folder);
    // LastSystemError() (platform/system.h) then says why.
    bool CreateWrite(const std::string& path);
    // Creates a file that does not exist yet, for writing: never over a file, never through a
    // link that stands at path (a file of one's own beside others). False, with
    // LastSystemError(), when anything is there or it cannot be created.
    bool CreateNew(const std::string& path);
    // Creates a file for writing in place of a regular file of that name, which is removed
    // first (so a second hard link of it elsewhere keeps its bytes), never through a link or
    // into anything else that stands at path: that gives false, with LastSystemError() ELOOP for
    // a link and EEXIST otherwise. Windows: as CreateWrite.
    bool CreateReplacing(const std::string& path);
    // Opens an existing file, FIFO or device for writing at its start, without truncating or
    // creating anything. False, with LastSystemError(), when it cannot be opened.
    bool OpenWriteExisting(const std::string& path);

    bool IsOpen() const { return handle_ != kClosed; }
    // Reads up to n bytes; returns how many were read (0 at the end of the file).
    // Throws FileError when the read fails.
    size_t Read(void* buffer, size_t n);
    // Writes all n bytes. Throws FileError when they cannot all be written.
    void Write(const void* buffer, size_t n);
    // Moves to position pos counted from the start. Throws FileError on failure.
    void Seek(int64_t pos);
    // Moves to |distance| bytes before the end (distance >= 0). Throws FileError on failure.
    void SeekFromEnd(int64_t distance);
    // The file's length in bytes. Throws FileError when it cannot be had.
    int64_t Size();
    // Writes what the system holds of the file to its disk (fsync, FlushFileBuffers). Throws
    // FileError when it cannot.
    void Sync();
    // Closes the file; does nothing when it is closed already.
    void Close();

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;  // a file descriptor, or a HANDLE on Windows
};

// Deletes a file. Returns false when it is missing or cannot be deleted.
bool DeleteFile(const std::string& path);

// True when both paths name one existing file: the same path in another spelling, through a
// link, or a second hard link of it. False when either cannot be found.
bool SameFile(const std::string& a, const std::string& b);

// Reads a whole file into a string; false when it cannot be opened. Throws FileError on a
// read failure. For tools and tests, not for the updater's own reads, which the format fixes.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace platform
