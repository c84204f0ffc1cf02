#include "platform/library.h"

#include "platform/win32/win32_api.h"

namespace platform {

LibraryHandle LoadLibraryAt(const std::string& path) {
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(path.c_str()));
}

void* FindExport(LibraryHandle library, const char* name) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadLibrary(LibraryHandle library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
