/*
 * Checks the integer arithmetic that turns dialog units into pixels. A font's sample width and
 * height give the base units, and a length is then scaled by a quarter of the base width or an
 * eighth of the base height. Both scalings are expected to round as MulDiv does, so its table
 * covers halves, negative values and large products first.
 */
#include "window/qt/dialog_units.h"

#include <gtest/gtest.h>

namespace {

using qt_host::BaseUnits;

TEST(MulDiv, RoundsToNearestWithHalvesAwayFromZero) {
    struct Row {
        int a, b, c, expected;
    };
    const Row rows[] = {
        {285, 7, 4, 499},                                     // 498.75
        {3, 6, 4, 5},                                         // 4.5 rounds up
        {1, 6, 4, 2},                                         // 1.5
        {5, 6, 4, 8},                                         // 7.5
        {7, 6, 4, 11},                                        // 10.5
        {321, 15, 8, 602},                                    // 601.875
        {9, 13, 8, 15},                                       // 14.625
        {1, 1, 4, 0},                                         // 0.25
        {2, 1, 4, 1},                                         // 0.5
        {-3, 6, 4, -5},                                       // -4.5 rounds away from zero
        {0, 7, 4, 0},      {100000, 100000, 10, 1000000000},  // the product needs more than 32 bits
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " * " << r.b << " / " << r.c);
        // For -3 * 6 / 4 the exact value is -4.5 and -5 is expected; adding half and cutting off,
        // as works for positive values, would give -4.
        EXPECT_EQ(qt_host::MulDiv(r.a, r.b, r.c), r.expected);
    }
}

TEST(BaseUnits, AverageWidthIsTheSampleWidthOverFiftyTwoRoundedAsWindowsDoes) {
    struct Row {
        int sampleWidth, height;
        int expectedX;
    };
    // (width / 26 + 1) / 2: 337/26 = 12 -> 6, though 337/52 = 6.48; 338/26 = 13 -> 7.
    const Row rows[] = {
        {311, 13, 6}, {337, 13, 6}, {338, 13, 7}, {363, 15, 7},
        {389, 15, 7}, {390, 15, 8}, {25, 5, 0},   {26, 5, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "sample width " << r.sampleWidth);
        // Sample width 25 gives 25 / 26 = 0 and (0 + 1) / 2 = 0, while 26 gives 1 and (1 + 1) / 2
        // = 1. The height passes through unchanged.
        const BaseUnits base = qt_host::BaseUnitsFromFont(r.sampleWidth, r.height);
        EXPECT_EQ(base.x, r.expectedX);
        EXPECT_EQ(base.y, r.height);
    }
}

TEST(BaseUnits, ConvertsQuartersOfTheWidthAndEighthsOfTheHeight) {
    const BaseUnits base{7, 15};
    // 285 * 7 / 4 is 498.75 and 321 * 15 / 8 is 601.875, so cutting off the fraction would lose a
    // pixel in each.
    EXPECT_EQ(qt_host::HorizontalPixels(base, 285), 499);
    EXPECT_EQ(qt_host::VerticalPixels(base, 321), 602);
    EXPECT_EQ(qt_host::HorizontalPixels(base, 4), 7);
    EXPECT_EQ(qt_host::VerticalPixels(base, 8), 15);
}

}  // namespace
