// Dialog units, as a dialog template measures its controls: a horizontal unit is a quarter of
// the dialog font's average character width, a vertical unit an eighth of its height. The
// conversion follows Windows' own arithmetic so that a template lays out the same way here.
#pragma once

#include <cstdint>

namespace qt_host {

// The letters whose width gives the average character width (26 capitals, 26 small letters).
inline constexpr const char* kAverageWidthSample =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct BaseUnits {
    int x = 0;  // average character width in pixels
    int y = 0;  // character height in pixels
};

// a * b / c rounded to the nearest integer, halves away from zero (Windows' MulDiv); 64-bit in
// between. c must not be 0.
inline int MulDiv(int a, int b, int c) {
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2 < 0 ? -(c / 2) : c / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = (product < 0 ? -product : product) + half;
    const int64_t divisor = c < 0 ? -c : c;
    const int64_t quotient = magnitude / divisor;
    return static_cast<int>(negative ? -quotient : quotient);
}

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
