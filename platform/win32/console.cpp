#include "platform/console.h"

#include <io.h>

#include "platform/win32/win32_api.h"

namespace platform {
namespace {

// True when the C runtime's stream has an open system handle behind it (a redirection that
// the program was started with, or a console that it already has).
bool LeadsSomewhere(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return false;
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2 && handle != 0;
}

}  // namespace

bool AttachConsoleOutput(bool openOwn) {
    const bool outKept = LeadsSomewhere(stdout);
    const bool errKept = LeadsSomewhere(stderr);
    // Attached even where both streams are kept: the console's Ctrl+C reaches only a process
    // attached to it.
    if (AttachConsole(ATTACH_PARENT_PROCESS) == 0 && (!openOwn || AllocConsole() == 0)) {
        return outKept && errKept;
    }
    bool ok = true;
    if (!outKept) ok = std::freopen("CONOUT$", "w", stdout) != nullptr && ok;
    if (!errKept) ok = std::freopen("CONOUT$", "w", stderr) != nullptr && ok;
    return ok;
}

std::string ConvertCodePage(const std::string& text, unsigned from, unsigned to) {
    if (from == to || text.empty()) return text;
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(from, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return text;
    std::wstring characters(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(from, 0, text.data(), length, characters.data(), wide);
    const int bytes =
        WideCharToMultiByte(to, 0, characters.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return text;
    std::string converted(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, characters.data(), wide, converted.data(), bytes, nullptr, nullptr);
    return converted;
}

std::string AnsiToConsoleText(const std::string& text) {
    const UINT console = GetConsoleOutputCP();
    return console == 0 ? text : ConvertCodePage(text, GetACP(), console);
}

bool IsTerminal(std::FILE* stream) {
    if (stream == nullptr || _fileno(stream) < 0) return false;
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1 || handle == -2) return false;
    DWORD mode = 0;
    // Only a console answers GetConsoleMode; a file or a pipe does not.
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
    if (!IsTerminal(stream)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))),
                                   &info) == 0) {
        return 0;
    }
    // The visible window, not the buffer, which may be far wider and scroll sideways.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 0;
}

}  // namespace platform
