// Profile lookup in an INI file: GetPrivateProfileStringA on Windows, our own reader elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Copies the value of |key| in |section| of the INI file at |path| into |buffer| (size bytes,
// at least 1), cut to size - 1 characters and zero-terminated; copies |fallback| (cut the same
// way) when the file, the section or the key is missing. Returns the number of characters
// copied, without the zero.
size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path);

}  // namespace platform
