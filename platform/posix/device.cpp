#include "platform/device.h"

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/stop_request.h"

namespace platform {
namespace {

// The signal that interrupts a writer. Nothing else in the updater sends it; one from outside
// is a request to stop, as it is before any writer exists (platform/stop_request.h).
const int kInterruptSignal = SIGUSR2;
// How often a drain looks at the send queue and the stop request.
constexpr int kDrainPollMs = 5;

// An interrupt comes from this process (pthread_kill); anything else is someone's request.
extern "C" void OnInterrupt(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (info == nullptr || info->si_code != SI_TKILL || info->si_pid != ::getpid()) {
        NoteStopSignal(signal);
    }
    errno = savedErrno;
}

void InstallInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked write returns with EINTR
        ::sigaction(kInterruptSignal, &action, nullptr);
    });
}

// How a descriptor keeps the bytes written to it, and so how a drain asks about them.
enum class Queue {
    Socket,  // the send queue (SIOCOUTQ); the peer hangs up with POLLHUP or POLLRDHUP
    Pipe,    // a pipe or FIFO: the bytes the reader has not read (FIONREAD on the write end);
             // the reader's end closing shows as POLLERR
    Tty,     // a terminal or serial line: the output queue of its driver (TIOCOUTQ); a hang-up
             // shows as POLLHUP, and the queries then fail
    None,    // a regular file or a character device that keeps no queue it could report
};

// True when the receiving end has gone: a socket's peer hung up or broke the connection, a
// pipe's reader closed its end, a terminal hung up.
bool ReceiverGone(int fd) {
    pollfd watch{fd, POLLRDHUP, 0};
    if (::poll(&watch, 1, 0) <= 0) return false;
    return (watch.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

Queue QueueOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Queue::None;
    if (S_ISSOCK(info.st_mode)) return Queue::Socket;
    if (S_ISFIFO(info.st_mode)) return Queue::Pipe;
    if (!S_ISCHR(info.st_mode)) return Queue::None;
    if (::isatty(fd) == 1) return Queue::Tty;
    // A terminal that has hung up answers every terminal query with EIO, isatty included, and
    // polls as hung up; a device that merely fails the query is no terminal.
    if (errno == EIO && ReceiverGone(fd)) return Queue::Tty;
    return Queue::None;
}

// The bytes still waiting on this side, or -1 when the query fails (a terminal that has hung
// up answers EIO).
int Waiting(int fd, Queue queue) {
    int waiting = 0;
    const unsigned long request = queue == Queue::Socket ? SIOCOUTQ
                                  : queue == Queue::Pipe ? FIONREAD
                                                         : TIOCOUTQ;
    if (::ioctl(fd, request, &waiting) != 0 || waiting < 0) return -1;
    return waiting;
}

}  // namespace

DeviceWriteResult DeviceWrite(DeviceHandle handle, const void* data, size_t n) {
    if (handle < 0) return kWriteFailed;
    const int fd = static_cast<int>(handle);
    // A socket is written with send() and MSG_NOSIGNAL, so a vanished peer is an error, not a
    // SIGPIPE; one call is one write, so its size reaches the device unchanged. Anything else
    // (a character device, a pipe) answers ENOTSOCK and takes write(). EINTR is a failure like
    // any other: the caller decides whether to try again, after looking at its stop request.
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r < 0 && errno == ENOTSOCK) r = ::write(fd, data, n);
    if (r < 0) return kWriteFailed;
    return static_cast<DeviceWriteResult>(r);
}

DrainResult DeviceDrain(DeviceHandle handle, uint32_t limitMs,
                        const std::function<bool()>& stopRequested) {
    if (handle < 0) return DrainResult::Undelivered;
    const int fd = static_cast<int>(handle);
    const Queue queue = QueueOf(fd);
    if (queue == Queue::None) return DrainResult::Drained;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // A receiver that goes frees what it had not read (a socket's queue empties, a
        // terminal's driver flushes its output): so the hang-up is looked at first, and an
        // empty queue counts only with the receiver still there.
        if (ReceiverGone(fd)) return DrainResult::Undelivered;
        const int waiting = Waiting(fd, queue);
        if (waiting < 0) return DrainResult::Undelivered;
        if (waiting == 0) {
            return ReceiverGone(fd) ? DrainResult::Undelivered : DrainResult::Drained;
        }
        if (stopRequested && stopRequested()) return DrainResult::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return DrainResult::Undelivered;
        // Nothing to wait for but the hang-up, which poll reports whatever it is asked; the
        // timeout is the pace of the checks. An interrupt ends it early (EINTR), and the stop
        // request is looked at again. A terminal is never drained with tcdrain, which blocks
        // without a bound.
        pollfd watch{fd, POLLRDHUP, 0};
        ::poll(&watch, 1, kDrainPollMs);
    }
}

void DeviceClose(DeviceHandle handle) {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

DeviceWriterThread DeviceWriterThread::Current() {
    InstallInterruptHandler();
    DeviceWriterThread self;
    self.thread_ = ::pthread_self();
    self.valid_ = true;
    return self;
}

DeviceWriterThread::~DeviceWriterThread() = default;

DeviceWriterThread::DeviceWriterThread(DeviceWriterThread&& other) noexcept
    : valid_(std::exchange(other.valid_, false)), thread_(other.thread_) {}

DeviceWriterThread& DeviceWriterThread::operator=(DeviceWriterThread&& other) noexcept {
    valid_ = std::exchange(other.valid_, false);
    thread_ = other.thread_;
    return *this;
}

void DeviceWriterThread::Interrupt() const {
    if (valid_) ::pthread_kill(thread_, kInterruptSignal);
}

}  // namespace platform
