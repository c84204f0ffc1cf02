#include "platform/device.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool DeviceWrite(DeviceHandle handle, const void* data, size_t n) {
    if (handle < 0) return false;
    const int fd = static_cast<int>(handle);
    for (;;) {
        // A socket is written with send() and MSG_NOSIGNAL, so a vanished peer is an error,
        // not a SIGPIPE; one call is one write, so its size reaches the device unchanged.
        // Anything else (a character device, a pipe) answers ENOTSOCK and takes write().
        ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
        if (r < 0 && errno == ENOTSOCK) r = ::write(fd, data, n);
        if (r >= 0) return true;
        if (errno != EINTR) return false;
    }
}

void DeviceClose(DeviceHandle handle) {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace platform
