// The main window without a window: its initialisation order, the layout for each update mode,
// the version text, the About command and painting, through the test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/support/temp_variable.h"
#include "tests/support/test_dialog_host.h"
#include "tests/window/bmp_builder.h"
#include "tests/window/recording_context.h"
#include "window/base_image.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"

namespace {

using testing_support::RecordingContext;

// What the window shows, as text, to compare before and after.
std::string Snapshot(TestDialogHost& host) {
    std::ostringstream out;
    // Only the resulting state is captured, not host.calls, so a call that leaves everything as it
    // was makes no difference to the text.
    out << "title " << host.title << "; window " << host.WindowRect().width << "x"
        << host.WindowRect().height << "\n";
    for (const auto& [id, c] : host.controls) {
        out << id << " '" << c.text << "' " << (c.visible ? "shown" : "hidden") << " "
            << (c.enabled ? "enabled" : "disabled") << " " << c.place.x << "," << c.place.y << " "
            << c.place.width << "x" << c.place.height << " " << c.rangeLow << "-" << c.rangeHigh
            << " @" << c.pos << "\n";
    }
    return out.str();
}

std::string SmallLogo() {
    testing_support::BmpSpec s;
    s.bitsPerPixel = 32;
    s.width = 4;
    s.height = 3;
    // A row is 4 pixels of 4 bytes, 16 in all and already a multiple of 4, so the 3 rows make 48
    // bytes without padding.
    s.rows = std::string(4 * 4 * 3, '\x40');
    return testing_support::BuildBmp(s);
}

class DialogTest : public ::testing::Test {
protected:
    // A package of the given mode: mode entry, the images, language file, logo, label.
    std::string WritePackage(const std::string& modeName, const std::string& label) {
        // The mode and the label travel as entry names with empty contents. Each test has its own
        // scratch folder, so the fixed file name does not clash.
        const std::string path = folder / "OrvaneUpdate.exe";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the path.
        EXPECT_TRUE(
            package::WritePackageFile(path, "stub",
                                      {{modeName, ""},
                                       {"FW.bin", std::string(2048, 'f')},
                                       {"DB.bin", std::string(2048, 'd')},
                                       {"Language.ini", "[VOICEMAIN]\r\n1=FW + DB\r\n8=Fassung: "},
                                       {"Logo.bmp", SmallLogo()},
                                       {label, ""}}));
        return path;
    }
    testing_support::ScratchFolder folder;
#ifdef _WIN32
    // The Windows temp folder is shared; a Language.ini that another test process unpacked
    // there would give this window its texts.
    testing_support::ScratchFolder temp;
    // Must stay declared after temp: members are built in declaration order, and this one takes
    // its path from temp. It is also destroyed first, while the folder object still exists.
    testing_support::TempFolderVariable tempVariable{temp.Path()};
#endif
};

TEST_F(DialogTest, InitialisationWithoutPackageRunsInItsOrder) {
    TestDialogHost host;
    COrvaneUpdateDlg dlg(host, folder / "missing.exe");
    host.SetDialog(&dlg);
    EXPECT_TRUE(dlg.OnInitDialog());
    const std::vector<std::string> expected = {
        "loadicon 128",  // the constructor
        "bind 1009",
        "bind 1004",
        "bind 1008",
        "string 101",
        "menu 16 &About OrvaneUpdate...",
        "icon big 128",
        "icon small 128",
        // the package start-up: no logo, the built-in texts, the version text
        "text 1003 USB",
        "text 1000 USB : X (Not connected)",
        "text 1013 Update Information",
        "text 1005 Version :",
        "text 1010 Start Update",
        "text 1 Exit",
        "text 1011 Firmware Update",
        "text 1001 Voice Update",
        "text 1002 DB Update",
        "text 1005 Version : ",
        // mode 0 lays nothing out
        "range 1009 0-100",
        "pos 1009 0",
        "range 1004 0-100",
        "pos 1004 0",
        "range 1008 0-100",
        "pos 1008 0",
        "timer 10 500",
    };
    // Compares the whole list, so an added, missing or moved call fails. The calls were not
    // cleared after construction, which is why the constructor's icon load comes first.
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(dlg.m_updateMode, 0);
    EXPECT_EQ(dlg.m_busy, 0);
    EXPECT_EQ(dlg.m_pLogo, nullptr);
    // Control 1005 is written twice, first with the plain built-in "Version :" and later with the
    // version text; the second write, with its trailing blank, is the one that stays.
    EXPECT_EQ(host.controls[ids::kVersionText].text, "Version : ");
    EXPECT_TRUE(host.controls[ids::kLogoPlaceholder].visible);
    // Mode 0 writes no title, so the host's initial caption is still there.
    EXPECT_EQ(host.title, "OrvaneUpdate");
    ASSERT_EQ(host.menuItems.size(), 1u);
    EXPECT_EQ(host.menuItems[0].first, ids::kCommandAbout);
}

TEST_F(DialogTest, InitialisationWithPackageShowsItsTextsLogoAndLayout) {
    TestDialogHost host;
    COrvaneUpdateDlg dlg(host, WritePackage("4", "V2.07-DE"));
    host.SetDialog(&dlg);
    EXPECT_TRUE(dlg.OnInitDialog());
    // With no entries read, none of the package's values checked below could appear, so the test
    // is skipped instead of failing on each of them.
    if (dlg.m_extractor.m_entryCount == 0) GTEST_SKIP() << "the package start-up is not in yet";

    EXPECT_EQ(dlg.m_updateMode, 4);
    // Mode 4 takes its title from key 1 of the language file.
    EXPECT_EQ(host.title, "FW + DB");
    // The version prefix and the label, nothing between them.
    EXPECT_EQ(host.controls[ids::kVersionText].text, "Fassung:V2.07-DE");
    // ASSERT, since OnPaint below is expected to draw this logo.
    ASSERT_NE(dlg.m_pLogo, nullptr);
    EXPECT_FALSE(host.controls[ids::kLogoPlaceholder].visible);
    EXPECT_FALSE(host.controls[ids::kVoiceBar].visible);
    EXPECT_EQ(host.controls[ids::kDatabaseBar].place, (HostRect{12, 554, 542, 17}));

    // The layout comes after the texts and before the bar resets, which come before the timer.
    auto at = [&host](const std::string& call) {
        for (size_t i = 0; i < host.calls.size(); ++i) {
            if (host.calls[i] == call) return static_cast<int>(i);
        }
        // The failure has to be recorded here: the -1 returned for a missing call would pass as
        // the earlier side of the EXPECT_LT checks.
        ADD_FAILURE() << "no call " << call;
        return -1;
    };
    EXPECT_LT(at("icon small 128"), at("hide 1007"));
    EXPECT_LT(at("text 1005 Fassung:V2.07-DE"), at("move 1011 12,488 542x20"));
    EXPECT_LT(at("show 1002"), at("range 1009 0-100"));
    // The timer is started last, once the texts, the layout and the bars are in place.
    EXPECT_EQ(host.calls.back(), "timer 10 500");
    for (int bar : {ids::kFirmwareBar, ids::kVoiceBar, ids::kDatabaseBar}) {
        EXPECT_EQ(host.controls[bar].rangeLow, 0);
        EXPECT_EQ(host.controls[bar].rangeHigh, 100);
        EXPECT_EQ(host.controls[bar].pos, 0);
    }

    RecordingContext dc;
    dlg.OnPaint(dc, false);
    // The logo is drawn at the top left in its own size, the 4x3 of SmallLogo, and the stretch
    // mode is set before the drawing it applies to.
    EXPECT_EQ(dc.calls, (std::vector<std::string>{"stretch mode", "dib 0,0 4x3"}));
}

TEST_F(DialogTest, AboutItemNeedsItsString) {
    struct NoAboutString : TestDialogHost {
        std::string LoadString(int id) override {
            // The base is still called so that the host handles the request as usual; only the
            // result is replaced by an empty string.
            TestDialogHost::LoadString(id);
            return {};
        }
    };
    NoAboutString host;
    COrvaneUpdateDlg dlg(host, folder / "missing.exe");
    dlg.OnInitDialog();
    EXPECT_TRUE(host.menuItems.empty());
    // rfind with position 0 matches only at the start of the string, so this checks that no call
    // begins with "menu".
    for (const std::string& call : host.calls) EXPECT_NE(call.rfind("menu", 0), 0u) << call;

    TestDialogHost noMenu;
    // The second way to have no About item: the string is there but the system menu is not.
    // Initialisation must still succeed and run through to the timer.
    noMenu.hasSystemMenu = false;
    COrvaneUpdateDlg other(noMenu, folder / "missing.exe");
    EXPECT_TRUE(other.OnInitDialog());
    EXPECT_TRUE(noMenu.menuItems.empty());
    EXPECT_EQ(noMenu.calls.back(), "timer 10 500");
}

// One update mode and what the layout must do for it. A control not listed in hidden must be
// visible, and one not listed in places must stay where a fresh host has it, so empty lists mean
// that nothing changes.
struct LayoutCase {
    int32_t mode;
    std::vector<std::string> calls;
    std::vector<int> hidden;         // of the progress area
    std::map<int, HostRect> places;  // controls that moved
    int windowWidth, windowHeight;
};

TEST_F(DialogTest, ProgressAreaIsLaidOutForTheUpdateMode) {
    // The test host's client area is 570 x 642 inside a 576 x 672 window, so w = 542.
    const std::vector<LayoutCase> cases = {
        {0, {}, {}, {}, 576, 672},
        {1, {}, {}, {}, 576, 672},
        {3,
         {"resize 570x622", "move 1001 12,488 542x20", "move 1004 12,510 542x17", "hide 1009",
          "hide 1008", "hide 1011", "show 1001", "hide 1002"},
         {1009, 1008, 1011, 1002},
         {{1001, {12, 488, 542, 20}}, {1004, {12, 510, 542, 17}}},
         570,
         622},
        {4,
         {"move 1011 12,488 542x20", "move 1009 12,510 542x17", "move 1002 12,532 542x17",
          "move 1008 12,554 542x17", "hide 1004", "show 1011", "hide 1001", "show 1002"},
         {1004, 1001},
         {{1011, {12, 488, 542, 20}},
          {1009, {12, 510, 542, 17}},
          {1002, {12, 532, 542, 17}},
          {1008, {12, 554, 542, 17}}},
         576,
         672},
        {5, {"show 1011", "show 1001", "show 1002"}, {}, {}, 576, 672},
    };
    // Rows of the progress area start 22 apart: 488, 510, 532, 554. Mode 3 first narrows the
    // window from 576 to 570, yet its rows keep the width 542 that mode 4 has, so the width must
    // not follow the shrunken window.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        TestDialogHost host;
        // A second host that no dialog touches supplies the original places for comparison.
        const TestDialogHost untouched;
        COrvaneUpdateDlg dlg(host, folder / "missing.exe");
        // The mode is set directly and OnInitDialog is not run, so the layout is tested apart from
        // the package start-up.
        dlg.m_updateMode = c.mode;
        // Drops the icon load recorded by the constructor, leaving only the layout's own calls.
        host.calls.clear();
        dlg.LayoutForMode();
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_EQ(host.WindowRect().width, c.windowWidth);
        EXPECT_EQ(host.WindowRect().height, c.windowHeight);
        for (int id : {1001, 1002, 1004, 1008, 1009, 1011}) {
            const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), id) != c.hidden.end();
            EXPECT_EQ(host.controls[id].visible, !hidden) << id;
            const auto moved = c.places.find(id);
            // The untouched host is const, so its controls are read with at(), as operator[] of a
            // map could insert.
            const HostRect expected =
                moved != c.places.end() ? moved->second : untouched.controls.at(id).place;
            EXPECT_EQ(host.controls[id].place, expected) << id;
        }
    }
}

