/* The substitute USB access library on Windows: the emulated detector's pipes are opened as the
 * device's interface path and the pipes beneath it. */
#include <string.h>
#include <windows.h>

#include "tools/device-emulator/device_link.h"
#include "tools/device-emulator/kavousb.h"

/* Opens one of the detector's pipes for reading and writing, shared, as the device is opened.
 * A pipe whose instances are all in use is waited for, up to the reply timeout. Returns the
 * handle or -1. */
static intptr_t open_pipe(const char* name) {
    char path[MAX_PATH];
    if (orvane_link_pipe_path(name, path, sizeof path) != 0) return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE handle =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        NULL, OPEN_EXISTING, 0, NULL);
        if (handle != INVALID_HANDLE_VALUE) return (intptr_t)handle;
        if (GetLastError() != ERROR_PIPE_BUSY ||
            !WaitNamedPipeA(path, ORVANE_LINK_REPLY_TIMEOUT_MS)) {
            break;
        }
    }
    return -1;
}

intptr_t KAVOUSB_API open_dev(void) {
    return open_pipe(ORVANE_LINK_DEVICE_PIPE);
}

intptr_t KAVOUSB_API open_file(char* name) {
    if (name == NULL) return -1;
    const size_t name_length = strnlen(name, ORVANE_LINK_MAX_PIPE_NAME + 1);
    if (name_length == 0 || name_length > ORVANE_LINK_MAX_PIPE_NAME) return -1;
    /* Only names of pipes beneath the device: no path of its own. */
    if (strpbrk(name, "\\/") != NULL || strcmp(name, ORVANE_LINK_CONTROL_PIPE) == 0 ||
        strcmp(name, ORVANE_LINK_DEVICE_PIPE) == 0) {
        return -1;
    }
    intptr_t pipe = open_pipe(name);
    char no_wait[4];
    const DWORD length = GetEnvironmentVariableA(ORVANE_LINK_NO_WAIT_ENV, no_wait, sizeof no_wait);
    if (pipe != -1 && length == 1 && no_wait[0] == '1') {
        DWORD mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
        SetNamedPipeHandleState((HANDLE)pipe, &mode, NULL, NULL);
    }
    return pipe;
}
