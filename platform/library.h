// Dynamic libraries: load by full path, look up an export by name, unload.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;  // HMODULE on Windows, a dlopen handle elsewhere; null on failure

// Loads the library at the full path; null when it cannot be loaded, and then, when why is
// given, the loader's reason there (without the path: "invalid ELF header", "The specified
// module could not be found.").
LibraryHandle LoadLibraryAt(const std::string& path, std::string* why = nullptr);
// Address of the export with this undecorated name; null when the library lacks it.
void* FindExport(LibraryHandle library, const char* name);
// Unloads the library. Addresses from FindExport are invalid afterwards.
void UnloadLibrary(LibraryHandle library);

}  // namespace platform
