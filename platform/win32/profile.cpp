/*
 * Reads INI-file values through the ANSI profile API, one at a time or as a batch of requests that
 * share a section and file.
 */
#include "platform/profile.h"

#include "platform/win32/win32_api.h"

namespace platform {

size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path) {
    return GetPrivateProfileStringA(section, key, fallback, buffer, static_cast<DWORD>(size),
                                    path.c_str());
}

void GetProfileStrings(const char* section, std::span<ProfileRequest> requests,
                       const std::string& path) {
    for (ProfileRequest& r : requests) {
        // Counts the characters copied, without the terminating null.
        r.copied = GetProfileString(section, r.key, r.fallback, r.buffer, r.size, path);
    }
}

}  // namespace platform
