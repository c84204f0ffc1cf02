// Profile lookup in an INI file: GetPrivateProfileStringA on Windows, our own reader elsewhere.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Copies the value of |key| in |section| of the INI file at |path| into |buffer| (size bytes,
// at least 1), cut to size - 1 characters and zero-terminated; copies |fallback| (cut the same
// way) when the file, the section or the key is missing. Returns the number of characters
// copied, without the zero.
size_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                        size_t size, const std::string& path);

// One key of a lookup of many, with its default and its buffer (as for GetProfileString);
// copied is set to the number of characters copied, without the zero.
struct ProfileRequest {
    const char* key = nullptr;
    const char* fallback = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
    size_t copied = 0;
};

// Looks up every request's key in section of the INI file at path, each with the result that
// GetProfileString gives for it. The POSIX reader reads the file once for all of them, as a
// stream: a block at a time, stopping once every key is settled or the section has ended, with
// memory that does not grow with the file; a file it cannot read, or no memory to read it,
// gives every request its default (never an exception). On Windows each is one
// GetPrivateProfileStringA.
void GetProfileStrings(const char* section, std::span<ProfileRequest> requests,
                       const std::string& path);

#ifndef _WIN32
// The POSIX reader's lookup on the text of a whole file, kept apart so that it can be tested on
// a string: the value of key in section (blanks around it and one pair of enclosing quotes
// removed, not yet cut to any buffer), or nullopt when the section or the key is missing. The
// reader takes the file in pieces and keeps only the line at hand, so a line longer than 64 KiB
// is skipped (it is no key and no section); the lookup on a string does the same.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);
// The same for many keys in one pass over the text: element i is the value of keys[i].
std::vector<std::optional<std::string>> FindProfileValues(std::string_view text,
                                                          std::string_view section,
                                                          std::span<const std::string_view> keys);
#endif

}  // namespace platform
