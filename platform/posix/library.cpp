#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle LoadLibraryAt(const std::string& path, std::string* why) {
    // RTLD_LOCAL: the library's symbols never resolve anything of ours or of a later load.
    LibraryHandle library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && why != nullptr) {
        const char* text = ::dlerror();
        *why = text != nullptr ? text : "not loaded";
        // The loader's text begins with the path, which the caller names itself.
        const std::string own = path + ": ";
        if (why->rfind(own, 0) == 0) why->erase(0, own.size());
    }
    return library;
}

void* FindExport(LibraryHandle library, const char* name) {
    if (library == nullptr) return nullptr;
    return ::dlsym(library, name);
}

void UnloadLibrary(LibraryHandle library) {
    if (library != nullptr) ::dlclose(library);
}

}  // namespace platform
