// Dynamic libraries: load by full path, look up an export by name, unload.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;  // HMODULE on Windows, a dlopen handle elsewhere; null on failure

// Loads the library at the full path; null when it cannot be loaded.
LibraryHandle LoadLibraryAt(const std::string& path);
// Address of the export with this undecorated name; null when the library lacks it.
void* FindExport(LibraryHandle library, const char* name);
// Unloads the library. Addresses from FindExport are invalid afterwards.
void UnloadLibrary(LibraryHandle library);

}  // namespace platform
