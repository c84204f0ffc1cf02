/* The stand-in of misbehaving_usb_library.c on Windows: the same answers from the same
 * environment variables, with an anonymous pipe for the socket pair.
 *   ORVANE_FAKE_DEVICE  "present": open_dev opens the null device (NUL); else -1.
 *   ORVANE_FAKE_DRIVER  "stall": the write end of a pipe whose read end is kept open and never
 *                       read; "short": the write end, non-blocking (PIPE_NOWAIT), so that a
 *                       write moves what fits or nothing, and a thread copies what arrives, a
 *                       little at a time, into the file ORVANE_FAKE_PIPE until the pipe is
 *                       closed; anything else: -1.
 * In the "short" mode the library pins itself once open_file has run, since the copying thread
 * runs its code after the updater has unloaded it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/device/fake_usb_device.h"

#define PIPE_BUFFER_BYTES 1024 /* a hint; the system may keep more */
#define COPY_BYTES 700

struct copy_job {
    HANDLE from;
    HANDLE to;
};

static DWORD WINAPI copy_until_closed(LPVOID argument) {
    struct copy_job job = *(struct copy_job*)argument;
    free(argument);
    char buffer[COPY_BYTES];
    DWORD n = 0;
    while (ReadFile(job.from, buffer, sizeof buffer, &n, NULL) && n > 0) {
        DWORD written = 0;
        if (!WriteFile(job.to, buffer, n, &written, NULL) || written != n) break;
        Sleep(1);
    }
    CloseHandle(job.to);
    CloseHandle(job.from);
    return 0;
}

/* Keeps this library loaded for the rest of the process. */
static void stay_loaded(void) {
    static const char inside_this_library = 0;
    HMODULE self = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       &inside_this_library, &self);
}

static int driver_is(const char* mode) {
    return VariableIs("ORVANE_FAKE_DRIVER", mode);
}

__declspec(dllexport) intptr_t open_dev(void) {
    return open_present_device();
}

__declspec(dllexport) intptr_t open_file(char* name) {
    if (name == NULL || strcmp(name, "PIPE00") != 0) return -1;
    HANDLE read_end = NULL, write_end = NULL;
    if (driver_is("stall")) {
        if (!CreatePipe(&read_end, &write_end, NULL, PIPE_BUFFER_BYTES)) return -1;
        /* read_end is the device: it stays open and is never read. */
        return (intptr_t)write_end;
    }
    if (driver_is("short")) {
        char out[MAX_PATH];
        if (!Variable("ORVANE_FAKE_PIPE", out, sizeof out)) return -1;
        HANDLE file = CreateFileA(out, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) return -1;
        struct copy_job* job = malloc(sizeof *job);
        DWORD no_wait = PIPE_NOWAIT;
        if (job == NULL || !CreatePipe(&read_end, &write_end, NULL, PIPE_BUFFER_BYTES)) {
            free(job);
            CloseHandle(file);
            return -1;
        }
        SetNamedPipeHandleState(write_end, &no_wait, NULL, NULL);
        job->from = read_end;
        job->to = file;
        HANDLE thread = CreateThread(NULL, 0, copy_until_closed, job, 0, NULL);
        if (thread == NULL) {
            free(job);
            CloseHandle(file);
            CloseHandle(read_end);
            CloseHandle(write_end);
            return -1;
        }
        CloseHandle(thread);
        stay_loaded();
        return (intptr_t)write_end;
    }
    return -1;
}
