/* The stand-in for the USB access library of fake_usb_library.c, on Windows: the same answers
 * from the same environment variables, read at every call, with handles instead of descriptors.
 *   ORVANE_FAKE_DEVICE  "present": open_dev opens the null device (NUL) and returns the handle;
 *                       anything else or unset: -1.
 *   ORVANE_FAKE_PIPE    a path: open_file("PIPE00") creates that file for writing and returns
 *                       the handle; unset, or any other pipe name: -1. */
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "tests/device/fake_usb_device.h"

__declspec(dllexport) intptr_t open_dev(void) {
    return open_present_device();
}

__declspec(dllexport) intptr_t open_file(char* name) {
    char pipe[MAX_PATH];
    if (!Variable("ORVANE_FAKE_PIPE", pipe, sizeof pipe) || name == NULL ||
        strcmp(name, "PIPE00") != 0)
        return -1;
    return (intptr_t)CreateFileA(pipe, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
}
