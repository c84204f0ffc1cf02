#include "platform/device.h"

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// The signal that interrupts a writer. Nothing else in the updater uses it; a stray one from
// outside does nothing either.
const int kInterruptSignal = SIGUSR2;
// How often a drain looks at the send queue and the stop request.
constexpr int kDrainPollMs = 5;

extern "C" void OnInterrupt(int) {}

void InstallInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a blocked write returns with EINTR
        ::sigaction(kInterruptSignal, &action, nullptr);
    });
}

bool IsSocket(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

// True when the other end of the socket has gone: it hung up, or the connection broke.
bool PeerGone(int fd) {
    pollfd watch{fd, POLLRDHUP, 0};
    if (::poll(&watch, 1, 0) <= 0) return false;
    return (watch.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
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
    if (!IsSocket(fd)) return DrainResult::Drained;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // A peer that closes frees what it had not read, which empties the queue: so the
        // hang-up is looked at first, and an empty queue counts only with the peer there.
        if (PeerGone(fd)) return DrainResult::Undelivered;
        int waiting = 0;
        if (::ioctl(fd, SIOCOUTQ, &waiting) != 0) return DrainResult::Undelivered;
        if (waiting == 0) return PeerGone(fd) ? DrainResult::Undelivered : DrainResult::Drained;
        if (stopRequested && stopRequested()) return DrainResult::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return DrainResult::Undelivered;
        // Nothing to wait for but the hang-up; the timeout is the pace of the checks. An
        // interrupt ends it early (EINTR), and the stop request is looked at again.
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
