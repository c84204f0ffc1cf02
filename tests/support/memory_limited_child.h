// Runs a piece of a test in a child process whose address space is limited (RLIMIT_AS), so that
// a load that would take more memory than it should fails there, visibly, instead of taking the
// machine's memory or ending the test program. POSIX only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace testing_support {

// The sanitizers reserve terabytes of address space for their shadow memory, which no
// address-space limit leaves room for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kAddressSpaceLimitWorks = false;
#else
inline constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
inline constexpr bool kAddressSpaceLimitWorks = true;
#endif

// How the child ended.
struct ChildEnd {
    bool exited = false;  // it returned (or called exit); code is its result
    int code = -1;
    int signal = 0;   // the signal that ended it otherwise (SIGABRT for an uncaught
                      // std::bad_alloc, SIGSEGV, ...)
    long peakKb = 0;  // its peak resident memory
    std::string Describe() const {
        return exited ? "exited with " + std::to_string(code)
                      : "killed by signal " + std::to_string(signal);
    }
};

// Forks, limits the child's address space to limitBytes, runs body there and ends the child
// with body's result. The parent waits for it. An exception that leaves body aborts the child,
// as it would end the updater (the test framework, which the child shares, must not catch it
// and go on with the other tests there). The child leaves by _exit: nothing of the parent's
// (its test framework, its temp folders) is torn down twice.
inline ChildEnd RunWithAddressSpaceLimit(uint64_t limitBytes, const std::function<int()>& body) {
    ChildEnd end;
    const pid_t child = ::fork();
    if (child < 0) return end;
    if (child == 0) {
        const rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        int code = 0;
        try {
            code = body();
        } catch (...) {
            std::abort();
        }
        ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
    }
    end.peakKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

}  // namespace testing_support