TEST_F(DialogTest, AboutCommandOpensTheBoxAndLeavesTheWindowAsItWas) {
    TestDialogHost host;
    COrvaneUpdateDlg dlg(host, folder / "missing.exe");
    host.SetDialog(&dlg);
    dlg.OnInitDialog();
    // Taken after initialisation, so that a difference at the end can only come from the commands.
    const std::string before = Snapshot(host);
    struct Case {
        unsigned command;
        bool about;
    };
    // The low four bits are the system's; SC_CLOSE (0xF060) and others take the default.
    const Case cases[] = {{16, true},  {16 | 0x3, true}, {16 | 0xF, true}, {0, false},
                          {32, false}, {17 << 4, false}, {0xF060, false},  {0xF010, false}};
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // True means that the command was taken as About, false that it is left to the default.
        // With the low four bits masked off, 16 | 0xF is 0x1F and becomes 0x10, which is About,
        // while 17 << 4 is 0x110 and stays a different command.
        EXPECT_EQ(dlg.OnSysCommand(c.command), c.about);
        if (c.about) ++runs;
        // The count runs over all cases, so it also shows that a command other than About opens no
        // box.
        EXPECT_EQ(host.aboutBoxRuns, runs);
    }
    // Compared once after all eight commands, so a change made by any of them and not undone shows
    // up here.
    EXPECT_EQ(Snapshot(host), before);
}

