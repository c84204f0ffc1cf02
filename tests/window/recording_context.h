// A drawing context that records what painting asks of it, one line per call.
#pragma once

#include <string>
#include <vector>

#include "window/drawing.h"

namespace testing_support {

// Records what painting asks of the drawing context.
class RecordingContext : public IDrawingContext {
public:
    // Hands back the same handle whatever is selected, so a painter that later selects what it got
    // is logged as "select previous". Any other pointer, null included, counts as the logo
    // palette.
    void* SelectBackgroundPalette(void* palette) override {
        calls.push_back(palette == previous ? "select previous" : "select logo palette");
        return previous;
    }
    void RealizePalette() override { calls.push_back("realize"); }
    void SetStretchModeColorOnColor() override { calls.push_back("stretch mode"); }
    void DrawDib(int x, int y, const DibView& dib) override {
        calls.push_back("dib " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(dib.width) + "x" + std::to_string(dib.height));
        // Holds the last view drawn only; the position and size of earlier ones remain in calls.
        drawn = dib;
    }
    void EraseIconBackground() override { calls.push_back("erase icon background"); }
    void DrawIcon(int x, int y, intptr_t icon) override {
        calls.push_back("icon " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(icon));
    }
    int SystemIconWidth() override { return iconSize; }
    int SystemIconHeight() override { return iconSize; }

    std::vector<std::string> calls;
    // Serves as both width and height, so a test can't give the icon unequal sides.
    int iconSize = 32;
    DibView drawn;
    // Lends its address as a distinct, non-null palette handle; its value is never read.
    int stand = 0;
    void* previous = &stand;
};

}  // namespace testing_support
