/*
 * Runs programs as child processes whose standard output and error are appended to one file, and
 * reads files back whole. A positive pid_ marks a child that is not yet reaped: Start sets it, and
 * Wait and Ended clear it once they have collected the child. Both keep the raw wait status, so a
 * Wait that follows a successful Ended still returns the exit code.
 */
#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace e2e {
namespace {

// A normal exit gives the program's own code; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (pid_ > 0 || argv.empty()) {
        error_ = pid_ > 0 ? "a child runs already" : "no program given";
        return false;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so this must follow the open: standard error
    // then shares the file just opened as standard output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error_ = std::string("cannot start ") + args[0] + ": " + std::strerror(result);
        return false;
    }
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProcess::Signal(int signal) {
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return status_ < 0 ? -1 : ExitCode(status_);
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = status;
    return ExitCode(status);
}

bool ChildProcess::Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    // With WNOHANG the call returns 0 while the child still runs, so only its own pid means that
    // it was reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = status;
        return true;
    }
    return false;
}

int RunToEnd(const std::vector<std::string>& argv, const std::string& outputPath) {
    ChildProcess child;
    if (!child.Start(argv, outputPath)) return -1;
    return child.Wait();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace e2e
