#include "package/format.h"

#include <algorithm>

namespace package {
namespace {

// Device names that Windows resolves in every folder; COMn and LPTn are checked apart.
constexpr std::string_view kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr std::string_view kNumberedDevices[] = {"COM", "LPT"};

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsWindowsDeviceName(std::string_view name) {
    // Windows looks only at the part before the first '.', without the blanks that end it.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : kDeviceNames) {
        if (SameEntryName(base, device)) return true;
    }
    if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
    return std::any_of(std::begin(kNumberedDevices), std::end(kNumberedDevices),
                       [&](std::string_view prefix) {
                           return SameEntryName(base.substr(0, 3), prefix);
                       });
}

}  // namespace

bool SameEntryName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    return !IsWindowsDeviceName(name);
}

}  // namespace package
