#include "package/roles.h"

#include <limits>

namespace package {

int32_t ImageCountOfMode(int32_t mode) {
    switch (mode) {
        case kModeVoice:
            return 1;
        case kModeFwDb:
            return 2;
        case kModeAll:
            return 3;
        default:
            return 0;
    }
}

int32_t UpdateModeFromName(std::string_view name) {
    size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < name.size() && isSpace(name[i])) ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) {
        negative = name[i] == '-';
        ++i;
    }
    int64_t value = 0;
    const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + (name[i] - '0');
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}  // namespace package
