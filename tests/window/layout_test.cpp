// The window grows to what its shown controls need: the progress area is laid out in fixed
// pixels below controls placed in dialog units, so a short font would cut the bars off. Where
// everything fits, nothing changes.
#include "window/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/package/scratch_folder.h"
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

INSTANTIATE_TEST_SUITE_P(Fonts, FontModeTest, testing::ValuesIn(kFontModeRows),
                         [](const testing::TestParamInfo<FontModeRow>& param) {
                             return "Height" + std::to_string(param.param.fontHeight) + "Mode" +
                                    std::to_string(param.param.mode);
                         });

}  // namespace
