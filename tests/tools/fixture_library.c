/* Libraries as vendors might hand them to orvane-pack, built by the platform's own compiler and
 * linker, so that the checks meet real files and not only bytes made by hand:
 *   LIBRARY_CDECL    open_dev and open_file, undecorated (what the updater loads)
 *   LIBRARY_STDCALL  the same functions with the callee-cleans convention, which decorates them
 *   LIBRARY_OTHER    exports, but neither of the two names
 * EXPORTS_FROM_DEF leaves the export names to a .def file.
 * With none of them the file is a program (a stub, or an executable given as the library). */
#include <stdint.h>

#if defined(EXPORTS_FROM_DEF)
#define EXPORTED /* the .def file names the exports */
#elif defined(_WIN32)
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

#if defined(LIBRARY_CDECL)
EXPORTED intptr_t open_dev(void) { return -1; }
EXPORTED intptr_t open_file(char* name) { (void)name; return -1; }
#elif defined(LIBRARY_STDCALL)
EXPORTED intptr_t __attribute__((stdcall)) open_dev(void) { return -1; }
EXPORTED intptr_t __attribute__((stdcall)) open_file(char* name) { (void)name; return -1; }
#elif defined(LIBRARY_OTHER)
EXPORTED intptr_t open_device(void) { return -1; }
EXPORTED intptr_t OpenFile(char* name) { (void)name; return -1; }
#else
int main(void) { return 0; }
#endif
