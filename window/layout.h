// The layout of the progress area for each update mode: which controls are moved, shown and
// hidden, in which order. Places are client pixels; every moved control is as wide as the
// client area less the two margins.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "window/dialog_host.h"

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

// The gap that the template leaves between its rightmost and lowest controls and the right and
// bottom edges of its client area, in pixels of the window's font.
struct Margins {
    int right = 0;
    int bottom = 0;
};

// The template's own margins: `toPixels` maps a rectangle in dialog units to client pixels as
// the host lays the template out (MapDialogRect).
Margins TemplateMargins(const std::function<HostRect(const HostRect&)>& toPixels);

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The client size that the window needs so that its visible controls are not cut off. The mode
// layouts place the progress area in fixed pixels below controls placed in dialog units, so
// with a short font the bars can end below the client area. Each direction is looked at on its
// own: where some visible control reaches past the client's right (bottom) edge, the width
// (height) becomes the rightmost right edge (lowest bottom edge) plus the template's margin;
// where none does, it stays as it is. The result is never smaller than the client.
Size ClientSizeToFit(Size client, std::span<const HostRect> visible, Margins margins);

}  // namespace layout
