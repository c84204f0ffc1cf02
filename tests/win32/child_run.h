// Child processes for the tests of the Windows build: environment variables that a child
// inherits, and a run with its output in a file, ended after a guard.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/win32/win32_api.h"

namespace win32_test {

// Sets environment variables of this process (and so of its children) for the scope.
class Environment {
public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    void Set(const char* name, const std::string& value) {
        char old[4096];
        const DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
        saved_.push_back({name, length > 0 && length < sizeof old
                                    ? std::optional<std::string>(std::string(old, length))
                                    : std::nullopt});
        SetEnvironmentVariableA(name, value.c_str());
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            SetEnvironmentVariableA(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A guard against a hang, not a measure of speed.
inline constexpr DWORD kEndLimitMs = 60'000;

struct ChildRun {
    DWORD exitCode = 0;
    std::string output;  // stdout, and stderr unless it went to a file of its own
    std::string errors;  // stderr, where errorPath was given
};

// Runs commandLine with its stdout in outputPath and its stderr there too, or in errorPath
// when one is given; kills it after the guard. With an empty outputPath the child gets no
// standard handles at all (a program started from the desktop), and whileRunning is called
// about every 20 ms until it ends.
inline ChildRun RunChild(const std::string& commandLine, const std::string& outputPath,
                         const std::string& errorPath = {},
                         const std::function<void()>& whileRunning = {}) {
    ChildRun run;
    // Wine starts the desktop's own process (explorer.exe) for the first program that needs the
    // desktop and hands it that program's standard error, which it keeps until the desktop
    // closes, a second after its last program ended. A child that started it would leave its
    // error file open past its own end, and the next child's CreateFile of that file would fail
    // with a sharing violation (seen on 2 cores, where fewer tests keep the desktop open). So
    // this process makes the desktop before its first child. On Windows the call only returns
    // the desktop window.
    static const HWND desktop = GetDesktopWindow();
    (void)desktop;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto create = [&inherit](const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = outputPath.empty() ? nullptr : create(outputPath);
    const DWORD outError = GetLastError();
    HANDLE err = errorPath.empty() ? out : create(errorPath);
    const DWORD errError = GetLastError();
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << outputPath << " (error "
                      << (out == INVALID_HANDLE_VALUE ? outError : 0) << ") " << errorPath
                      << " (error " << (err == INVALID_HANDLE_VALUE ? errError : 0) << ")";
        if (out != INVALID_HANDLE_VALUE && out != nullptr) CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE && err != out) CloseHandle(err);
        return run;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = out == nullptr ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                       out == nullptr ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, &process);
    if (out != nullptr) CloseHandle(out);
    if (err != out) CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << commandLine << ": error " << GetLastError();
        return run;
    }
    const ULONGLONG end = GetTickCount64() + kEndLimitMs;
    for (;;) {
        if (WaitForSingleObject(process.hProcess, whileRunning ? 20 : kEndLimitMs) ==
            WAIT_OBJECT_0) {
            break;
        }
        if (GetTickCount64() > end) {
            ADD_FAILURE() << commandLine << " did not end";
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
        if (whileRunning) whileRunning();
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!outputPath.empty()) platform::ReadWholeFile(outputPath, run.output);
    if (!errorPath.empty()) platform::ReadWholeFile(errorPath, run.errors);
    return run;
}

}  // namespace win32_test
