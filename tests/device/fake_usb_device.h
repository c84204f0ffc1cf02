/* What the stand-ins for the USB access library share: the environment they answer from, and
 * the device that open_dev gives while ORVANE_FAKE_DEVICE is "present" (the null device). With
 * "hang" open_dev never returns (a library stuck in the device's driver); with "exit" it ends
 * the process through exit(1), as a library that gives up on the system does. Each stand-in
 * includes it once; it is C, as they are. */
#ifndef ORVANE_FAKE_USB_DEVICE_H
#define ORVANE_FAKE_USB_DEVICE_H

#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>

/* The value of an environment variable in out (n bytes); 0 when it is unset or too long. */
static inline int Variable(const char* name, char* out, DWORD n) {
    const DWORD length = GetEnvironmentVariableA(name, out, n);
    return length > 0 && length < n;
}

static inline int VariableIs(const char* name, const char* value) {
    char text[64];
    return Variable(name, text, sizeof text) && strcmp(text, value) == 0;
}

/* A handle to the null device while the device is present; -1 otherwise. */
static inline intptr_t open_present_device(void) {
    if (VariableIs("ORVANE_FAKE_DEVICE", "hang")) {
        for (;;) Sleep(INFINITE);
    }
    if (VariableIs("ORVANE_FAKE_DEVICE", "exit")) exit(1);
    if (!VariableIs("ORVANE_FAKE_DEVICE", "present")) return -1;
    return (intptr_t)CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
}
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static inline int VariableIs(const char* name, const char* value) {
    const char* text = getenv(name);
    return text != NULL && strcmp(text, value) == 0;
}

/* A descriptor of /dev/null while the device is present; -1 otherwise. */
static inline intptr_t open_present_device(void) {
    if (VariableIs("ORVANE_FAKE_DEVICE", "hang")) {
        for (;;) pause(); /* a signal's handler returns here, and the call goes on waiting */
    }
    if (VariableIs("ORVANE_FAKE_DEVICE", "exit")) exit(1);
    if (!VariableIs("ORVANE_FAKE_DEVICE", "present")) return -1;
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}
#endif

#endif
