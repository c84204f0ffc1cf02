// The layout of the progress area for each update mode: which controls are moved, shown and
// hidden, in which order. Places are client pixels at 96 DPI; every moved control is as wide as
// the client area less the two margins. At another DPI every place, height, margin and the
// mode-3 shrink are scaled by DPI / 96 (ScalePixels), since the controls above them, placed in
// dialog units, grow with the system font: at 96 DPI the values stay exactly as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "window/dialog_host.h"

namespace layout {

// The resolution at which the pixel values below hold as they stand.
inline constexpr int kBaseDpi = 96;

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

// a * b / c rounded to the nearest integer, halves away from zero, as Windows' MulDiv (and so
// the dialog manager, which maps dialog units with it) rounds; 64-bit in between. c must not
// be 0.
int MulDiv(int a, int b, int c);

// Pixels at kBaseDpi scaled to dpi, rounded as the dialog manager rounds. A dpi that is not
// positive (a context that cannot say) counts as kBaseDpi.
int ScalePixels(int pixels, int dpi);

// Where a Move step puts its control in a client area clientWidth wide, at this DPI.
HostRect MovePlace(const Step& step, int clientWidth, HostDpi dpi);
// How much the voice-only window loses in height, at this DPI.
int WindowShrink(HostDpi dpi);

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
