/* A stand-in for the USB access library whose download pipe misbehaves as some drivers and
 * devices do, for tests of the updater against them. It answers from the environment, read at
 * every call:
 *   ORVANE_FAKE_DEVICE  "present": open_dev opens /dev/null and returns the descriptor;
 *                       anything else or unset: -1.
 *   ORVANE_FAKE_DRIVER  what open_file("PIPE00") gives:
 *     "stall"  one end of a stream socket pair whose other end is kept open and never read:
 *              once the small buffers are full a write blocks for good, as on a device that
 *              stopped taking data.
 *     "short"  one end of a TCP connection on the loopback interface, non-blocking, with the
 *              smallest buffers: a write moves what fits, often only part of it, or fails when
 *              nothing fits. A thread of the library copies what arrives, a little at a time,
 *              into the file named by ORVANE_FAKE_PIPE until the pipe is closed.
 *     "fifo"   the FIFO at the path ORVANE_FAKE_PIPE, opened for writing; fails (-1) when nobody
 *              has its other end open for reading.
 *     unset, any other value, or any other pipe name: -1.
 * In the "short" mode the library stays loaded once open_file has run, since the copying
 * thread runs its code after the updater has unloaded it. (Only then: a library that stays
 * loaded must not be written over, and Start Update unpacks the library again.) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "tests/device/fake_usb_device.h"

/* How much the copying thread takes at a time, and its pause between takes: slower than the
 * updater writes, so that the buffer is full now and then. */
#define COPY_BYTES 700
#define COPY_PAUSE_NS 200000L

struct copy_job {
    int from;
    int to;
};

static void* copy_until_closed(void* argument) {
    struct copy_job job = *(struct copy_job*)argument;
    free(argument);
    char buffer[COPY_BYTES];
    for (;;) {
        ssize_t n = read(job.from, buffer, sizeof buffer);
        if (n <= 0) break;
        if (write(job.to, buffer, (size_t)n) != n) break;
        struct timespec pause = {0, COPY_PAUSE_NS};
        nanosleep(&pause, NULL);
    }
    close(job.to);
    close(job.from);
    return NULL;
}

static void smallest_buffers(int fd) {
    int smallest = 1; /* raised to the system's minimum */
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
}

/* A connected pair of TCP sockets on the loopback interface, with the smallest buffers. TCP,
 * unlike a local socket or a pipe, takes part of a write when only part of it fits. Returns 0,
 * or -1 with nothing left open. */
static int tcp_pair(int ends[2]) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    ends[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ends[0] >= 0) smallest_buffers(ends[0]);
    smallest_buffers(listener); /* the accepted socket takes its buffers from the listener */
    if (ends[0] < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&address, &size) != 0 ||
        connect(ends[0], (struct sockaddr*)&address, sizeof address) != 0 ||
        (ends[1] = accept4(listener, NULL, NULL, SOCK_CLOEXEC)) < 0) {
        if (ends[0] >= 0) close(ends[0]);
        close(listener);
        return -1;
    }
    close(listener);
    return 0;
}

/* Keeps this library loaded for the rest of the process. */
static void stay_loaded(void) {
    static const char inside_this_library = 0;
    Dl_info self;
    if (dladdr(&inside_this_library, &self) != 0 && self.dli_fname != NULL) {
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NODELETE);
    }
}

static int driver_is(const char* mode) {
    return VariableIs("ORVANE_FAKE_DRIVER", mode);
}

intptr_t open_dev(void) {
    return open_present_device();
}

intptr_t open_file(char* name) {
    if (name == NULL || strcmp(name, "PIPE00") != 0) return -1;
    int ends[2];
    if (driver_is("stall")) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
        smallest_buffers(ends[0]);
        smallest_buffers(ends[1]);
        /* ends[1] is the device: it stays open and is never read. */
        return ends[0];
    }
    if (driver_is("fifo")) {
        const char* path = getenv("ORVANE_FAKE_PIPE");
        if (path == NULL) return -1;
        /* Without a reader a FIFO would block the open for good: O_NONBLOCK makes it fail
         * instead. The writes that follow block as a device's do. */
        int fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (driver_is("short")) {
        const char* out = getenv("ORVANE_FAKE_PIPE");
        if (out == NULL) return -1;
        int file = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0) return -1;
        struct copy_job* job = malloc(sizeof *job);
        if (job == NULL || tcp_pair(ends) != 0) {
            free(job);
            close(file);
            return -1;
        }
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        job->from = ends[1];
        job->to = file;
        pthread_t thread;
        if (pthread_create(&thread, NULL, copy_until_closed, job) != 0) {
            free(job);
            close(file);
            close(ends[0]);
            close(ends[1]);
            return -1;
        }
        pthread_detach(thread);
        stay_loaded();
        return ends[0];
    }
    return -1;
}
