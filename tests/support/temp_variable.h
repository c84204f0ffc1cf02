// Points the system's temp folder at a folder of the test's own while the object lives, and puts
// the old setting back afterwards: TMP on Windows (the first variable that GetTempPathA reads;
// the temp folder there is shared by every process, the end-to-end runs under Wine included),
// TMPDIR on POSIX (under which the updater makes its private folder).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#endif

namespace testing_support {

class TempFolderVariable {
public:
    explicit TempFolderVariable(const std::string& folder) : old_(Get()) { Set(folder); }
    ~TempFolderVariable() { Set(old_); }
    TempFolderVariable(const TempFolderVariable&) = delete;
    TempFolderVariable& operator=(const TempFolderVariable&) = delete;

private:
#ifdef _WIN32
    static std::optional<std::string> Get() {
        char value[4096];
        const DWORD n = GetEnvironmentVariableA("TMP", value, sizeof value);
        if (n == 0 || n >= sizeof value) return std::nullopt;
        return std::string(value, n);
    }
    static void Set(const std::optional<std::string>& value) {
        SetEnvironmentVariableA("TMP", value ? value->c_str() : nullptr);
    }
#else
    static std::optional<std::string> Get() {
        const char* value = std::getenv("TMPDIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("TMPDIR", value->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
#endif

    std::optional<std::string> old_;
};

}  // namespace testing_support
