/*
 * Queries terminals through the descriptor behind a stdio stream; attaching and text conversion
 * have nothing to do here.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool AttachConsoleOutput(bool) {
    return true;
}

std::string AnsiToConsoleText(const std::string& text) {
    return text;
}

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
    if (!IsTerminal(stream)) return 0;
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    // A terminal that reports no size gives 0 too.
    return size.ws_col;
}

}  // namespace platform
