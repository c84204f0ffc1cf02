/* A stand-in for the USB access library, for tests and benchmarks. It answers from the
 * environment, read at every call:
 *   ORVANE_FAKE_DEVICE  "present": open_dev opens /dev/null and returns the descriptor;
 *                       anything else or unset: -1.
 *   ORVANE_FAKE_PIPE    a path: open_file("PIPE00") creates that file for writing and returns
 *                       the descriptor; unset, or any other pipe name: -1. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tests/device/fake_usb_device.h"

intptr_t open_dev(void) {
    return open_present_device();
}

intptr_t open_file(char* name) {
    const char* pipe = getenv("ORVANE_FAKE_PIPE");
    if (pipe == NULL || name == NULL || strcmp(name, "PIPE00") != 0) return -1;
    return open(pipe, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
