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

bool AppendFile::Append(std::string_view bytes) {
    return IsOpen() && AppendRaw(handle_, bytes.data(), bytes.size());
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

bool RenameReplacing(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace platform
