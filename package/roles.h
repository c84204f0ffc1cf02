// Which entry plays which role for this updater. Most entries are found by their position in
// the directory, not by their names: entry 0 names the update mode, then come the images, the
// language file is third from the end, the logo second from the end and the label entry last.
#pragma once

#include <cstdint>
#include <string_view>

namespace package {

inline constexpr int32_t kModeEntry = 0;
// Positions counted back from the entry count.
inline constexpr int32_t kLanguageFromEnd = 3;
inline constexpr int32_t kLogoFromEnd = 2;
inline constexpr int32_t kLabelFromEnd = 1;

// The update modes and how many images each sends.
inline constexpr int32_t kModeVoice = 3;  // voice image only
inline constexpr int32_t kModeFwDb = 4;   // firmware and database images
inline constexpr int32_t kModeAll = 5;    // firmware, database and voice images
// Images of a mode: 1, 2 or 3 for the modes above, 0 for any other value.
int32_t ImageCountOfMode(int32_t mode);

// The update mode that a mode entry's name gives, read the way atoi reads a number: leading
// white space skipped, an optional sign, decimal digits up to the first other character; no
// digits give 0. A number beyond 32 bits saturates instead of overflowing.
int32_t UpdateModeFromName(std::string_view name);

}  // namespace package