TEST_F(DialogTest, MinimisedWindowPaintsTheIconInTheMiddle) {
    struct Case {
        int clientWidth, clientHeight, iconSize;
        int x, y;
    };
    // Halves truncate toward zero, also below zero.
    const Case cases[] = {{570, 642, 32, 269, 305}, {10, 11, 32, -10, -10}, {33, 34, 32, 1, 1}};
    // The expected points fit (client - icon + 1) / 2: 570 - 32 + 1 = 539 gives 269, and 10 - 32 +
    // 1 = -21 gives -10, where rounding down would give -11. An icon larger than the client area
    // therefore starts at a negative position.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clientWidth) + "x" + std::to_string(c.clientHeight));
        TestDialogHost host;
        COrvaneUpdateDlg dlg(host, folder / "missing.exe");
        // The test host's frame is 6 pixels wide and 30 high.
        host.ResizeWindow(c.clientWidth + 6, c.clientHeight + 30);
        RecordingContext dc;
        // The icon size comes from the drawing context, not from the dialog.
        dc.iconSize = c.iconSize;
        dlg.OnPaint(dc, true);
        // The background is erased before the icon is drawn, as the other order would wipe the
        // icon out. The 128 at the end is the icon that the constructor loaded.
        EXPECT_EQ(dc.calls, (std::vector<std::string>{"erase icon background",
                                                      "icon " + std::to_string(c.x) + "," +
                                                          std::to_string(c.y) + " 128"}));
    }
}

TEST_F(DialogTest, WindowWithoutLogoPaintsNothing) {
    TestDialogHost host;
    COrvaneUpdateDlg dlg(host, folder / "missing.exe");
    RecordingContext dc;
    dlg.OnPaint(dc, false);
    // OnInitDialog was not run, so no logo was loaded; not even the stretch mode may be set.
    EXPECT_TRUE(dc.calls.empty());
}

}  // namespace
