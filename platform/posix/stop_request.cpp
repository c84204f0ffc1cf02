#include "platform/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

// The pipe that the handler writes to; its ends are made once and kept for the process's life.
int g_stopRead = -1;
int g_stopWrite = -1;
// Read on any thread; lock-free, so the handler may write it.
std::atomic<int> g_stopCode{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::once_flag g_installed;
bool g_installOk = false;

// Every signal whose default action ends the process, but for those that a crash sends (their
// handler is platform/fatal_signal.h's), SIGPIPE, which the program ignores (a write to a
// device or an output that has gone fails instead), and SIGXFSZ (below). The real-time signals
// (SIGRTMIN ... SIGRTMAX) too.
constexpr int kStopSignals[] = {SIGTERM,   SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1,
                                SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                SIGPWR,    SIGSTKFLT, SIGIO};

void NoteStop(int code) {
    const int savedErrno = errno;
    int none = 0;
    g_stopCode.compare_exchange_strong(none, code);
    const unsigned char byte = 1;
    // The read end is never drained: one byte keeps it readable, and a full pipe (it cannot
    // fill up with one byte per signal in practice) loses nothing that matters.
    [[maybe_unused]] const ssize_t written = ::write(g_stopWrite, &byte, 1);
    errno = savedErrno;
}

void OnStopSignal(int signal) {
    NoteStop(signal);
}

// A file that would grow past the process's file size limit (ulimit -f) is a write that fails
// with EFBIG, as a full disk is; the signal's default action would end the process there, with
// everything unpacked left behind. A handler rather than SIG_IGN: a program started from here
// gets the default back.
void OnFileSizeLimit(int) {}

bool Install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_stopRead = fds[0];
    g_stopWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a read or write of the unpacking or the transfer is not cut short.
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : kStopSignals) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    }
    struct sigaction sizeLimit {};
    sizeLimit.sa_handler = OnFileSizeLimit;
    sigemptyset(&sizeLimit.sa_mask);
    sizeLimit.sa_flags = SA_RESTART;
    ok = ::sigaction(SIGXFSZ, &sizeLimit, nullptr) == 0 && ok;
    return ok;
}

}  // namespace

bool InstallStopHandlers() {
    std::call_once(g_installed, [] { g_installOk = Install(); });
    return g_installOk;
}

bool StopRequested() {
    return g_stopCode.load() != 0;
}

int StopRequestCode() {
    return g_stopCode.load();
}

int StopRequestDescriptor() {
    return g_stopRead;
}

void StopRequestHandled() {}

void NoteStopSignal(int signal) {
    NoteStop(signal);
}

void RequestStop(int code) {
    InstallStopHandlers();
    NoteStop(code);
}

void ClearStopRequest() {
    unsigned char bytes[64];
    while (g_stopRead >= 0 && ::read(g_stopRead, bytes, sizeof bytes) > 0) {
    }
    g_stopCode.store(0);
}

WakeEvent::WakeEvent() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void WakeEvent::Set() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(handle_), &one, sizeof one);
}

WaitResult WakeEvent::Wait(uint32_t timeoutMs) {
    pollfd fds[2] = {{static_cast<int>(handle_), POLLIN, 0}, {g_stopRead, POLLIN, 0}};
    const nfds_t count = g_stopRead >= 0 ? 2 : 1;
    const int timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
    int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno == EINTR) ready = 0;  // a signal: its byte is seen by the next wait
    if (StopRequested()) return WaitResult::Stop;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t got =
            ::read(static_cast<int>(handle_), &value, sizeof value);
        return WaitResult::Woken;
    }
    return WaitResult::Timeout;
}

}  // namespace platform
