// Dialog units, as a dialog template measures its controls: a horizontal unit is a quarter of
// the dialog font's average character width, a vertical unit an eighth of its height. The
// conversion follows Windows' own arithmetic so that a template lays out the same way here.
#pragma once

#include <cstdint>

#include "window/layout.h"

namespace qt_host {

// The letters whose width gives the average character width (26 capitals, 26 small letters).
inline constexpr const char* kAverageWidthSample =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct BaseUnits {
    int x = 0;  // average character width in pixels
    int y = 0;  // character height in pixels
};

// Windows' MulDiv, as the layout of the progress area rounds too.
using layout::MulDiv;

// The base units from the width of kAverageWidthSample and the font's height: the width is
// divided by 52 with Windows' rounding, (width / 26 + 1) / 2.
inline BaseUnits BaseUnitsFromFont(int sampleWidth, int height) {
    return BaseUnits{(sampleWidth / 26 + 1) / 2, height};
}

inline int HorizontalPixels(const BaseUnits& base, int du) {
    return MulDiv(du, base.x, 4);
}
inline int VerticalPixels(const BaseUnits& base, int du) {
    return MulDiv(du, base.y, 8);
}

}  // namespace qt_host
