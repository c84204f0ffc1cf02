// A wrong command line, answered alike by every program of the tree (the updater, orvane-pack,
// the device emulator, orvane-make-samples), as tar and dfu-util answer theirs: exit status 64
// and two short lines on stderr,
//   orvane-pack: unknown option '--langauge'; did you mean '--language'?
//   Try 'orvane-pack --help'.
// The text only; no system call.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr int kExitUsage = 64;  // a wrong command line (EX_USAGE of sysexits.h)

// The two lines for |message|, each ending in a line feed.
inline std::string UsageErrorText(std::string_view program, std::string_view message) {
    return std::string(program) + ": " + std::string(message) + "\nTry '" +
           std::string(program) + " --help'.\n";
}

// The option of |known| that |given| most likely meant: the nearest one by letters added,
// dropped, changed or two swapped, at most two of them (one for a name of up to four letters);
// empty when none is that near, or two are equally near.
inline std::string NearestOption(std::string_view given, const std::vector<std::string>& known) {
    const auto distance = [](std::string_view a, std::string_view b) {
        // Optimal string alignment distance.
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            for (size_t j = 1; j <= b.size(); ++j) {
                const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        return d[a.size()][b.size()];
    };
    const std::string_view letters = given.substr(given.find_first_not_of('-') == std::string_view::npos
                                                      ? given.size()
                                                      : given.find_first_not_of('-'));
    const size_t limit = letters.size() <= 4 ? 1 : 2;
    std::string best;
    size_t bestDistance = limit + 1;
    bool tie = false;
    for (const std::string& option : known) {
        const size_t d = distance(given, option);
        if (d < bestDistance) {
            best = option;
            bestDistance = d;
            tie = false;
        } else if (d == bestDistance) {
            tie = true;
        }
    }
    return bestDistance <= limit && !tie ? best : std::string();
}

// "unknown option 'GIVEN'", with "; did you mean 'OPTION'?" for a near miss.
inline std::string UnknownOptionMessage(std::string_view given,
                                        const std::vector<std::string>& known) {
    std::string message = "unknown option '" + std::string(given) + "'";
    const std::string nearest = NearestOption(given, known);
    if (!nearest.empty()) message += "; did you mean '" + nearest + "'?";
    return message;
}

}  // namespace platform
