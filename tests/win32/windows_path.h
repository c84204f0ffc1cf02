// A path of the build, as the tests get it (a Unix path under Wine), in the form Windows opens:
// backslashes, made absolute on the drive that maps the root folder.
#pragma once

#include <string>

#include "platform/win32/win32_api.h"

namespace testing_support {

inline std::string WindowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

}  // namespace testing_support
