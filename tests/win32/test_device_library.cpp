// A stand-in USB access library for the end-to-end tests of the Windows program: the "device" is
// a folder named by the environment variable ORVANE_TEST_DEVICE_DIR. It is plugged in while the
// file "plugged" exists there; each pipe that open_file opens is a new file received-N.bin
// (N = 1, 2, ...) that collects what the updater writes. Built as KavoUSB.dll, with the two
// exports undecorated and caller-cleans, as the updater calls them.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string DeviceFolder() {
    char buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("ORVANE_TEST_DEVICE_DIR", buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    std::string folder(buffer, n);
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

HANDLE OpenPlug(const std::string& folder) {
    return CreateFileA((folder + "plugged").c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

extern "C" __declspec(dllexport) intptr_t __cdecl open_dev() {
    const std::string folder = DeviceFolder();
    if (folder.empty()) return -1;
    return reinterpret_cast<intptr_t>(OpenPlug(folder));
}

extern "C" __declspec(dllexport) intptr_t __cdecl open_file(char* name) {
    const std::string folder = DeviceFolder();
    if (folder.empty() || name == nullptr) return -1;
    HANDLE plug = OpenPlug(folder);
    if (plug == INVALID_HANDLE_VALUE) return -1;
    CloseHandle(plug);
    // The pipe's name is recorded, so the test sees which pipe was opened.
    for (int n = 1; n < 100; ++n) {
        const std::string path = folder + "received-" + std::to_string(n) + ".bin";
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const std::string record = folder + "pipe-" + std::to_string(n) + ".txt";
            HANDLE r = CreateFileA(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (r != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(r, name, static_cast<DWORD>(strlen(name)), &written, nullptr);
                CloseHandle(r);
            }
            return reinterpret_cast<intptr_t>(h);
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return -1;
    }
    return -1;
}
