// The Qt window's texts as the Windows window draws them: in the template font's substitute,
// each text exactly as wide as orvane-pack's fit check measures it; left-aligned whatever the
// text's direction; and the progress bars named after their labels for a screen reader.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <string>

#include "tests/support/code_page_scope.h"
#include "tools/pack/fit_check.h"
#include "window/controls.h"
#include "window/qt/qt_dialog_host.h"
#include "window/templates.h"

namespace {

using qt_host::QtDialogHost;
using testing_support::CodePageScope;

QString Face(std::string_view face) {
    return QString::fromLatin1(face.data(), static_cast<qsizetype>(face.size()));
}

// The face Qt draws a template's texts in: the template's own where the system has it.
QString ExpectedFace(const templates::Dialog& dialog) {
    const QString own = Face(dialog.fontFace);
    return QFontDatabase::hasFamily(own) ? own : Face(templates::kSubstituteFace);
}

TEST(QtWindowFont, TemplatesWithoutTheirFaceOnTheSystemAreDrawnInTheSubstitute) {
    QtDialogHost host;
    const QFontInfo main(host.Window()->font());
    EXPECT_EQ(main.family(), ExpectedFace(templates::kMainDialog));
    EXPECT_EQ(main.pixelSize(), 12) << "9 points at 96 DPI";
    const QFontInfo about(qt_host::TemplateFont(templates::kAboutDialog));
    EXPECT_EQ(about.family(), ExpectedFace(templates::kAboutDialog));
    if (main.family() == Face(templates::kSubstituteFace)) {
        // Liberation Sans at 12 pixels: 7 wide on average, 11 + 3 high, as Windows measures it.
        EXPECT_EQ(host.Units().x, 7);
        EXPECT_EQ(host.Units().y, 14);
    }
}

// Texts whose width depends on what a renderer does: kerned pairs ("AV", "Yo", "To"), letters
// that hinting widens or narrows, Windows-1252 letters, digits and punctuation.
const char* const kWidthSamples[] = {
    "Aktualisierung starten",
    "Firmware download is completed",
    "USB : X (Not connected)",
    "Version : V2.31",
    "AVAWAYTo LT Ty Wa",
    "\xDC"
    "bertragung l\xE4uft, \x80 1.234,56",
    "iiiiijjjjjllll ffff tttt",
    "WWWWMMMMmmmm @@@@ %%%%",
};

TEST(QtWindowFont, TextsAreAsWideAsTheFitCheckMeasuresThem) {
    QtDialogHost host;
    const QFont font = host.Control(ids::kFirmwareLabel)->font();
    if (QFontInfo(font).family() != Face(templates::kSubstituteFace)) {
        GTEST_SKIP() << "the system has the template's own face; the fit check measures the "
                        "substitute";
    }
    const QFontMetrics metrics(font);
    for (const char* bytes : kWidthSamples) {
        SCOPED_TRACE(bytes);
        const std::u32string characters =
            pack::DecodeText(bytes, pack::TextCoding::Utf8OrWindows1252);
        const QString text =
            QString::fromUcs4(characters.data(), static_cast<qsizetype>(characters.size()));
        EXPECT_EQ(metrics.horizontalAdvance(text), pack::TextWidth(characters));
    }
}

// The first column of a control's picture that holds a dark pixel (text: the frames and
// backgrounds of the style are lighter); -1 when there is none.
int FirstInkColumn(QWidget& control) {
    QImage image(control.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    control.render(&image);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 100) return x;
        }
    }
    return -1;
}

// Hebrew in Windows-1255: "update firmware".
constexpr const char* kHebrew = "\xF2\xE3\xEB\xE5\xEF\x20\xF7\xE5\xF9\xE7\xE4";

TEST(QtWindowText, RightToLeftTextsStartAtTheLeftEdgeAsTheTemplateAlignsThem) {
    const CodePageScope codePage("CP1255");
    QtDialogHost host;
    for (int id : {ids::kFirmwareLabel, ids::kDatabaseLabel, ids::kVoiceLabel, ids::kVersionText,
                   ids::kUsbStatus, ids::kUsbGroup, ids::kInfoGroup}) {
        SCOPED_TRACE(testing::Message() << "control " << id);
        QWidget& control = *host.Control(id);
        host.SetControlText(id, "Update");
        const int latin = FirstInkColumn(control);
        ASSERT_GE(latin, 0);
        host.SetControlText(id, kHebrew);
        const int hebrew = FirstInkColumn(control);
        ASSERT_GE(hebrew, 0);
        EXPECT_LE(hebrew, latin + 2) << "where a left-to-right text starts: " << latin;
        // Too long for the control: still from the left edge, cut at the right.
        std::string longText = kHebrew;
        for (int i = 0; i < 8; ++i) longText += std::string(" ") + kHebrew;
        longText += " V2.31";
        host.SetControlText(id, longText);
        EXPECT_LE(FirstInkColumn(control), latin + 2);
    }
}

// The rows and columns of a control's picture that hold a dark pixel (its text's ink).
struct Ink {
    int right = -1;       // the rightmost inked column
    int bottom = -1;      // the lowest inked row
    int rowsFrom15 = 0;   // inked rows from row 15 down (below the first line of 14 pixels)
};

Ink InkOf(QWidget& control) {
    QImage image(control.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    control.render(&image);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        bool inked = false;
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 100) continue;
            inked = true;
            ink.right = std::max(ink.right, x);
        }
        if (!inked) continue;
        ink.bottom = y;
        if (y >= 15) ++ink.rowsFrom15;
    }
    return ink;
}

