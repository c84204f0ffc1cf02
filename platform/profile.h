// Profile lookup in an INI file: GetPrivateProfileStringA on Windows, our own reader elsewhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Copies the value of |key| in |section| of the INI file at |path| into |buffer| (size bytes,
// at least 1), cut to size - 1 characters and zero-terminated; copies |fallback| (cut the same
// way) when the file, the section or the key is missing. Returns the number of characters
// copied, without the zero.
size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path);

#ifndef _WIN32
// The POSIX reader's lookup on the text of a whole file, kept apart so that it can be tested on
// a string: the value of key in section (blanks around it and one pair of enclosing quotes
// removed, not yet cut to any buffer), or nullopt when the section or the key is missing.
std::optional<std::string_view> FindProfileValue(std::string_view text, std::string_view section,
                                                 std::string_view key);
#endif

}  // namespace platform
