// The device handles that the USB access library hands out: a HANDLE on Windows, a file
// descriptor elsewhere, carried as a pointer-sized integer, -1 meaning failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using DeviceHandle = intptr_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

// One synchronous write of n bytes (n may be 0). Returns true when the system reports success;
// how many bytes it says it wrote is not looked at.
bool DeviceWrite(DeviceHandle handle, const void* data, size_t n);
// Closes the handle.
void DeviceClose(DeviceHandle handle);

}  // namespace platform
