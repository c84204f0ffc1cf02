#include "platform/console.h"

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

}  // namespace platform
