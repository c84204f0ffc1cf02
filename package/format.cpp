#include "package/format.h"

#include <algorithm>

namespace package {
namespace {

// Device names that Windows resolves in every folder; COMn and LPTn are checked apart.
constexpr std::string_view kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr std::string_view kNumberedDevices[] = {"COM", "LPT"};
// The numbers of COMn and LPTn: the digits 1 to 9, and the superscript digits one, two and
// three of Windows-1252, which Windows also takes for devices.
constexpr std::string_view kDeviceNumbers = "123456789\xB9\xB2\xB3";

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool AsciiCaseEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiUpper(x) == AsciiUpper(y);
           });
}

std::string_view WithoutTrailingDotsAndBlanks(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    return name;
}

bool IsWindowsDeviceName(std::string_view name) {
    // Windows looks only at the part before the first '.', without the blanks that end it.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : kDeviceNames) {
        if (AsciiCaseEqual(base, device)) return true;
    }
    if (base.size() != 4 || kDeviceNumbers.find(base[3]) == std::string_view::npos) return false;
    return std::any_of(
        std::begin(kNumberedDevices), std::end(kNumberedDevices),
        [&](std::string_view prefix) { return AsciiCaseEqual(base.substr(0, 3), prefix); });
}

}  // namespace

std::string WrittenFileName(std::string_view name) {
    return std::string(WithoutTrailingDotsAndBlanks(name));
}

bool SameEntryName(std::string_view a, std::string_view b) {
    return AsciiCaseEqual(WithoutTrailingDotsAndBlanks(a), WithoutTrailingDotsAndBlanks(b));
}

bool IsSafeEntryName(std::string_view name) {
    if (WithoutTrailingDotsAndBlanks(name).empty()) return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return !IsWindowsDeviceName(name);
}

}  // namespace package
