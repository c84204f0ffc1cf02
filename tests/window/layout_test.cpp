// The window grows to what its shown controls need: the progress area is laid out in fixed
// pixels below controls placed in dialog units, so a short font would cut the bars off. Where
// everything fits, nothing changes.
#include "window/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/package/scratch_folder.h"
#include "tests/support/overlaps.h"
#include "tests/support/test_dialog_host.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/templates.h"

namespace {

struct FitRow {
    const char* what;
    std::vector<HostRect> shown;
    layout::Size expected;
};

TEST(ClientSizeToFit, GrowsOnlyInTheDirectionThatIsCutOff) {
    const layout::Size client{100, 80};
    const layout::Margins margins{5, 7};
    const FitRow rows[] = {
        {"nothing shown", {}, {100, 80}},
        {"inside", {{10, 10, 50, 20}}, {100, 80}},
        {"touching both edges", {{0, 0, 100, 80}}, {100, 80}},
        {"past the right edge", {{10, 10, 95, 20}, {0, 0, 30, 30}}, {110, 80}},
        {"past the bottom edge", {{10, 70, 20, 17}}, {100, 94}},
        {"the lowest of several", {{10, 70, 20, 17}, {10, 85, 20, 17}, {0, 0, 5, 5}}, {100, 109}},
        {"past both", {{90, 75, 20, 20}}, {115, 102}},
        {"one pixel past", {{0, 0, 101, 81}}, {106, 88}},
    };
    for (const FitRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(layout::ClientSizeToFit(client, row.shown, margins), row.expected);
    }
}

TEST(TemplateMargins, AreTheTemplatesGapsBelowAndRightOfItsControlsInPixels) {
    // The voice bar ends 7 units above the template's bottom, Exit 6 units left of its right
    // edge; one unit maps to whole pixels here.
    const auto scaled = [](const HostRect& r) {
        return HostRect{r.x * 3, r.y * 2, r.width * 3, r.height * 2};
    };
    const layout::Margins m = layout::TemplateMargins(scaled);
    EXPECT_EQ(m.right, 6 * 3);
    EXPECT_EQ(m.bottom, 7 * 2);
}

// One row: a font (base units as the host measures them) and an update mode, and the client
// size the window ends with.
struct FontModeRow {
    int fontHeight;
    int averageWidth;
    int mode;
    int clientWidth, clientHeight;
};

class FontModeTest : public testing::TestWithParam<FontModeRow> {
protected:
    testing_support::ScratchFolder folder;
};

TEST_P(FontModeTest, EveryShownControlFitsAndNothingThatFitMoves) {
    const FontModeRow& row = GetParam();
    TestDialogHost host(row.averageWidth, row.fontHeight);
    COrvaneUpdateDlg dlg(host, folder / "missing.exe");
    dlg.m_updateMode = row.mode;
    const HostRect outerBefore = host.WindowRect();
    host.calls.clear();
    dlg.LayoutForMode();

    const HostRect templateClient =
        TestDialogHost(row.averageWidth, row.fontHeight).ClientRect();

    const HostRect client = host.ClientRect();
    EXPECT_EQ(client.width, row.clientWidth);
    EXPECT_EQ(client.height, row.clientHeight);
    // The frame stays what it was.
    EXPECT_EQ(host.WindowRect().width - client.width, outerBefore.width - templateClient.width);
    EXPECT_EQ(host.WindowRect().height - client.height,
              outerBefore.height - templateClient.height);

    for (int i = 0; i < templates::kMainDialog.controlCount; ++i) {
        const int id = templates::kMainDialog.controls[i].id;
        SCOPED_TRACE(testing::Message() << "control " << id);
        const HostRect& r = host.controls[id].place;
        if (host.controls[id].visible) {
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.width, client.width);
            EXPECT_LE(r.y + r.height, client.height);
        }
    }

