/* The crashing USB access library of crashing_usb_library.c, on Windows: the same answers from
 * the same environment variables, read at every call.
 *   ORVANE_CRASH_IN   "open_dev" or "open_file": the export that crashes. The other one
 *                     answers: open_dev opens the null device (a device is present), open_file
 *                     fails.
 *   ORVANE_CRASH_BY   "fault" (a write to a page without access: an access violation that
 *                     nothing handles), "abort" (abort()).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int VariableIs(const char* name, const char* value) {
    char text[64];
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    return length > 0 && length < sizeof text && strcmp(text, value) == 0;
}

static void Crash(void) {
    if (VariableIs("ORVANE_CRASH_BY", "abort")) abort();
    void* page = VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    *(volatile char*)page = 1;
}

__declspec(dllexport) intptr_t open_dev(void) {
    if (VariableIs("ORVANE_CRASH_IN", "open_dev")) Crash();
    return (intptr_t)CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
}

__declspec(dllexport) intptr_t open_file(char* name) {
    (void)name;
    if (VariableIs("ORVANE_CRASH_IN", "open_file")) Crash();
    return -1;
}
