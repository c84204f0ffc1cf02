// The dialog templates, the About item's string and the icon, as data: the one home of the
// window's controls, texts, places and sizes (in dialog units), styles and tab order. The Qt
// host builds its window from it; resources/OrvaneUpdate.rc is generated from it.
#pragma once

#include <string_view>

namespace templates {

enum class Kind {
    DefaultButton,  // default push button, tab stop
    Button,         // push button, tab stop
    Static,         // static text, left-aligned
    StaticNoPrefix, // static text, left-aligned, no mnemonic processing
    GroupBox,
    Progress,       // progress bar, smooth, with border
    Icon,           // icon from an icon resource
};

struct Control {
    int id;  // -1: a control without a number (IDC_STATIC)
    Kind kind;
    std::string_view text;
    int x, y, width, height;  // dialog units
    int iconId = 0;           // for Kind::Icon
};

struct Dialog {
    int id;
    std::string_view caption;
    int width, height;  // dialog units
    std::string_view fontFace;
    int pointSize;
    bool appWindow;  // its own taskbar button
    bool visible;    // WS_VISIBLE in the template
    const Control* controls;
    int controlCount;
};

// Template 102, the main window; controls in template (and tab) order.
inline constexpr Control kMainControls[] = {
    {1, Kind::DefaultButton, "Exit", 215, 231, 64, 19},
    {1007, Kind::Static, "Update Program", 106, 81, 62, 8},
    {1004, Kind::Progress, "", 7, 305, 271, 9},
    {1013, Kind::GroupBox, " Update Information ", 149, 201, 129, 26},
    {1010, Kind::Button, "Start Update", 149, 231, 64, 19},
    {1003, Kind::GroupBox, "USB", 7, 201, 136, 49},
    {1005, Kind::Static, "", 160, 214, 98, 8},
    {1006, Kind::Static, "", 21, 222, 104, 8},
    {1000, Kind::Static, "USB : ", 30, 223, 92, 8},
    {1008, Kind::Progress, "", 7, 284, 271, 9},
    {1001, Kind::Static, "Voice Update", 11, 294, 169, 8},
    {1002, Kind::Static, "DB Update", 10, 274, 169, 8},
    {1009, Kind::Progress, "", 7, 263, 271, 9},
    {1011, Kind::Static, "Firmware", 10, 252, 153, 8},
};

// The template's own caption stays the title when the update mode selects none.
inline constexpr Dialog kMainDialog = {
    102, "OrvaneUpdate", 285, 321, "Microsoft Sans Serif", 9, true, true,
    kMainControls, static_cast<int>(sizeof kMainControls / sizeof kMainControls[0])};

// Where a template's face is missing (every system but Windows), its texts are drawn in this
// freely licensed font instead: it has Arial's character widths, the closest to those of
// "Microsoft Sans Serif" that may be shipped. orvane-pack measures the window's texts with the
// same font's widths, so what it warns of is what the Linux window shows.
inline constexpr std::string_view kSubstituteFace = "Liberation Sans";

// Template 100, the About box.
inline constexpr Control kAboutControls[] = {
    {-1, Kind::Icon, "", 11, 17, 20, 20, 128},
    {-1, Kind::StaticNoPrefix, "OrvaneUpdate Version 1.0", 40, 10, 119, 8},
    {-1, Kind::Static, "Copyright (C) 2026 Orvane", 40, 25, 119, 8},
    {1, Kind::DefaultButton, "OK", 178, 7, 50, 16},
};

inline constexpr Dialog kAboutDialog = {
    100, "About OrvaneUpdate", 235, 55, "MS Shell Dlg", 8, false, false,
    kAboutControls, static_cast<int>(sizeof kAboutControls / sizeof kAboutControls[0])};

// String 101: the About item, the ampersand marking its mnemonic letter.
inline constexpr std::string_view kAboutItemText = "&About OrvaneUpdate...";

// Looks a control of a template up by number; null when it has none.
inline const Control* FindControl(const Dialog& dialog, int id) {
    for (int i = 0; i < dialog.controlCount; ++i) {
        if (dialog.controls[i].id == id) return &dialog.controls[i];
    }
    return nullptr;
}

}  // namespace templates
