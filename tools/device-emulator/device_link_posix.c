/* The detector's address and the peer check on POSIX. */
#define _GNU_SOURCE /* struct ucred, SO_PEERCRED */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "tools/device-emulator/device_link.h"

/* The socket's name in the user's runtime folder. */
#define RUNTIME_SOCKET_NAME "orvane-device.sock"

/* A folder the default socket may live in: a folder of this user that no one else may write to.
 * /tmp is not one, so the fallback there carries the uid in its name, and both ends check the
 * other's uid, so that a socket another user made there is never trusted. */
static int is_private_folder(const char* path) {
    struct stat info;
    if (path == NULL || path[0] != '/' || stat(path, &info) != 0) return 0;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

static int copy_path(char* out, size_t n, const char* path) {
    size_t length = strlen(path);
    if (length == 0 || length >= n) return -1;
    memcpy(out, path, length + 1);
    return 0;
}

int orvane_link_address(char* out, size_t n) {
    const char* chosen = getenv(ORVANE_LINK_ENV);
    if (chosen != NULL && chosen[0] != '\0') return copy_path(out, n, chosen);

    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int written;
    if (is_private_folder(runtime)) {
        written = snprintf(out, n, "%s/%s", runtime, RUNTIME_SOCKET_NAME);
    } else {
        written = snprintf(out, n, "/tmp/orvane-device-%lu.sock", (unsigned long)getuid());
    }
    return written > 0 && (size_t)written < n ? 0 : -1;
}

int orvane_link_peer_is_same_user(int fd) {
#ifdef SO_PEERCRED
    struct ucred peer;
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return 0;
    }
    return peer.uid == getuid();
#else
    uid_t uid;
    gid_t gid;
    if (getpeereid(fd, &uid, &gid) != 0) return 0;
    return uid == getuid();
#endif
}

static void set_send_timeout(int fd, int ms) {
    struct timeval timeout;
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

/* Waits for the detector's one-message answer. Returns its length, or -1 when none came. */
static ssize_t await_reply(int fd, char* reply, size_t reply_size) {
    struct pollfd wait_for = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait_for, 1, ORVANE_LINK_REPLY_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
    char cred_space[CMSG_SPACE(sizeof(struct ucred))];
    struct iovec part = {reply, reply_size};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = cred_space;
    message.msg_controllen = sizeof cred_space;
    ssize_t n;
    do {
        n = recvmsg(fd, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    /* A closed connection reads as 0 bytes without the credentials that come with a message. */
    if (n < 0 || (n == 0 && message.msg_controllen == 0)) return -1;
    return n;
}

int orvane_link_connect(const char* hello, size_t hello_length, char* reply, size_t reply_size,
                        size_t* reply_length) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (orvane_link_address(address.sun_path, sizeof address.sun_path) != 0) return -1;

    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int pass_credentials = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &pass_credentials, sizeof pass_credentials);
    /* A detector whose queue is full must not block the caller for long. */
    set_send_timeout(fd, ORVANE_LINK_REPLY_TIMEOUT_MS);
    int result;
    do {
        result = connect(fd, (const struct sockaddr*)&address, sizeof address);
    } while (result != 0 && errno == EINTR);
    ssize_t answered = -1;
    if (result == 0 && orvane_link_peer_is_same_user(fd) &&
        send(fd, hello, hello_length, MSG_NOSIGNAL) == (ssize_t)hello_length) {
        answered = await_reply(fd, reply, reply_size);
    }
    if (answered < 0) {
        close(fd);
        return -1;
    }
    *reply_length = (size_t)answered;
    /* From here on a write blocks as long as the detector does not take it, as a device's. */
    set_send_timeout(fd, 0);
    return fd;
}
