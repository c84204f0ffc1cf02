// What a user would see as controls drawn over each other, for the window tests of both hosts:
// two shown controls that draw something and share pixels, unless one is a group box that
// holds the other whole (its frame goes round what it holds).
#pragma once

#include <string>
#include <vector>

#include "window/dialog_host.h"

namespace testing_support {

struct ShownControl {
    int id;
    HostRect place;
    bool groupBox;
};

// Each pair that overlaps, as "ID and ID"; empty when none does.
inline std::vector<std::string> Overlaps(const std::vector<ShownControl>& shown) {
    const auto holds = [](const HostRect& outer, const HostRect& inner) {
        return inner.x >= outer.x && inner.y >= outer.y &&
               inner.x + inner.width <= outer.x + outer.width &&
               inner.y + inner.height <= outer.y + outer.height;
    };
    std::vector<std::string> found;
    for (size_t i = 0; i < shown.size(); ++i) {
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const HostRect& a = shown[i].place;
            const HostRect& b = shown[j].place;
            const bool share = a.x < b.x + b.width && b.x < a.x + a.width &&
                               a.y < b.y + b.height && b.y < a.y + a.height;
            if (!share) continue;
            if ((shown[i].groupBox && holds(a, b)) || (shown[j].groupBox && holds(b, a))) {
                continue;
            }
            found.push_back(std::to_string(shown[i].id) + " and " + std::to_string(shown[j].id));
        }
    }
    return found;
}

}  // namespace testing_support