    // Only the mode's own moves and shows: the same as a layout whose window is never grown
    // (a host that lays out no dialog units).
    struct NoGrow : TestDialogHost {
        using TestDialogHost::TestDialogHost;
        bool DialogUnitsToPixels(HostRect&) override { return false; }
    };
    NoGrow plain(row.averageWidth, row.fontHeight);
    COrvaneUpdateDlg plainDlg(plain, folder / "missing.exe");
    plainDlg.m_updateMode = row.mode;
    plain.calls.clear();
    plainDlg.LayoutForMode();
    for (const auto& [id, control] : plain.controls) {
        SCOPED_TRACE(testing::Message() << "control " << id);
        EXPECT_EQ(host.controls[id].place, control.place);
        EXPECT_EQ(host.controls[id].visible, control.visible);
    }
    const bool fitAlready = plain.ClientRect().width == client.width &&
                            plain.ClientRect().height == client.height;
    // Where everything fitted, the calls are exactly those of the mode; otherwise one resize
    // more, at the end.
    std::vector<std::string> expected = plain.calls;
    if (!fitAlready) {
        expected.push_back("resize " + std::to_string(host.WindowRect().width) + "x" +
                           std::to_string(host.WindowRect().height));
    }
    EXPECT_EQ(host.calls, expected);
}

// Base units of plausible fonts of 13 to 16 pixels (14 is what an untouched Wine prefix gives
// the dialog font, 15 what Windows gives it). The test host's frame is 6 x 30.
const FontModeRow kFontModeRows[] = {
    // 13 px: 428 x 522 client; margins 9 right, 12 below.
    {13, 6, 3, 422, 539},  // the voice bar (to 527) is cut off below the shrunk 472
    {13, 6, 4, 428, 583},  // the database bar runs to 571
    {13, 6, 5, 428, 522},
    // 14 px: 499 x 562; margins 11 and 12.
    {14, 7, 3, 493, 539},
    {14, 7, 4, 499, 583},
    {14, 7, 5, 499, 562},
    // 15 px: 570 x 602: everything fits as it stands.
    {15, 8, 3, 564, 552},
    {15, 8, 4, 570, 602},
    {15, 8, 5, 570, 602},
    // 16 px: 641 x 642.
    {16, 9, 3, 635, 592},
    {16, 9, 4, 641, 642},
    {16, 9, 5, 641, 642},
};

TEST(ScalePixels, KeepsEveryValueAt96AndRoundsHalvesAwayFromZeroElsewhere) {
    const struct {
        int pixels, dpi, expected;
    } rows[] = {
        {488, 96, 488},  {17, 96, 17},    {0, 96, 0},       // the base resolution: unchanged
        {488, 120, 610}, {510, 120, 638},                   // 637.5 rounds up
        {17, 120, 21},   {20, 120, 25},   {12, 120, 15},    // 21.25 rounds down
        {17, 144, 26},   {554, 144, 831}, {16, 144, 24},    // 25.5 and 831 rounds up
        {12, 100, 13},   {16, 100, 17},   {488, 100, 508},  // 12.5 rounds up
        {20, 72, 15},    {17, 72, 13},                      // below 96: 12.75 rounds up
        {488, 0, 488},   {488, -1, 488},                    // a context that cannot say
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pixels << " px at " << row.dpi << " DPI");
        EXPECT_EQ(layout::ScalePixels(row.pixels, row.dpi), row.expected);
    }
}

// The mode layouts at a DPI: every place, height and margin, and the mode-3 shrink, scaled, the
// horizontal ones by the horizontal DPI and the vertical ones by the vertical DPI.
struct DpiLayoutCase {
    HostDpi dpi;
    int mode;
    std::vector<std::string> calls;
};

