/* A USB access library that crashes, as a faulty vendor library would. It reads, at every call:
 *   ORVANE_CRASH_IN   "open_dev" or "open_file": the export that crashes. The other one
 *                     answers: open_dev opens /dev/null (a device is present), open_file fails.
 *   ORVANE_CRASH_BY   "segv" (a write to a page without access), "abort" (abort()).
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int CrashesIn(const char* name) {
    const char* in = getenv("ORVANE_CRASH_IN");
    return in != NULL && strcmp(in, name) == 0;
}

static void Crash(void) {
    const char* by = getenv("ORVANE_CRASH_BY");
    if (by != NULL && strcmp(by, "abort") == 0) abort();
    void* page = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *(volatile char*)page = 1;
}

intptr_t open_dev(void) {
    if (CrashesIn("open_dev")) Crash();
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

intptr_t open_file(char* name) {
    (void)name;
    if (CrashesIn("open_file")) Crash();
    return -1;
}
