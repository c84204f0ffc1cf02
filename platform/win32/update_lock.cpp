#include "platform/update_lock.h"

#include <string>

#include "platform/system.h"
#include "platform/win32/win32_api.h"

namespace platform {

uint32_t UpdateLockKey() {
    // FNV-1a over the folder's path in capitals: Windows' file names ignore the case of ASCII
    // letters, and a mutex name holds no backslash beyond its namespace and at most MAX_PATH
    // characters, where a temp folder's path may be longer.
    uint32_t key = 2166136261u;
    for (const char c : TempFolder()) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
        key = (key ^ byte) * 16777619u;
    }
    return key == 0 ? 1 : key;
}

bool TakeUpdateLock() {
    // Both live as long as the process: the system releases the mutex when the process ends,
    // however it ends, and the next copy then takes it (abandoned).
    static HANDLE mutex = nullptr;
    static bool held = false;
    if (held) return true;
    if (mutex == nullptr) {
        // "Local\": the session's namespace; the key tells apart the temp folders in it.
        std::string name = "Local\\OrvaneUpdate-";
        const uint32_t key = UpdateLockKey();
        for (int shift = 28; shift >= 0; shift -= 4) {
            name += "0123456789abcdef"[(key >> shift) & 0xFu];
        }
        mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) return true;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return held;
}

}  // namespace platform