// Long German texts on a label: the words that do not fit the line go to the next, which
// shows only as far as the label's height reaches; no word is cut at the right edge. The
// last column of ink lies within the width that orvane-pack's fit check gives the line it
// says the window shows.
struct WrapRow {
    const char* what;
    int width, height;  // the label's place in the update mode's layout
    std::string text;   // UTF-8
    std::u32string firstLine;
    bool secondLineShows;
};

const WrapRow kWrapRows[] = {
    {"the template's firmware label (mode 5)", 267, 14,
     "Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t nicht trennen",
     U"Firmware-Aktualisierung l\u00E4uft \u2013 bitte das Ger\u00E4t", false},
    {"the firmware label as wide as the window (mode 4)", 471, 20,
     "Firmware-Aktualisierung l\xC3\xA4uft \xE2\x80\x93 bitte das Ger\xC3\xA4t nicht trennen, "
     "bis die \xC3\x9C" "bertragung abgeschlossen ist",
     U"Firmware-Aktualisierung l\u00E4uft \u2013 bitte das Ger\u00E4t nicht trennen, bis die "
     U"\u00DCbertragung",
     true},
};

TEST(QtWindowText, StaticTextsBreakAtBlanksAndShowTheLinesTheirHeightReaches) {
    QtDialogHost host;
    QWidget& label = *host.Control(ids::kFirmwareLabel);
    if (QFontInfo(label.font()).family() != Face(templates::kSubstituteFace)) {
        GTEST_SKIP() << "the system has the template's own face; the fit check measures the "
                        "substitute";
    }
    for (const WrapRow& row : kWrapRows) {
        SCOPED_TRACE(row.what);
        label.setGeometry(0, 0, row.width, row.height);
        host.SetControlText(ids::kFirmwareLabel, row.text);
        const Ink ink = InkOf(label);
        ASSERT_GE(ink.right, 0);
        EXPECT_LT(ink.right, pack::TextWidth(row.firstLine));
        EXPECT_EQ(ink.rowsFrom15 > 0, row.secondLineShows) << "lowest ink at " << ink.bottom;
    }
}

// A group box title stands on the window's colour, as Windows draws it: over a dark logo (here
// a black window behind the box) it stays legible, where the rest of the box lets it through.
TEST(QtWindowText, GroupBoxTitlesStandOnTheWindowsColourOverALogo) {
    QtDialogHost host;
    for (int id : {ids::kUsbGroup, ids::kInfoGroup}) {
        SCOPED_TRACE(testing::Message() << "control " << id);
        QWidget& box = *host.Control(id);
        host.SetControlText(id, "Titel");
        QImage image(box.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QFontMetrics metrics(box.font());
        int light = 0, inside = 0;
        // The title's line, from a little right of the frame's left end, as wide as the title.
        for (int y = 1; y < metrics.height() - 2; ++y) {
            for (int x = 10; x < 10 + metrics.horizontalAdvance(QStringLiteral("Titel")); ++x) {
                if (qGray(image.pixel(x, y)) > 150) ++light;
            }
        }
        for (int x = 10; x < 40; ++x) {
            if (qGray(image.pixel(x, box.height() / 2)) > 150) ++inside;
        }
        EXPECT_GT(light, 0) << "the title's background is the window's colour";
        EXPECT_EQ(inside, 0) << "the box's inside lets the logo through";
    }
}

// What a screen reader hears for a bar: its name and its value.
struct BarState {
    QString name;
    double value = -1, minimum = -1, maximum = -1;
};

BarState StateOf(QtDialogHost& host, int bar) {
    BarState state;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(host.Control(bar));
    if (face == nullptr) return state;
    state.name = face->text(QAccessible::Name);
    if (QAccessibleValueInterface* value = face->valueInterface()) {
        state.value = value->currentValue().toDouble();
        state.minimum = value->minimumValue().toDouble();
        state.maximum = value->maximumValue().toDouble();
    }
    return state;
}

struct BarRow {
    const char* what;
    std::string labelText;  // bytes, as the language table gives them
    QString name;           // what the bar is called
    int position;
};

const BarRow kBarRows[] = {
    {"a label from the language file",
     "Firmware-\xDC"
     "bertragung",
     u"Firmware-\u00DCbertragung"_qs, 0},
    {"a completion text", "Firmware download is completed", u"Firmware download is completed"_qs,
     100},
    {"the '&' as the label shows it", "Fi&rmware && DB", u"Firmware & DB"_qs, 40},
    {"an empty label", "", u""_qs, 7},
};

TEST(QtWindowAccessibility, EachBarIsNamedAfterItsLabelAndGivesItsValueInPercent) {
    QtDialogHost host;
    // From the start: the template's texts.
    for (const ids::BarLabel& pair : ids::kBarLabels) {
        SCOPED_TRACE(testing::Message() << "bar " << pair.bar);
        const templates::Control* label =
            templates::FindControl(templates::kMainDialog, pair.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(StateOf(host, pair.bar).name, Face(label->text));
    }
    for (const BarRow& row : kBarRows) {
        for (const ids::BarLabel& pair : ids::kBarLabels) {
            SCOPED_TRACE(testing::Message() << row.what << ", bar " << pair.bar);
            host.SetControlText(pair.label, row.labelText);
            host.SetProgressPos(pair.bar, row.position);
            const BarState state = StateOf(host, pair.bar);
            EXPECT_EQ(state.name, row.name);
            EXPECT_EQ(state.value, row.position);
            EXPECT_EQ(state.minimum, 0);
            EXPECT_EQ(state.maximum, 100);
        }
    }
    // A text of another control names no bar.
    host.SetControlText(ids::kFirmwareLabel, "Firmware");
    host.SetControlText(ids::kUsbStatus, "USB : O (connected)");
    EXPECT_EQ(StateOf(host, ids::kFirmwareBar).name, u"Firmware"_qs);
}

}  // namespace
