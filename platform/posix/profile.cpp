#include "platform/profile.h"

#include <cstring>

namespace platform {

// Placeholder until the INI reader lands: every lookup gives the fallback.
size_t GetProfileString(const char* /*section*/, const char* /*key*/, const char* fallback,
                        char* buffer, size_t size, const std::string& /*path*/) {
    size_t n = std::strlen(fallback);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, fallback, n);
    buffer[n] = '\0';
    return n;
}

}  // namespace platform
