#include "platform/console.h"

#include <unistd.h>

namespace platform {

bool AttachConsoleOutput() {
    return true;
}

bool IsTerminal(std::FILE* stream) {
    return stream != nullptr && ::isatty(::fileno(stream)) == 1;
}

}  // namespace platform
