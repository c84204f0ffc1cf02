/*
 * Loads a DLL by path, looks up its exports and unloads it, turning a failed load into text
 * without a trailing line break.
 */
#include "platform/library.h"

#include "platform/win32/win32_api.h"

namespace platform {

LibraryHandle LoadLibraryAt(const std::string& path, std::string* why) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr && why != nullptr) {
        // Read first, because the calls that follow may replace the thread's last error.
        const DWORD error = GetLastError();
        char text[512] = {};
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
        *why = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
        while (!why->empty() && (why->back() == '\n' || why->back() == '\r')) why->pop_back();
        // "%1 is not a valid Win32 application.": the insert is the file, which the caller names.
        const size_t insert = why->find("%1");
        // The insert is still in the text because FormatMessageA was told to ignore inserts; two
        // characters give way to "it".
        if (insert != std::string::npos) why->replace(insert, 2, "it");
    }
    return reinterpret_cast<LibraryHandle>(library);
}

void* FindExport(LibraryHandle library, const char* name) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadLibrary(LibraryHandle library) {
    // Drops one reference; once the last is gone, pointers from FindExport are no longer valid.
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
