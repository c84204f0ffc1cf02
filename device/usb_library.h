// The USB access library "KavoUSB.dll" that the package carries. It is never kept loaded: each
// use loads it from the temp folder, looks up one export, calls it once and unloads it before
// the result is looked at. Only the handle it returned is kept; it stays valid after the unload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/device.h"

// The library's exports use the caller-cleans convention. Only the 32-bit Windows compiler has
// more than one convention to choose from; elsewhere the attribute would mean nothing.
#if defined(_WIN32) && !defined(_WIN64)
#define ORVANE_CDECL __cdecl
#else
#define ORVANE_CDECL
#endif

namespace device {

// open_dev(): a handle to the device, or -1 when no device can be opened.
using OpenDevFn = intptr_t(ORVANE_CDECL*)();
// open_file(name): a handle to the named pipe of the device, or -1. The library only reads the
// name, but its parameter is not const, so the name is passed in a writable buffer.
using OpenFileFn = intptr_t(ORVANE_CDECL*)(char*);

inline constexpr char kOpenDevExport[] = "open_dev";
inline constexpr char kOpenFileExport[] = "open_file";
// The device's download pipe, and the size of the buffer the name is handed over in.
inline constexpr char kDownloadPipeName[] = "PIPE00";
inline constexpr size_t kPipeNameBufferBytes = 32;

enum class UsbCallStatus {
    LibraryMissing,  // the library could not be loaded from the temp folder
    ExportMissing,   // it loaded but lacks the export (it was unloaded again)
    Called,          // the export was called; the handle is its result (possibly -1)
};

struct UsbCallResult {
    UsbCallStatus status = UsbCallStatus::LibraryMissing;
    platform::DeviceHandle handle = platform::kInvalidDevice;
    // LibraryMissing, ExportMissing: the library's path and why it cannot be used
    // ("/tmp/x/KavoUSB.dll: invalid ELF header", "...: it does not export open_dev").
    std::string problem;
};

// The library's full path: the temp folder (which ends with the separator) and the file name.
std::string UsbLibraryPath(const std::string& tempFolder);

// Calls open_dev once. LibraryMissing / ExportMissing, or Called with the device handle or -1.
// A handle other than -1 belongs to the caller, who must close it.
UsbCallResult OpenDevice(const std::string& tempFolder);

// Calls open_file once with the pipe name. LibraryMissing / ExportMissing, or Called with the
// pipe handle or -1. A handle other than -1 belongs to the caller, who must close it.
UsbCallResult OpenPipe(const std::string& tempFolder, const char* pipeName = kDownloadPipeName);

}  // namespace device
