/* The exports of the substitute USB access library "KavoUSB.dll": undecorated, C linkage,
 * caller-cleans convention. Each answers a handle (a file descriptor on POSIX, a HANDLE on
 * Windows) that the caller closes, or -1. */
#ifndef ORVANE_KAVOUSB_H
#define ORVANE_KAVOUSB_H

#include <stdint.h>

#ifdef _WIN32
#define KAVOUSB_API __declspec(dllexport) __cdecl
#else
#define KAVOUSB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A handle to the detector while it is plugged in; -1 when it is unplugged, not running, or
 * runs as another user. */
intptr_t KAVOUSB_API open_dev(void);
/* A handle to the named pipe of the detector, which takes the caller's writes in order, each
 * write as one message; -1 when the detector is unplugged, refuses the pipe or has no pipe of
 * that name (it has only "PIPE00"), or when name is null or longer than 32 bytes. */
intptr_t KAVOUSB_API open_file(char* name);

#ifdef __cplusplus
}
#endif

#endif
