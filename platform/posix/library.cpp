#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle LoadLibraryAt(const std::string& path) {
    // RTLD_LOCAL: the library's symbols never resolve anything of ours or of a later load.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindExport(LibraryHandle library, const char* name) {
    if (library == nullptr) return nullptr;
    return ::dlsym(library, name);
}

void UnloadLibrary(LibraryHandle library) {
    if (library != nullptr) ::dlclose(library);
}

}  // namespace platform
