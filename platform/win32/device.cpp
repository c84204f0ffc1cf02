#include "platform/device.h"

#include "platform/win32/win32_api.h"

namespace platform {

bool DeviceWrite(DeviceHandle handle, const void* data, size_t n) {
    if (handle == kInvalidDevice) return false;
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(handle), data, static_cast<DWORD>(n), &written,
                     nullptr) != 0;
}

void DeviceClose(DeviceHandle handle) {
    if (handle != kInvalidDevice) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
