#include "platform/log_file.h"

#include <cstdlib>

#include "platform/system.h"
#include "platform/win32/win32_api.h"

namespace platform {
namespace {

constexpr char kStateFolderName[] = "OrvaneUpdate";

// 100-ns ticks between 1601-01-01 (FILETIME's start) and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

int64_t FileTimeTicks(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

// The lock that every copy of the program takes before it writes: one byte far past the end of
// any history, so that it is only a lock, and never holds back a read or a write of the lines
// (Windows' locks of a range are binding for everyone).
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool LockWithin(HANDLE h, unsigned ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            return true;
        }
        if (GetTickCount64() >= end) return false;
        Sleep(1);
    }
}

void Unlock(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(h, 0, 1, 0, &at);
}

bool SameIndex(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Opens path as itself (a link is not followed) with the access asked, when it names the file
// that open describes; INVALID_HANDLE_VALUE otherwise.
HANDLE OpenSameFile(const std::string& path, DWORD access, const BY_HANDLE_FILE_INFORMATION& open) {
    HANDLE h = CreateFileA(path.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !SameIndex(info, open)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

std::string UserStateFolder() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == '\0') return {};
    std::string base = local;
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    const std::string folder = base + "\\" + kStateFolderName;
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {};
    }
    return folder + kPathSeparator;
}

LocalTime LocalTimeNow() {
    FILETIME utc{};
    GetSystemTimeAsFileTime(&utc);
    FILETIME localFile{};
    FileTimeToLocalFileTime(&utc, &localFile);
    SYSTEMTIME local{};
    FileTimeToSystemTime(&localFile, &local);
    LocalTime t;
    t.year = local.wYear;
    t.month = local.wMonth;
    t.day = local.wDay;
    t.hour = local.wHour;
    t.minute = local.wMinute;
    t.second = local.wSecond;
    t.millisecond = local.wMilliseconds;
    t.offsetMinutes =
        static_cast<int>((FileTimeTicks(localFile) - FileTimeTicks(utc)) / 600'000'000LL);
    return t;
}

int64_t UtcMillisecondsNow() {
    FILETIME utc{};
    GetSystemTimeAsFileTime(&utc);
    return (FileTimeTicks(utc) - kUnixEpochTicks) / 10'000;
}

bool AppendFile::Open(const std::string& path) {
    Close();
    path_ = path;
    failure_ = OpenFailure::kNone;
    error_ = 0;
    // A device's name ("COM1", "NUL", "\\.\pipe\x") is not a file, and opening some devices acts on
    // them: the system's full form of such a path is in the device namespace.
    char full[MAX_PATH + 1];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length >= 4 && length < sizeof full && full[0] == '\\' && full[1] == '\\' &&
        (full[2] == '.' || full[2] == '?') && full[3] == '\\') {
        failure_ = OpenFailure::kNotAFile;
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                       FILE_ATTRIBUTE_DEVICE)) != 0) {
        failure_ = OpenFailure::kNotAFile;
        return false;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, also when another
    // process appends at once. FILE_SHARE_DELETE lets the one that rolls the file over rename it
    // while others hold it open. A link is opened as itself, and refused below.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failure_ = OpenFailure::kCannotOpen;
        error_ = static_cast<int>(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(h);
        failure_ = OpenFailure::kNotAFile;
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool AppendFile::RollOverIfFull(const RollOver& rollOver) {
    if (rollOver.limitBytes <= 0 || Size() < rollOver.limitBytes) return true;
    BY_HANDLE_FILE_INFORMATION open{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &open)) return true;
    // Another copy that got the lock first may have rolled it over already: then the path names
    // its new file, which must not take the place of the full one.
    HANDLE atPath = OpenSameFile(path_, 0, open);
    if (atPath != INVALID_HANDLE_VALUE) {
        CloseHandle(atPath);
        // Refused (someone holds it without sharing its deletion): the file grows on.
        MoveFileExA(path_.c_str(), rollOver.olderPath.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    const std::string path = path_;
    if (!Open(path)) return false;
    LockWithin(reinterpret_cast<HANDLE>(handle_), kLockWaitMs);
    return true;
}

bool AppendFile::AppendLine(std::string_view line, const RollOver& rollOver) {
    if (!IsOpen()) return false;
    const bool locked = LockWithin(reinterpret_cast<HANDLE>(handle_), kLockWaitMs);
    if (locked && !RollOverIfFull(rollOver)) return false;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    std::string_view out = line;
    std::string afterBreak;
    const int64_t start = Size();
    if (start > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(start - 1);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(start - 1) >> 32);
        char last = '\n';
        DWORD read = 0;
        if (ReadFile(h, &last, 1, &read, &at) && read == 1 && last != '\n') {
            afterBreak = "\r\n";
            afterBreak += line;
            out = afterBreak;
        }
    }
    DWORD written = 0;
    const bool whole = out.size() <= 0x10000000u &&
                       WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
                       written == out.size();
    // Only under the lock: no other copy has appended behind the piece since. The handle only
    // appends, so the cut is made through one that may write.
    if (!whole && written > 0 && locked && start >= 0) {
        BY_HANDLE_FILE_INFORMATION open{};
        HANDLE cut = GetFileInformationByHandle(h, &open)
                         ? OpenSameFile(path_, GENERIC_WRITE, open)
                         : INVALID_HANDLE_VALUE;
        if (cut != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER at{};
            at.QuadPart = start;
            if (SetFilePointerEx(cut, at, nullptr, FILE_BEGIN)) SetEndOfFile(cut);
            CloseHandle(cut);
        }
    }
    if (locked) Unlock(h);
    return whole;
}

int64_t AppendFile::Size() const {
    LARGE_INTEGER size{};
    if (!IsOpen() || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
    return size.QuadPart;
}

void AppendFile::Close() {
    if (!IsOpen()) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}

bool AppendRaw(intptr_t handle, const char* bytes, size_t n) {
    if (handle == -1) return false;
    while (n > 0) {
        DWORD written = 0;
        const DWORD piece = n > 0x10000000u ? 0x10000000u : static_cast<DWORD>(n);
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes, piece, &written, nullptr) ||
            written == 0) {
            return false;
        }
        bytes += written;
        n -= written;
    }
    return true;
}

}  // namespace platform
