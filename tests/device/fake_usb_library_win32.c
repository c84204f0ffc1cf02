/* The stand-in for the USB access library of fake_usb_library.c, on Windows: the same answers
 * from the same environment variables, read at every call, with handles instead of descriptors.
 *   ORVANE_FAKE_DEVICE  "present": open_dev opens the null device (NUL) and returns the handle;
 *                       anything else or unset: -1.
 *   ORVANE_FAKE_PIPE    a path: open_file("PIPE00") creates that file for writing and returns
 *                       the handle; unset, or any other pipe name: -1. */
#include <stdint.h>
#include <string.h>
#include <windows.h>

/* The value of an environment variable in out (n bytes); 0 when it is unset or too long. */
static int Variable(const char* name, char* out, DWORD n) {
    const DWORD length = GetEnvironmentVariableA(name, out, n);
    return length > 0 && length < n;
}

__declspec(dllexport) intptr_t open_dev(void) {
    char device[16];
    if (!Variable("ORVANE_FAKE_DEVICE", device, sizeof device) || strcmp(device, "present") != 0)
        return -1;
    return (intptr_t)CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
}

__declspec(dllexport) intptr_t open_file(char* name) {
    char pipe[MAX_PATH];
    if (!Variable("ORVANE_FAKE_PIPE", pipe, sizeof pipe) || name == NULL ||
        strcmp(name, "PIPE00") != 0)
        return -1;
    return (intptr_t)CreateFileA(pipe, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
}
