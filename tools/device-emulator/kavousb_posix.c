/* The substitute USB access library on POSIX: each call connects to the emulated detector's
 * socket, says what it wants to open and keeps the connection when the detector takes it. */
#define _GNU_SOURCE
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/device-emulator/device_link.h"
#include "tools/device-emulator/kavousb.h"

/* The send buffer of a pipe connection: as small as the system allows (it raises a smaller
 * request to its minimum, on Linux about 4.5 KiB, which still takes a whole 2048-byte write). A
 * USB write returns when the device has taken the data; with the smallest buffer the updater
 * runs at most about one write ahead of the detector, so that its progress follows what the
 * detector really received. */
#define PIPE_SEND_BUFFER 1

/* Opens a connection of the kind the hello names; -1 unless the detector answers "ok". */
static intptr_t open_accepted(const char* hello, size_t hello_length) {
    char reply[ORVANE_LINK_MAX_HELLO];
    size_t reply_length = 0;
    int fd = orvane_link_connect(hello, hello_length, reply, sizeof reply, &reply_length);
    if (fd < 0) return -1;
    const size_t ok_length = sizeof ORVANE_LINK_REPLY_OK - 1;
    if (reply_length != ok_length || memcmp(reply, ORVANE_LINK_REPLY_OK, ok_length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

intptr_t open_dev(void) {
    return open_accepted(ORVANE_LINK_HELLO_DEV, sizeof ORVANE_LINK_HELLO_DEV - 1);
}

intptr_t open_file(char* name) {
    if (name == NULL) return -1;
    const size_t name_length = strnlen(name, ORVANE_LINK_MAX_PIPE_NAME + 1);
    if (name_length == 0 || name_length > ORVANE_LINK_MAX_PIPE_NAME) return -1;
    char hello[ORVANE_LINK_MAX_HELLO];
    const size_t prefix_length = sizeof ORVANE_LINK_HELLO_FILE - 1;
    memcpy(hello, ORVANE_LINK_HELLO_FILE, prefix_length);
    memcpy(hello + prefix_length, name, name_length);
    intptr_t fd = open_accepted(hello, prefix_length + name_length);
    if (fd >= 0) {
        int size = PIPE_SEND_BUFFER;
        (void)setsockopt((int)fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    return fd;
}