TEST(DpiLayout, PlacesHeightsMarginsAndTheShrinkFollowTheContextsDpi) {
    // The test host's client area is 570 x 642 inside a 576 x 672 window.
    const DpiLayoutCase cases[] = {
        {{96, 96},
         4,
         {"move 1011 12,488 542x20", "move 1009 12,510 542x17", "move 1002 12,532 542x17",
          "move 1008 12,554 542x17"}},
        {{120, 120},
         4,
         {"move 1011 15,610 535x25", "move 1009 15,638 535x21", "move 1002 15,665 535x21",
          "move 1008 15,693 535x21"}},
        {{144, 144},
         4,
         {"move 1011 18,732 528x30", "move 1009 18,765 528x26", "move 1002 18,798 528x26",
          "move 1008 18,831 528x26"}},
        // Each axis by its own DPI.
        {{144, 96},
         4,
         {"move 1011 18,488 528x20", "move 1009 18,510 528x17", "move 1002 18,532 528x17",
          "move 1008 18,554 528x17"}},
        {{96, 120},
         4,
         {"move 1011 12,610 542x25", "move 1009 12,638 542x21", "move 1002 12,665 542x21",
          "move 1008 12,693 542x21"}},
        {{96, 96}, 3, {"resize 570x622", "move 1001 12,488 542x20", "move 1004 12,510 542x17"}},
        {{120, 120}, 3, {"resize 570x617", "move 1001 15,610 535x25", "move 1004 15,638 535x21"}},
        {{144, 144}, 3, {"resize 570x612", "move 1001 18,732 528x30", "move 1004 18,765 528x26"}},
    };
    testing_support::ScratchFolder folder;
    for (const DpiLayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " at " << c.dpi.x << " x " << c.dpi.y << " DPI");
        // A host that lays out no dialog units, so that the window never grows: only the
        // mode's own steps are seen.
        struct NoGrow : TestDialogHost {
            bool DialogUnitsToPixels(HostRect&) override { return false; }
        } host;
        host.dpi = c.dpi;
        COrvaneUpdateDlg dlg(host, folder / "missing.exe");
        dlg.m_updateMode = c.mode;
        host.calls.clear();
        dlg.LayoutForMode();
        std::vector<std::string> movesAndResizes;
        for (const std::string& call : host.calls) {
            if (call.rfind("move ", 0) == 0 || call.rfind("resize ", 0) == 0) {
                movesAndResizes.push_back(call);
            }
        }
        EXPECT_EQ(movesAndResizes, c.calls);
    }
}

// The test host's shown controls that draw something (a static text without text draws
// nothing) and where they overlap.
std::vector<std::string> Overlaps(TestDialogHost& host) {
    std::vector<testing_support::ShownControl> shown;
    const templates::Dialog& dialog = templates::kMainDialog;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const templates::Control& c = dialog.controls[i];
        const TestControl& control = host.controls[c.id];
        const bool text = c.kind == templates::Kind::Static;
        if (!control.visible || (text && control.text.empty())) continue;
        shown.push_back({c.id, control.place, c.kind == templates::Kind::GroupBox});
    }
    return testing_support::Overlaps(shown);
}

// Fonts as they grow with the DPI (9 points: 15 pixels high at 96 DPI on Windows, 14 under
// Wine; 19 or 18 at 120; 23 or 22 at 144), in every mode: nothing overlaps, and every shown
// control lies inside the client area. Without the scaling the progress area's labels lie
// across the buttons at 120 DPI and the bars across the group boxes at 144.
TEST(DpiLayout, NoShownControlOverlapsAnotherOrLeavesTheClientArea) {
    const struct {
        int dpi, averageWidth, fontHeight;
    } fonts[] = {
        {96, 7, 14}, {96, 8, 15}, {120, 9, 18}, {120, 9, 19}, {144, 10, 22}, {144, 11, 23},
    };
    testing_support::ScratchFolder folder;
    for (const auto& font : fonts) {
        for (const int mode : {3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << font.dpi << " DPI, font "
                                            << font.averageWidth << " x " << font.fontHeight);
            TestDialogHost host(font.averageWidth, font.fontHeight);
            host.dpi = {font.dpi, font.dpi};
            COrvaneUpdateDlg dlg(host, folder / "missing.exe");
            dlg.m_updateMode = mode;
            dlg.LayoutForMode();
            EXPECT_EQ(Overlaps(host), std::vector<std::string>{});
            const HostRect client = host.ClientRect();
            for (const auto& [id, control] : host.controls) {
                if (!control.visible) continue;
                SCOPED_TRACE(testing::Message() << "control " << id);
                const HostRect& r = control.place;
                EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= client.width &&
                            r.y + r.height <= client.height);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontModeTest, testing::ValuesIn(kFontModeRows),
                         [](const testing::TestParamInfo<FontModeRow>& param) {
                             return "Height" + std::to_string(param.param.fontHeight) + "Mode" +
                                    std::to_string(param.param.mode);
                         });

}  // namespace
