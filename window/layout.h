// The layout of the progress area for each update mode: which controls are moved, shown and
// hidden, in which order. Places are client pixels; every moved control is as wide as the
// client area less the two margins.
#pragma once

#include <cstdint>
#include <span>

namespace layout {

inline constexpr int kMarginLeft = 12;
inline constexpr int kMarginRight = 16;
// Voice only: the window's outer size becomes the client size less this in height, so it
// loses these pixels and its frame and caption too.
inline constexpr int kWindowShrink = 20;

enum class Action { ShrinkWindow, Move, Show, Hide };

struct Step {
    Action action;
    int control;     // unused for ShrinkWindow
    int y = 0;       // Move: top, at x = kMarginLeft
    int height = 0;  // Move
};

// The steps for an update mode, in order; none for modes other than 3, 4 and 5.
std::span<const Step> StepsForMode(int32_t mode);

}  // namespace layout
