#include "device/usb_library.h"

#include <cstring>

#include "package/format.h"
#include "platform/library.h"

namespace device {
namespace {

// Turns the address of an export into the function type it has. The library's ABI promises the
// type; the round trip through void* is how every loader hands exports out.
template <typename Fn>
Fn AsFunction(void* address) {
    Fn fn;
    static_assert(sizeof fn == sizeof address);
    std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

// The one load-call-unload sequence behind every use of the library. invoke calls the export
// whose address it is given and returns the handle. The library is unloaded right after the
// call, before anyone looks at the handle.
template <typename Invoke>
UsbCallResult CallExport(const std::string& tempFolder, const char* exportName, Invoke invoke) {
    // Without a temp folder the bare name would make the loader search the system's library
    // path; no library is there for us.
    if (tempFolder.empty()) {
        return {UsbCallStatus::LibraryMissing, platform::kInvalidDevice,
                std::string(package::kLibraryName) + ": there is no temp folder to load it from"};
    }
    const std::string path = UsbLibraryPath(tempFolder);
    std::string why;
    platform::LibraryHandle library = platform::LoadLibraryAt(path, &why);
    if (library == nullptr) {
        return {UsbCallStatus::LibraryMissing, platform::kInvalidDevice, path + ": " + why};
    }
    void* address = platform::FindExport(library, exportName);
    if (address == nullptr) {
        platform::UnloadLibrary(library);
        return {UsbCallStatus::ExportMissing, platform::kInvalidDevice,
                path + ": it does not export " + exportName};
    }
    platform::DeviceHandle handle = invoke(address);
    platform::UnloadLibrary(library);
    return {UsbCallStatus::Called, handle, {}};
}

}  // namespace

std::string UsbLibraryPath(const std::string& tempFolder) {
    return tempFolder + std::string(package::kLibraryName);
}

UsbCallResult OpenDevice(const std::string& tempFolder) {
    return CallExport(tempFolder, kOpenDevExport,
                      [](void* address) { return AsFunction<OpenDevFn>(address)(); });
}

UsbCallResult OpenPipe(const std::string& tempFolder, const char* pipeName) {
    char name[kPipeNameBufferBytes] = {};
    std::memcpy(name, pipeName, ::strnlen(pipeName, sizeof name - 1));
    return CallExport(tempFolder, kOpenFileExport,
                      [&name](void* address) { return AsFunction<OpenFileFn>(address)(name); });
}

}  // namespace device
