/* The detector's pipe names on Windows. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tools/device-emulator/device_link.h"

/* Names the detector's pipes: a base address from the environment, else from the user name, and
   the path of one pipe beneath it. */
int orvane_link_address(char* out, size_t n) {
    char chosen[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(ORVANE_LINK_ENV, chosen, sizeof chosen);
    int written;
    /* For a value too long for the buffer the call returns the size needed, so it gets the default
       name, as an unset one does. */
    if (length > 0 && length < sizeof chosen) {
        written = snprintf(out, n, "%s", chosen);
    } else {
        char user[257] = "";
        DWORD size = sizeof user;
        if (!GetUserNameA(user, &size)) strcpy(user, "user");
        /* A user name may hold characters that a pipe name may not. */
        for (char* c = user; *c != '\0'; ++c) {
            if (*c == '\\' || *c == '/' || *c == ':') *c = '_';
        }
        written = snprintf(out, n, "\\\\.\\pipe\\orvane-device-%s", user);
    }
    /* snprintf returns the uncut length, so n or more means the name was truncated. */
    return written > 0 && (size_t)written < n ? 0 : -1;
}

int orvane_link_pipe_path(const char* name, char* out, size_t n) {
    char address[MAX_PATH];
    if (orvane_link_address(address, sizeof address) != 0) return -1;
    int written = snprintf(out, n, "%s\\%s", address, name);
    return written > 0 && (size_t)written < n ? 0 : -1;
}
