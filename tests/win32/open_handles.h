// The number of open file handles of this process (files, pipes, devices), for tests that check
// that nothing is left open: the Windows counterpart of counting /proc/self/fd. Only handles of
// the type "File" count, since the system and the C runtime open events, keys and the like of
// their own on first use. GetProcessHandleCount gives 0 under Wine, so every handle value is
// probed instead: handles are multiples of 4 from 4 upward, and NtQueryObject names the type of
// the open ones.
#pragma once

#include <winternl.h>

#include <cwchar>

#include "platform/win32/win32_api.h"

namespace testing_support {

inline int OpenHandleCount() {
    using QueryObject = LONG(WINAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    if (query == nullptr) return -1;
    constexpr uintptr_t kHandleStep = 4;
    constexpr uintptr_t kHighestProbed = 8 * 1024;
    static const wchar_t kFileType[] = L"File";
    int count = 0;
    for (uintptr_t value = kHandleStep; value <= kHighestProbed; value += kHandleStep) {
        // The type's name follows the record in the same buffer.
        alignas(8) unsigned char buffer[1024];
        ULONG length = 0;
        if (query(reinterpret_cast<HANDLE>(value), ObjectTypeInformation, buffer, sizeof buffer,
                  &length) < 0) {
            continue;
        }
        const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
        const size_t chars = type->TypeName.Length / sizeof(wchar_t);
        if (type->TypeName.Buffer != nullptr && chars == std::size(kFileType) - 1 &&
            std::wmemcmp(type->TypeName.Buffer, kFileType, chars) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace testing_support
