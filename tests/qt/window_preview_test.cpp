// `orvane-pack preview`: the Linux window of a package, drawn without a display. Its picture is
// looked at region by region (where a label's text ends, a bar's fill), not as a whole, so a
// font update that moves a pixel elsewhere changes nothing here.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QRect>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/run_command.h"
#include "tools/pack/fit_check.h"
#include "window/controls.h"
#include "window/qt/qt_dialog_host.h"
#include "window/templates.h"

namespace {

using testing_support::RunCommand;
using testing_support::ScratchFolder;

// The text: in mode 5 the firmware label holds "...bitte das Gerät" of it.
const std::string kLongFirmwareText =
    "Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t nicht trennen";
const std::u32string kShownFirmwareText =
    U"Firmware-Aktualisierung l\u00E4uft \u2013 bitte das Ger\u00E4t";

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string image = "$\x01" + std::string(2000, 'i');
        ASSERT_TRUE(package::WritePackageFile(
            package, "stub",
            {{"5", ""},
             {"FW.hdr", image},
             {"DB.hdr", image},
             {"VOICE.hdr", image},
             {"KavoUSB.dll", "not loaded by the preview"},
             {"Language.ini", "[VOICEMAIN]\n9=" + kLongFirmwareText + "\n10=Fertig\n"},
             {"logo.bmp", testing_support::TinyBitmap()},
             {" 2026.12.18", ""}}));
    }

    testing_support::CommandResult Preview(std::vector<std::string> options) {
        std::vector<std::string> args = {"preview", package};
        args.insert(args.end(), options.begin(), options.end());
        // Its private temp folder lies in the scratch folder, which goes with the test.
        return RunCommand(ORVANE_PACK, args, {"TMPDIR=" + work.Path()});
    }

    // The firmware label's and bar's places in the window at 96 DPI: mode 5 keeps the template's.
    QRect PlaceOf(int id) {
        qt_host::QtDialogHost host;
        return host.Control(id)->geometry();
    }

    ScratchFolder work;
    const std::string package = work / "Update";
    const std::string out = work / "window.png";
};

int RightmostInk(const QImage& image, const QRect& region) {
    int right = -1;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) right = std::max(right, x);
        }
    }
    return right;
}

TEST_F(PreviewTest, DrawsTheWindowWithTheLongTextWrappedAsTheWindowShowsIt) {
    const auto r = Preview({"--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The picture, and nothing of what the window unpacked (its private folder goes too).
    EXPECT_EQ(testing_support::NamesIn(work.Path()),
              (std::set<std::string>{"Update", "window.png"}));
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(out)));
    const QRect label = PlaceOf(ids::kFirmwareLabel);
    ASSERT_TRUE(image.rect().contains(label));
    const int right = RightmostInk(image, label);
    ASSERT_GE(right, label.left()) << "the label shows nothing";
    if (QFontInfo(qt_host::TemplateFont(templates::kMainDialog)).family() !=
        QString::fromLatin1(templates::kSubstituteFace.data())) {
        GTEST_SKIP() << "the system has the template's own face; the fit check measures the "
                        "substitute";
    }
    // "nicht trennen" went to a line the label does not show; the line it shows ends where
    // orvane-pack's fit check says.
    EXPECT_LT(right, label.left() + pack::TextWidth(kShownFirmwareText));
    EXPECT_GT(right, label.left() + pack::TextWidth(kShownFirmwareText) - 12);
}

TEST_F(PreviewTest, TheStateAndTheDpiAreThoseAskedFor) {
    struct Row {
        const char* what;
        std::vector<std::string> options;
        bool barFull;
        int scale;  // per cent of the 96-DPI window's size
    };
    const Row rows[] = {
        {"ready", {}, false, 100},
        {"done", {"--state", "done"}, true, 100},
        {"half sent", {"--state", "transfer"}, false, 100},
        {"120 DPI", {"--dpi", "120"}, false, 125},
        {"144 DPI", {"--dpi=144", "--state=done"}, true, 150},
    };
    const QRect bar = PlaceOf(ids::kFirmwareBar);
    QImage plain;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> options = row.options;
        options.insert(options.end(), {"--out", out});
        const auto r = Preview(options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(out)));
        if (plain.isNull()) plain = image;
        // The window grows with the font: by about the DPI, as the font's pixels round.
        EXPECT_NEAR(image.width(), plain.width() * row.scale / 100, plain.width() / 10);
        EXPECT_NEAR(image.height(), plain.height() * row.scale / 100, plain.height() / 10);
        if (row.scale != 100) continue;
        // The bar's far end is filled only when its image is done.
        const QPoint end(bar.right() - 3, bar.center().y());
        EXPECT_EQ(image.pixel(end) != plain.pixel(end), row.barFull);
    }
}

TEST_F(PreviewTest, WrongRequestsAndOutputsAreRefusedAndLeaveNothing) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::string notAPackage = work / "notes.txt";
    ASSERT_TRUE(package::WriteRawFile(notAPackage, "no package here"));
    const Row rows[] = {
        {"no --out", {"preview", package}, 64, "preview needs --out"},
        {"a DPI of its own", {"preview", package, "--dpi", "100", "--out", out}, 64,
         "--dpi takes 96, 120 or 144, not '100'"},
        {"an unknown state", {"preview", package, "--state", "idle", "--out", out}, 64,
         "--state takes ready, transfer or done, not 'idle'"},
        {"a file without a package", {"preview", notAPackage, "--out", out}, 1,
         "carries no package"},
        {"the package as the output", {"preview", package, "--out", package}, 1,
         "is the package itself"},
    };
    const std::string before = testing_support::ReadAll(package);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto r = RunCommand(ORVANE_PACK, row.args, {"TMPDIR=" + work.Path()});
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(testing_support::ReadAll(package), before);
        // Neither the picture nor a part of it, nor anything unpacked.
        EXPECT_EQ(testing_support::NamesIn(work.Path()),
                  (std::set<std::string>{"Update", "notes.txt"}));
    }
}

}  // namespace
