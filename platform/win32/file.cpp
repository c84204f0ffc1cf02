/*
 * Reads, writes and positions disk files through Win32 handles, which the object keeps as an
 * integer. Every open first closes what the object held, so a failed one returns false and leaves
 * it closed. The transfers, seeks, size query and sync throw FileError with the Windows error
 * number instead. They use the handle without checking it, so an open must have succeeded first.
 * The free functions at the end take paths and need no open object.
 */
#include "platform/file.h"

#include "platform/win32/win32_api.h"

namespace platform {
namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The default argument is evaluated at the call, before the message strings are built, so their
// allocations cannot overwrite the thread's last error.
[[noreturn]] void Fail(const char* what, DWORD error = GetLastError()) {
    throw FileError(std::string(what) + " (Windows error " + std::to_string(error) + ")",
                    static_cast<int>(error));
}

DWORD ShareMode(Share share) {
    switch (share) {
        case Share::ReadWrite:
            return FILE_SHARE_READ | FILE_SHARE_WRITE;
        case Share::Read:
            return FILE_SHARE_READ;
        case Share::None:
            return 0;
    }
    // Reached only by a value that no case names; it then shares nothing, the strictest mode.
    return 0;
}

}  // namespace

bool File::OpenRead(const std::string& path, Share share) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, ShareMode(share), nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

// CREATE_ALWAYS empties a file that is already there, so its old content is lost as soon as this
// succeeds.
bool File::CreateWrite(const std::string& path) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool File::CreateNew(const std::string& path) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when the name exists, so false can mean that the file was already there;
    // its content stays untouched.
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool File::CreateReplacing(const std::string& path) {
    return CreateWrite(path);
}

// The old content stays and writing starts at offset 0: a shorter new text leaves the old tail
// behind it.
bool File::OpenWriteExisting(const std::string& path) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

void File::Sync() {
    if (!FlushFileBuffers(H(handle_))) Fail("the disk did not take the file");
}

size_t File::Read(void* buffer, size_t n) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        // ReadFile counts in 32 bits, so a large request goes in pieces: 0x90000000 bytes become
        // two of 0x40000000 and one of 0x10000000. Cast whole, exactly 4 GiB would turn into 0 and
        // pass for the end of the file.
        DWORD want = static_cast<DWORD>(n - done > 0x40000000u ? 0x40000000u : n - done);
        DWORD got = 0;
        if (!ReadFile(H(handle_), p + done, want, &got, nullptr)) Fail("read failed");
        // The end of the file is no error: the caller gets a count below n and must compare.
        if (got == 0) break;
        done += got;
    }
    return done;
}

void File::Write(const void* buffer, size_t n) {
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
        DWORD want = static_cast<DWORD>(n - done > 0x40000000u ? 0x40000000u : n - done);
        DWORD put = 0;
        // A write that succeeds with 0 bytes counts as failed, since the loop would otherwise
        // never advance.
        if (!WriteFile(H(handle_), p + done, want, &put, nullptr) || put == 0) Fail("write failed");
        done += put;
    }
}

void File::Seek(int64_t pos) {
    if (pos < 0) Fail("seek before the start of the file", ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER li;
    li.QuadPart = pos;
    if (!SetFilePointerEx(H(handle_), li, nullptr, FILE_BEGIN)) Fail("seek failed");
}

void File::SeekFromEnd(int64_t distance) {
    int64_t size = Size();
    // Distance 0 is the end and distance equal to size the start; with size 100, distance 22 seeks
    // to 78.
    if (distance < 0 || distance > size) {
        Fail("seek before the start of the file", ERROR_NEGATIVE_SEEK);
    }
    Seek(size - distance);
}

int64_t File::Size() {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(H(handle_), &li)) Fail("size unknown");
    return li.QuadPart;
}

void File::Close() {
    if (handle_ != kClosed) {
        CloseHandle(H(handle_));
        handle_ = kClosed;
    }
}

bool DeleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

namespace {

// The volume and the file index that name one file, however its path is spelled.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access asked, so a file that others hold open without sharing is still found.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    // False also when either path cannot be opened, so it does not prove two different files.
    if (!FileIdentity(a, first) || !FileIdentity(b, second)) return false;
    // A file index is unique only within its volume, so the serial number must match too.
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace platform
