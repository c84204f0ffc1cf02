// A child process for the end-to-end tests: started with posix_spawn, its standard output and
// error going to one file, ended by a signal and always reaped, also when a test fails early.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
public:
    ChildProcess() = default;
    // Sends SIGKILL to a child that still runs and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with argv, its output appended to outputPath. Returns false when
    // the program cannot be started (the reason is in Error()).
    bool Start(const std::vector<std::string>& argv, const std::string& outputPath);
    // Sends a signal; false when no child runs.
    bool Signal(int signal);
    // Waits for the child to end; returns its exit code, 128 + the signal that ended it, or -1
    // when no child was started.
    int Wait();
    // True while the child has been started and not yet reaped.
    bool Running() const { return pid_ > 0; }
    // True when the child has ended (it is reaped then); false while it runs.
    bool Ended();
    const std::string& Error() const { return error_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string error_;
};

// Runs a program to its end; returns its exit code as Wait() does (-1 when it cannot start).
int RunToEnd(const std::vector<std::string>& argv, const std::string& outputPath);

// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace e2e
