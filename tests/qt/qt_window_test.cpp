// The real main window on the offscreen platform: its widgets for each update mode, its keys,
// the About box, the logo and the transfer notices. Each test builds a small package of its
// own and runs the window from it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "package/package_writer.h"
#include "tests/support/overlaps.h"
#include "window/controls.h"
#include "window/layout.h"
#include "window/update_history.h"
#include "window/orvane_update_dlg.h"
#include "window/qt/qt_dialog_host.h"
#include "window/templates.h"

namespace {

using qt_host::QtDialogHost;

// Logo of the test packages: its corners tell whether it is drawn unscaled, upright and at
// the client area's top-left corner.
constexpr int kLogoWidth = 120;
constexpr int kLogoHeight = 80;
constexpr QRgb kLogoTop = 0xFFD02020;     // the top row
constexpr QRgb kLogoBody = 0xFF2060C0;    // everything else
constexpr QRgb kLogoBottom = 0xFF20A040;  // the bottom row
constexpr qint64 kHangGuardMs = 30000;
constexpr const char* kVersionLabel = "V2.31";
// Title slot of update mode 4 in the language file, in Windows-1252.
constexpr const char* kMode4TitleBytes = "Mise \xE0 jour FW et DB";
constexpr const char16_t* kMode4Title = u"Mise \u00E0 jour FW et DB";

void PutLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 32-bit bottom-up BMP.
std::string LogoBmp() {
    const uint32_t pixelBytes = kLogoWidth * kLogoHeight * 4;
    std::string bmp = "BM";
    PutLe(bmp, 14 + 40 + pixelBytes, 4);
    PutLe(bmp, 0, 4);
    PutLe(bmp, 14 + 40, 4);
    PutLe(bmp, 40, 4);
    PutLe(bmp, kLogoWidth, 4);
    PutLe(bmp, kLogoHeight, 4);
    PutLe(bmp, 1, 2);
    PutLe(bmp, 32, 2);
    for (int i = 0; i < 6; ++i) PutLe(bmp, 0, 4);
    for (int row = kLogoHeight - 1; row >= 0; --row) {  // file rows run bottom to top
        const QRgb c = row == 0 ? kLogoTop : row == kLogoHeight - 1 ? kLogoBottom : kLogoBody;
        for (int x = 0; x < kLogoWidth; ++x) {
            bmp.push_back(static_cast<char>(qBlue(c)));
            bmp.push_back(static_cast<char>(qGreen(c)));
            bmp.push_back(static_cast<char>(qRed(c)));
            bmp.push_back(0);
        }
    }
    return bmp;
}

std::string ImageFile(char kind) {
    std::string image(1024 + 300, '\0');
    image[0] = '$';
    image[1] = 1;
    image[2] = kind;
    return image;
}

// A private folder for one test, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = QDir::tempPath().toStdString() + "/orvane-qt-XXXXXX";
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~ScratchFolder() {
        if (!m_path.empty()) QDir(QString::fromStdString(m_path)).removeRecursively();
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Writes the package of an update mode: mode entry, its images, language file, logo, label.
std::string WriteModePackage(const ScratchFolder& folder, int mode) {
    std::vector<package::NamedContent> entries = {{std::to_string(mode), ""}};
    const int images = mode == 3 ? 1 : mode == 4 ? 2 : 3;
    for (int i = 1; i <= images; ++i) {
        entries.push_back({"image" + std::to_string(i) + ".hdr", ImageFile(static_cast<char>(i))});
    }
    entries.push_back(
        {"Language.ini", std::string("[VOICEMAIN]\r\n1=") + kMode4TitleBytes + "\r\n"});
    entries.push_back({"logo.bmp", LogoBmp()});
    entries.push_back({kVersionLabel, ""});
    const std::string path = folder.Path() + "/package-mode" + std::to_string(mode) + ".bin";
    EXPECT_TRUE(package::WritePackageFile(path, "", entries));
    return path;
}

QString SaveScreenshot(QWidget& window, const std::string& name) {
    const QString dir = QString::fromLatin1(ORVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(window.grab().save(path));
    std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
    return path;
}

// While a test waits for a modal window of the host, this looks at what is open every few
// milliseconds and acts on it: it chooses the first item of a popup menu, and closes a message
// box or the About box after noting what it showed. So no test can hang on a modal window.
class ModalWatcher {
public:
    explicit ModalWatcher(QtDialogHost& host) : m_host(host) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(10);
    }

    std::vector<QString> menuItems;
    std::vector<QString> messages;
    QString aboutTitle;
    std::vector<QString> aboutTexts;
    int aboutBoxes = 0;

private:
    void Look() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            const QList<QAction*> actions = menu->actions();
            for (QAction* a : actions) menuItems.push_back(a->text());
            if (!actions.isEmpty()) menu->setActiveAction(actions.front());
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages.push_back(box->text());
            box->done(QMessageBox::Ok);
        } else if (modal && modal == m_host.AboutBox()) {
            ++aboutBoxes;
            aboutTitle = modal->windowTitle();
            SaveScreenshot(*modal, "about");
            for (QLabel* label : modal->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) aboutTexts.push_back(label->text());
            }
            for (QPushButton* b : modal->findChildren<QPushButton*>()) {
                if (b->isDefault()) b->click();
            }
        }
    }

    QtDialogHost& m_host;
    QTimer m_timer;
};

// Runs the event loop until done() holds. Gives up after a long while, so that a window that
// never reacts fails the test instead of hanging it; returns done().
bool SpinUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < kHangGuardMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

QRect Geometry(QtDialogHost& host, int id) {
    QWidget* w = host.Control(id);
    return w ? w->geometry() : QRect();
}

QRect TemplatePlace(QtDialogHost& host, int id) {
    const templates::Control* c = templates::FindControl(templates::kMainDialog, id);
    const qt_host::BaseUnits base = host.Units();
    return QRect(qt_host::HorizontalPixels(base, c->x), qt_host::VerticalPixels(base, c->y),
                 qt_host::HorizontalPixels(base, c->width),
                 qt_host::VerticalPixels(base, c->height));
}

// One window run from a package of the given mode (0: a file without a package).
struct OpenWindow {
    explicit OpenWindow(int mode)
        : packagePath(mode ? WriteModePackage(folder, mode) : folder.Path() + "/no-package"),
          dlg(std::make_unique<COrvaneUpdateDlg>(host, packagePath)) {
        host.Open(*dlg);
        QApplication::processEvents();
    }
    ~OpenWindow() {
        if (host.Window()->isVisible()) host.Window()->reject();
        dlg.reset();
    }
    ScratchFolder folder;
    QtDialogHost host;
    std::string packagePath;
    std::unique_ptr<COrvaneUpdateDlg> dlg;
};

// --- the widgets for each update mode ---

struct Place {
    int id;
    bool visible;
    QRect rect;  // null: the template's place
};

struct ModeRow {
    int mode;
    std::vector<Place> places;  // w stands for client width - 28: filled in by the test
    int heightLoss;             // client pixels the mode takes off the template's height
};

// Rects whose width is -1 take the width w = client width - 28.
const ModeRow kModeRows[] = {
    {3,
     {{ids::kVoiceLabel, true, QRect(12, 488, -1, 20)},
      {ids::kVoiceBar, true, QRect(12, 510, -1, 17)},
      {ids::kFirmwareLabel, false, {}},
      {ids::kFirmwareBar, false, {}},
      {ids::kDatabaseLabel, false, {}},
      {ids::kDatabaseBar, false, {}}},
     20},
    {4,
     {{ids::kFirmwareLabel, true, QRect(12, 488, -1, 20)},
      {ids::kFirmwareBar, true, QRect(12, 510, -1, 17)},
      {ids::kDatabaseLabel, true, QRect(12, 532, -1, 17)},
      {ids::kDatabaseBar, true, QRect(12, 554, -1, 17)},
      {ids::kVoiceLabel, false, {}},
      {ids::kVoiceBar, false, {}}},
     0},
    {5,
     {{ids::kFirmwareLabel, true, {}},
      {ids::kFirmwareBar, true, {}},
      {ids::kDatabaseLabel, true, {}},
      {ids::kDatabaseBar, true, {}},
      {ids::kVoiceLabel, true, {}},
      {ids::kVoiceBar, true, {}}},
     0},
};

class ModeLayoutTest : public testing::TestWithParam<ModeRow> {};

TEST_P(ModeLayoutTest, WidgetsStandWhereTheModeLaysThemOut) {
    const ModeRow& row = GetParam();
    OpenWindow w(row.mode);
    QDialog& window = *w.host.Window();
    ASSERT_TRUE(window.isVisible());

    const int cw = qt_host::HorizontalPixels(w.host.Units(), templates::kMainDialog.width);
    const int ch = qt_host::VerticalPixels(w.host.Units(), templates::kMainDialog.height);
    const QSize frame = window.frameGeometry().size() - window.size();
    int expectedHeight = row.heightLoss ? ch - row.heightLoss - frame.height() : ch;
    const int expectedWidth = row.heightLoss ? cw - frame.width() : cw;
    // The progress area stands in fixed pixels: where the dialog font's template is too short
    // for it (a font 14 pixels high, as Liberation Sans at 9 points), the window is as tall as
    // its lowest bar needs, with the template's own margin below.
    int lowestFixed = 0;
    for (const Place& p : row.places) {
        if (p.visible && !p.rect.isNull()) lowestFixed = std::max(lowestFixed, p.rect.bottom() + 1);
    }
    if (lowestFixed > expectedHeight) {
        const layout::Margins margins = layout::TemplateMargins([&](const HostRect& du) {
            HostRect px = du;
            w.host.DialogUnitsToPixels(px);
            return px;
        });
        expectedHeight = lowestFixed + margins.bottom;
    }
    EXPECT_EQ(window.size(), QSize(expectedWidth, expectedHeight));

    for (const Place& p : row.places) {
        SCOPED_TRACE(testing::Message() << "control " << p.id);
        QWidget* control = w.host.Control(p.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->isVisible(), p.visible);
        if (!p.visible) continue;
        QRect expected = p.rect.isNull() ? TemplatePlace(w.host, p.id) : p.rect;
        if (expected.width() == -1) expected.setWidth(cw - 28);
        EXPECT_EQ(control->geometry(), expected);
        // A visible label or bar lies inside the client area.
        EXPECT_TRUE(window.rect().contains(control->geometry()));
    }
    for (int id : {ids::kFirmwareBar, ids::kVoiceBar, ids::kDatabaseBar}) {
        auto* bar = qobject_cast<QProgressBar*>(w.host.Control(id));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(bar->isTextVisible());
    }
    if (row.mode == 5) {
        EXPECT_LT(Geometry(w.host, ids::kFirmwareBar).y(), Geometry(w.host, ids::kDatabaseBar).y());
        EXPECT_LT(Geometry(w.host, ids::kDatabaseBar).y(), Geometry(w.host, ids::kVoiceBar).y());
    }
    if (row.mode == 4) {
        EXPECT_EQ(window.windowTitle(), QString::fromUtf16(kMode4Title));
    }

    auto* version = qobject_cast<QLabel*>(w.host.Control(ids::kVersionText));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QString::fromLatin1("Version :") + kVersionLabel);
    EXPECT_FALSE(w.host.Control(ids::kLogoPlaceholder)->isVisible());
    EXPECT_FALSE(window.windowIcon().isNull());

    SaveScreenshot(window, "mode" + std::to_string(row.mode));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeLayoutTest, testing::ValuesIn(kModeRows),
                         [](const testing::TestParamInfo<ModeRow>& param) {
                             return "Mode" + std::to_string(param.param.mode);
                         });

// The window at the resolution its font is measured at: the progress area's places scaled by
// the window's logical DPI / 96, and no shown widget over another. ctest runs this once more on
// an offscreen screen of 144 DPI without Qt's own scaling (QtWindowAt144Dpi), where
// ORVANE_EXPECT_DPI says which resolution the window must report.
TEST(QtDpi, ProgressAreaFollowsTheLogicalDpiAndNothingOverlaps) {
    for (const int mode : {3, 4, 5}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        OpenWindow w(mode);
        QDialog& window = *w.host.Window();
        const int dpi = window.logicalDpiY();
        if (const char* expected = getenv("ORVANE_EXPECT_DPI")) {
            ASSERT_EQ(dpi, atoi(expected)) << "the screen does not report the resolution asked";
        }
        ASSERT_EQ(window.logicalDpiX(), dpi);
        const auto scaled = [dpi](int px) { return layout::MulDiv(px, dpi, 96); };
        const int cw = qt_host::HorizontalPixels(w.host.Units(), templates::kMainDialog.width);
        const int width = cw - scaled(12) - scaled(16);
        if (mode == 4) {
            EXPECT_EQ(Geometry(w.host, ids::kFirmwareLabel),
                      QRect(scaled(12), scaled(488), width, scaled(20)));
            EXPECT_EQ(Geometry(w.host, ids::kDatabaseBar),
                      QRect(scaled(12), scaled(554), width, scaled(17)));
        }
        if (mode == 3) {
            EXPECT_EQ(Geometry(w.host, ids::kVoiceBar),
                      QRect(scaled(12), scaled(510), width, scaled(17)));
        }
        std::vector<testing_support::ShownControl> shown;
        const templates::Dialog& dialog = templates::kMainDialog;
        for (int i = 0; i < dialog.controlCount; ++i) {
            const int id = dialog.controls[i].id;
            QWidget* control = w.host.Control(id);
            if (control == nullptr || !control->isVisible()) continue;
            auto* label = qobject_cast<QLabel*>(control);
            if (label != nullptr && label->text().isEmpty() && label->pixmap().isNull()) continue;
            const QRect r = control->geometry();
            shown.push_back({id, {r.x(), r.y(), r.width(), r.height()},
                             qobject_cast<QGroupBox*>(control) != nullptr});
            EXPECT_TRUE(window.rect().contains(r)) << "control " << id;
        }
        EXPECT_EQ(testing_support::Overlaps(shown), std::vector<std::string>{});
        if (dpi != 96)
            SaveScreenshot(window, "dpi" + std::to_string(dpi) + "-mode" + std::to_string(mode));
    }
}

TEST(QtWindow, WithoutAPackageEveryControlKeepsItsTemplatePlace) {
    OpenWindow w(0);
    for (int i = 0; i < templates::kMainDialog.controlCount; ++i) {
        const int id = templates::kMainDialog.controls[i].id;
        SCOPED_TRACE(testing::Message() << "control " << id);
        EXPECT_EQ(Geometry(w.host, id), TemplatePlace(w.host, id));
        EXPECT_TRUE(w.host.Control(id)->isVisible());
    }
    auto* version = qobject_cast<QLabel*>(w.host.Control(ids::kVersionText));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QString::fromLatin1("Version : "));
    SaveScreenshot(*w.host.Window(), "no-package");
}

TEST(QtWindow, LogoIsPaintedUnscaledAtTheTopLeftCornerAndConvertedOnce) {
    OpenWindow w(4);
    QDialog& window = *w.host.Window();
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0), kLogoTop);
    EXPECT_EQ(shot.pixel(kLogoWidth - 1, 0), kLogoTop);
    EXPECT_EQ(shot.pixel(kLogoWidth / 2, kLogoHeight / 2), kLogoBody);
    EXPECT_EQ(shot.pixel(0, kLogoHeight - 1), kLogoBottom);
    // Just outside the logo the window's own background shows.
    EXPECT_NE(shot.pixel(kLogoWidth, kLogoHeight / 2), kLogoBody);
    EXPECT_NE(shot.pixel(kLogoWidth / 2, kLogoHeight), kLogoBody);

    window.grab();
    window.repaint();
    EXPECT_EQ(w.host.ImageCache().Conversions(), 1);
}

// --- keys and closing ---

struct CloseRow {
    const char* what;
    std::function<void(QDialog&)> act;
    int expectedResult;
    const char* historyCause;  // how the history names the end
};

class CloseTest : public testing::TestWithParam<CloseRow> {};

TEST_P(CloseTest, EndsTheWindow) {
    history::CloseAll();
    std::string events;
    history::SetJsonOut([&events](std::string_view piece) { events += piece; });
    OpenWindow w(4);
    ModalWatcher watcher(w.host);
    QDialog& window = *w.host.Window();
    GetParam().act(window);
    ASSERT_TRUE(SpinUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.result(), GetParam().expectedResult);
    EXPECT_TRUE(w.host.Closed());
    EXPECT_TRUE(watcher.messages.empty()) << "Start Update ran";
    history::End(0, 0);
    history::CloseAll();
    EXPECT_NE(events.find(std::string("{\"event\":\"end\",\"cause\":\"") +
                          GetParam().historyCause + "\""),
              std::string::npos)
        << events;
}

const CloseRow kCloseRows[] = {
    {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected,
     "Escape"},
    {"Enter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Accepted,
     "Exit"},
    {"KeypadEnter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Enter); }, QDialog::Accepted,
     "Exit"},
    {"CloseBox", [](QDialog& d) { d.close(); }, QDialog::Rejected, "close box"},
    {"ExitClicked",
     [](QDialog& d) {
         for (QPushButton* b : d.findChildren<QPushButton*>()) {
             if (b->isDefault()) b->click();
         }
     },
     QDialog::Accepted, "Exit"},
};

INSTANTIATE_TEST_SUITE_P(Keys, CloseTest, testing::ValuesIn(kCloseRows),
                         [](const testing::TestParamInfo<CloseRow>& param) {
                             return std::string(param.param.what);
                         });

// Keys on the button that has the focus, as in a Windows dialog: Enter and Space press that
// button (so Tab, then Enter starts the update), Escape closes the window from either.
struct ButtonKeyRow {
    const char* what;
    int focused;  // control number of the button that has the focus
    Qt::Key key;
    bool startsUpdate;  // else the window closes with `result`
    int result;
};

class ButtonKeyTest : public testing::TestWithParam<ButtonKeyRow> {};

TEST_P(ButtonKeyTest, KeyActsOnTheFocusedButton) {
    const ButtonKeyRow& row = GetParam();
    OpenWindow w(4);
    ModalWatcher watcher(w.host);
    QDialog& window = *w.host.Window();
    QApplication::setActiveWindow(&window);
    ASSERT_EQ(window.focusWidget(), w.host.Control(ids::kExit));
    if (row.focused == ids::kStartUpdate) QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_EQ(window.focusWidget(), w.host.Control(row.focused));

    QTest::keyClick(window.focusWidget(), row.key);
    if (row.startsUpdate) {
        // The package's images are there but no detector is: the update stops at its check.
        ASSERT_TRUE(SpinUntil([&] { return !watcher.messages.empty(); }));
        EXPECT_EQ(watcher.messages.front(), QString::fromLatin1("USB disconnect!\n\nCheck USB!"));
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(w.host.Closed());
        return;
    }
    ASSERT_TRUE(SpinUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.result(), row.result);
    EXPECT_TRUE(watcher.messages.empty()) << "Start Update ran";
}

const ButtonKeyRow kButtonKeyRows[] = {
    {"EnterOnExit", ids::kExit, Qt::Key_Return, false, QDialog::Accepted},
    {"KeypadEnterOnExit", ids::kExit, Qt::Key_Enter, false, QDialog::Accepted},
    {"SpaceOnExit", ids::kExit, Qt::Key_Space, false, QDialog::Accepted},
    {"EscapeOnExit", ids::kExit, Qt::Key_Escape, false, QDialog::Rejected},
    {"EnterOnStartUpdate", ids::kStartUpdate, Qt::Key_Return, true, 0},
    {"KeypadEnterOnStartUpdate", ids::kStartUpdate, Qt::Key_Enter, true, 0},
    {"SpaceOnStartUpdate", ids::kStartUpdate, Qt::Key_Space, true, 0},
    {"EscapeOnStartUpdate", ids::kStartUpdate, Qt::Key_Escape, false, QDialog::Rejected},
};

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonKeyTest, testing::ValuesIn(kButtonKeyRows),
                         [](const testing::TestParamInfo<ButtonKeyRow>& param) {
                             return std::string(param.param.what);
                         });

// Start Update is disabled while an update runs. When it had the focus, the focus moves to Exit
// first, so that Escape and Enter still close the window.
struct DisabledFocusRow {
    const char* what;
    Qt::Key key;
    int result;
};

class DisabledFocusTest : public testing::TestWithParam<DisabledFocusRow> {};

TEST_P(DisabledFocusTest, FocusMovesToExitAndTheKeyClosesTheWindow) {
    OpenWindow w(4);
    ModalWatcher watcher(w.host);
    QDialog& window = *w.host.Window();
    QApplication::setActiveWindow(&window);
    QWidget* exit = w.host.Control(ids::kExit);
    QWidget* start = w.host.Control(ids::kStartUpdate);
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_EQ(window.focusWidget(), start);

    // Pressed with Space: the sequencer disables the button before it finds no detector.
    QTest::keyClick(start, Qt::Key_Space);
    ASSERT_TRUE(SpinUntil([&] { return !watcher.messages.empty(); }));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(window.focusWidget(), exit);

    QTest::keyClick(window.focusWidget(), GetParam().key);
    ASSERT_TRUE(SpinUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.result(), GetParam().result);
}

const DisabledFocusRow kDisabledFocusRows[] = {
    {"Escape", Qt::Key_Escape, QDialog::Rejected},
    {"Enter", Qt::Key_Return, QDialog::Accepted},
};

INSTANTIATE_TEST_SUITE_P(Keys, DisabledFocusTest, testing::ValuesIn(kDisabledFocusRows),
                         [](const testing::TestParamInfo<DisabledFocusRow>& param) {
                             return std::string(param.param.what);
                         });

TEST(QtDialogHost, DisablingAControlWithoutTheFocusLeavesTheFocusWhereItIs) {
    OpenWindow w(4);
    QDialog& window = *w.host.Window();
    QApplication::setActiveWindow(&window);
    QWidget* exit = w.host.Control(ids::kExit);
    QWidget* start = w.host.Control(ids::kStartUpdate);
    start->setFocus();
    ASSERT_EQ(window.focusWidget(), start);
    w.host.EnableControl(ids::kFirmwareBar, false);
    EXPECT_EQ(window.focusWidget(), start);
    w.host.EnableControl(ids::kStartUpdate, false);
    EXPECT_EQ(window.focusWidget(), exit);
    // Enabled again, it does not take the focus back.
    w.host.EnableControl(ids::kStartUpdate, true);
    EXPECT_EQ(window.focusWidget(), exit);
}

TEST(QtWindow, TabMovesBetweenTheTwoButtonsOnlyStartingAtExit) {
    OpenWindow w(4);
    QDialog& window = *w.host.Window();
    QApplication::setActiveWindow(&window);
    QWidget* exit = w.host.Control(ids::kExit);
    QWidget* start = w.host.Control(ids::kStartUpdate);
    EXPECT_EQ(window.focusWidget(), exit);
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), start);
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), exit);
    for (int i = 0; i < templates::kMainDialog.controlCount; ++i) {
        const int id = templates::kMainDialog.controls[i].id;
        const bool button = id == ids::kExit || id == ids::kStartUpdate;
        SCOPED_TRACE(testing::Message() << "control " << id);
        EXPECT_EQ(w.host.Control(id)->focusPolicy() != Qt::NoFocus, button);
    }
}

// --- the About item ---

struct AboutRow {
    const char* what;
    std::function<void(QDialog&)> open;
    bool viaMenu;
};

class AboutTest : public testing::TestWithParam<AboutRow> {};

TEST_P(AboutTest, OpensTheAboutBoxAndReturnsToTheWindow) {
    OpenWindow w(4);
    ModalWatcher watcher(w.host);
    QDialog& window = *w.host.Window();
    GetParam().open(window);
    ASSERT_TRUE(SpinUntil([&] { return watcher.aboutBoxes == 1 && !w.host.AboutBox(); }));

    if (GetParam().viaMenu) {
        ASSERT_EQ(watcher.menuItems.size(), 1u);
        EXPECT_EQ(watcher.menuItems.front(), QString::fromLatin1("&About OrvaneUpdate..."));
    }
    EXPECT_EQ(watcher.aboutTitle, QString::fromLatin1("About OrvaneUpdate"));
    EXPECT_NE(std::find(watcher.aboutTexts.begin(), watcher.aboutTexts.end(),
                        QString::fromLatin1("OrvaneUpdate Version 1.0")),
              watcher.aboutTexts.end());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(w.host.Closed());
}

const AboutRow kAboutRows[] = {
    {"F1", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_F1); }, false},
    {"ContextMenuOnAControl",
     [](QDialog& d) {
         // A right click on a label: the label passes the menu request on to the window.
         QWidget* label = d.findChildren<QLabel*>().front();
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                 label->mapToGlobal(QPoint(2, 2)));
         QApplication::sendEvent(label, &event);
     },
     true},
    {"ContextMenuOnTheWindow",
     [](QDialog& d) {
         QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(400, 150),
                                 d.mapToGlobal(QPoint(400, 150)));
         QApplication::sendEvent(&d, &event);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Ways, AboutTest, testing::ValuesIn(kAboutRows),
                         [](const testing::TestParamInfo<AboutRow>& param) {
                             return std::string(param.param.what);
                         });

// --- operations of the host on its widgets ---

TEST(QtDialogHost, ProgressPositionsOutsideTheRangeAreClamped) {
    QtDialogHost host;
    struct Row {
        int pos, expected;
    };
    for (const Row& r :
         {Row{42, 42}, Row{100, 100}, Row{150, 100}, Row{199, 100}, Row{-5, 0}, Row{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "position " << r.pos);
        host.SetProgressPos(ids::kFirmwareBar, r.pos);
        EXPECT_EQ(qobject_cast<QProgressBar*>(host.Control(ids::kFirmwareBar))->value(),
                  r.expected);
    }
}

TEST(QtDialogHost, ExitCannotBeDisabledButStartUpdateCan) {
    QtDialogHost host;
    host.EnableControl(ids::kExit, false);
    host.EnableControl(ids::kStartUpdate, false);
    EXPECT_TRUE(host.Control(ids::kExit)->isEnabled());
    EXPECT_FALSE(host.Control(ids::kStartUpdate)->isEnabled());
    host.EnableControl(ids::kStartUpdate, true);
    EXPECT_TRUE(host.Control(ids::kStartUpdate)->isEnabled());
}

TEST(QtDialogHost, TextsOfEachKindOfControlAreDecodedForDisplay) {
    QtDialogHost host;
    host.SetControlText(ids::kFirmwareLabel,
                        "Firmware-\xDC"
                        "bertragung");
    host.SetControlText(ids::kStartUpdate, "Aktualisierung \x80");
    host.SetControlText(ids::kUsbGroup, "USB \xE9");
    host.SetTitle("Mise \xE0 jour");
    EXPECT_EQ(qobject_cast<QLabel*>(host.Control(ids::kFirmwareLabel))->text(),
              QString::fromUtf16(u"Firmware-\u00DCbertragung"));
    EXPECT_EQ(qobject_cast<QPushButton*>(host.Control(ids::kStartUpdate))->text(),
              QString::fromUtf16(u"Aktualisierung \u20AC"));
    EXPECT_EQ(qobject_cast<QGroupBox*>(host.Control(ids::kUsbGroup))->title(),
              QString::fromUtf16(u"USB \u00E9"));
    EXPECT_EQ(host.Window()->windowTitle(), QString::fromUtf16(u"Mise \u00E0 jour"));
}

// What a label shows and which of its characters is underlined (-1: none), read back from the
// label's own text as Qt lays it out.
struct LabelLook {
    QString shown;
    int underlined = -1;
};

LabelLook LookOf(const QLabel& label) {
    LabelLook look;
    if (label.textFormat() != Qt::RichText) {
        look.shown = label.text();
        return look;
    }
    QTextDocument doc;
    doc.setHtml(label.text());
    look.shown = doc.toPlainText();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().fontUnderline() && look.underlined < 0) {
                look.underlined = fragment.position();
            }
        }
    }
    return look;
}

struct PrefixRow {
    const char* text;        // bytes, as a language file gives them
    const char16_t* shown;   // what Windows shows in a static text
    int underlined;          // index in shown, -1 for none
};

// '&' as Windows' static texts treat it: "&x" shows x underlined, "&&" one '&', a closing '&'
// stays; of several marks only the last is underlined. Language texts go through it too.
const PrefixRow kPrefixRows[] = {
    {"Plain text", u"Plain text", -1},
    {"&Firmware", u"Firmware", 0},
    {"Firmware &update", u"Firmware update", 9},
    {"Save && Exit", u"Save & Exit", -1},
    {"USB & Co", u"USB  Co", 4},
    {"Ends with &", u"Ends with &", -1},
    {"&&&x", u"&x", 1},
    {"a&b&c", u"abc", 2},
    {"\xC4&nderung  <b>", u"\u00C4nderung  <b>", 1},  // Windows-1252, spaces and markup kept
};

TEST(QtDialogHost, StaticTextsTreatTheAmpersandAsWindowsDoes) {
    QtDialogHost host;
    auto* label = qobject_cast<QLabel*>(host.Control(ids::kFirmwareLabel));
    ASSERT_NE(label, nullptr);
    const bool styleUnderlines =
        label->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, label) != 0;
    for (const PrefixRow& row : kPrefixRows) {
        SCOPED_TRACE(row.text);
        host.SetControlText(ids::kFirmwareLabel, row.text);
        const LabelLook look = LookOf(*label);
        EXPECT_EQ(look.shown, QString::fromUtf16(row.shown));
        EXPECT_EQ(look.underlined, styleUnderlines ? row.underlined : -1);
    }
}

TEST(QtDialogHost, TextMarkedForNoMnemonicsShowsTheAmpersand) {
    const templates::Control controls[] = {
        {-1, templates::Kind::StaticNoPrefix, "Tom & &Jerry", 0, 0, 100, 8},
        {-1, templates::Kind::Static, "Tom & &Jerry", 0, 10, 100, 8},
    };
    const templates::Dialog dialog = {1, "t", 120, 30, "MS Shell Dlg", 8, false, false,
                                      controls, 2};
    QWidget parent;
    const std::vector<QWidget*> widgets =
        qt_host::BuildTemplateControls(parent, dialog, qt_host::BaseUnits{6, 13}, QIcon());
    ASSERT_EQ(widgets.size(), 2u);
    EXPECT_EQ(LookOf(*qobject_cast<QLabel*>(widgets[0])).shown, QString::fromLatin1("Tom & &Jerry"));
    EXPECT_EQ(LookOf(*qobject_cast<QLabel*>(widgets[1])).shown, QString::fromLatin1("Tom  Jerry"));
}

TEST(QtDialogHost, ButtonMnemonicPressesTheButton) {
    OpenWindow w(4);
    ModalWatcher watcher(w.host);
    QDialog& window = *w.host.Window();
    QApplication::setActiveWindow(&window);
    w.host.SetControlText(ids::kStartUpdate, "&Begin");
    w.host.SetControlText(ids::kUsbGroup, "USB && more");
    EXPECT_EQ(qobject_cast<QGroupBox*>(w.host.Control(ids::kUsbGroup))->title(),
              QString::fromLatin1("USB && more"));  // Qt draws "&&" as one '&' itself
    QTest::keyClick(&window, Qt::Key_B, Qt::AltModifier);
    ASSERT_TRUE(SpinUntil([&] { return !watcher.messages.empty(); }));
    EXPECT_EQ(watcher.messages.front(), QString::fromLatin1("USB disconnect!\n\nCheck USB!"));
}

TEST(QtDialogHost, IconResourceIsAThirtyTwoPixelPictureWithTransparency) {
    QtDialogHost host;
    const intptr_t icon = host.LoadIcon(ids::kIconApp);
    ASSERT_NE(icon, 0);
    EXPECT_EQ(host.LoadIcon(129), 0);
    const QImage image =
        reinterpret_cast<const QIcon*>(icon)->pixmap(32, 32).toImage().convertToFormat(
            QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(16, 24)), 255);
}

TEST(QtDialogHost, ClientAndWindowRectanglesDescribeTheFixedSizeWindow) {
    QtDialogHost host;
    const HostRect client = host.ClientRect();
    EXPECT_EQ(client.x, 0);
    EXPECT_EQ(client.y, 0);
    EXPECT_EQ(client.width, qt_host::HorizontalPixels(host.Units(), templates::kMainDialog.width));
    EXPECT_EQ(client.height, qt_host::VerticalPixels(host.Units(), templates::kMainDialog.height));
    const HostRect outer = host.WindowRect();
    EXPECT_GE(outer.width, client.width);
    EXPECT_GE(outer.height, client.height);

    host.Window()->move(40, 30);
    host.ResizeWindow(outer.width, outer.height - 20);
    EXPECT_EQ(host.WindowRect().height, outer.height - 20);
    EXPECT_EQ(host.WindowRect().width, outer.width);
    EXPECT_EQ(host.Window()->pos(), QPoint(40, 30));
    EXPECT_EQ(host.Window()->minimumSize(), host.Window()->maximumSize());
}

TEST(QtDialogHost, WindowGrowsToAControlThatWouldBeCutOff) {
    OpenWindow w(5);
    QDialog& window = *w.host.Window();
    const QSize before = window.size();
    HostRect templateRect{0, 0, templates::kMainDialog.width, templates::kMainDialog.height};
    ASSERT_TRUE(w.host.DialogUnitsToPixels(templateRect));
    EXPECT_EQ(QSize(templateRect.width, templateRect.height), before);

    // Everything fits as the template has it: nothing changes.
    w.dlg->GrowToFitControls();
    EXPECT_EQ(window.size(), before);

    // A bar that ends 30 pixels below the client area and 20 to the right of it.
    const HostRect outside{40, before.height() - 10, before.width() - 20, 40};
    w.host.MoveControl(ids::kVoiceBar, outside);
    HostRect place;
    bool shown = false;
    ASSERT_TRUE(w.host.ControlPlace(ids::kVoiceBar, place, shown));
    EXPECT_EQ(place, outside);
    EXPECT_TRUE(shown);
    w.dlg->GrowToFitControls();
    const layout::Margins margins = layout::TemplateMargins([&](const HostRect& du) {
        HostRect px = du;
        w.host.DialogUnitsToPixels(px);
        return px;
    });
    EXPECT_GT(margins.bottom, 0);
    EXPECT_EQ(window.size(), QSize(before.width() + 20 + margins.right,
                                   before.height() + 30 + margins.bottom));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // A hidden control does not count.
    w.host.MoveControl(ids::kDatabaseBar, {0, window.height() + 100, 10, 10});
    w.host.ShowControl(ids::kDatabaseBar, false);
    ASSERT_TRUE(w.host.ControlPlace(ids::kDatabaseBar, place, shown));
    EXPECT_FALSE(shown);
    const QSize grown = window.size();
    w.dlg->GrowToFitControls();
    EXPECT_EQ(window.size(), grown);
}

// --- transfer notices from a worker ---

TEST(QtDialogHost, TransferNoticeIsHandledOnTheWindowsThreadBeforeTheSenderGoesOn) {
    // Declared before the window, so that they outlive a worker still running at its close.
    std::atomic<bool> done{false};
    std::atomic<int> valueAfterSend{-1};
    OpenWindow w(4);
    w.dlg->m_step = 1;  // the firmware image is being sent
    auto* bar = qobject_cast<QProgressBar*>(w.host.Control(ids::kFirmwareBar));
    ASSERT_TRUE(w.host.StartWorker([&] {
        w.host.SendTransferNotice(ids::kNoticeProgress, 42);
        // Handled before the send returned: the window's thread wrote the bar meanwhile, and
        // now only waits for `done`, so reading its value here does not race.
        valueAfterSend = bar->value();
        done = true;
    }));
    ASSERT_TRUE(SpinUntil([&] { return done.load(); }));
    EXPECT_EQ(valueAfterSend.load(), 42);
    w.host.JoinWorkers();
}

TEST(QtDialogHost, NoticesAfterTheWindowClosedAreDroppedAndJoiningDoesNotHang) {
    std::atomic<bool> sending{false};
    OpenWindow w(4);
    w.dlg->m_step = 1;
    auto* bar = qobject_cast<QProgressBar*>(w.host.Control(ids::kFirmwareBar));
    ASSERT_TRUE(w.host.StartWorker([&] {
        sending = true;
        // The window's thread does not run its loop: this waits until the window closes.
        w.host.SendTransferNotice(ids::kNoticeProgress, 42);
        w.host.SendTransferNotice(ids::kNoticeFinish, 0);
    }));
    while (!sending) std::this_thread::yield();
    w.host.Window()->reject();
    w.host.JoinWorkers();
    QApplication::processEvents();  // a notice queued before the close is not delivered either
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(w.host.Closed());
}

// The Qt host with its pause watched: atPause runs when the pause begins, and the pause itself
// then takes no time.
class PauseWatchingHost : public QtDialogHost {
public:
    std::function<void()> atPause;
    void Pause(unsigned) override {
        if (atPause) atPause();
        QtDialogHost::Pause(0);
    }
};

// The firmware image of a mode-4 update has been sent: its worker's finish notice reaches the
// window, which handles it (the pause and the next image's start with it) before the send
// returns.
testing::AssertionResult FinishTheFirmwareImage(QtDialogHost& host, COrvaneUpdateDlg& dlg) {
    dlg.m_step = 1;
    dlg.m_busy = 1;
    std::atomic<bool> sent{false};
    if (!host.StartWorker([&] {
            host.SendTransferNotice(ids::kNoticeFinish, ids::kFinishComplete);
            sent = true;
        })) {
        return testing::AssertionFailure() << "no worker";
    }
    const bool handled = SpinUntil([&] { return sent.load(); });
    host.JoinWorkers();
    return handled ? testing::AssertionSuccess()
                   : testing::AssertionFailure() << "the finish notice was not handled";
}

// The texts a label showed each time it was painted.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel* label) : m_label(label) { label->installEventFilter(this); }
    std::vector<QString> texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_label && event->type() == QEvent::Paint) texts.push_back(m_label->text());
        return false;
    }

private:
    QLabel* m_label;
};

// The finish notice of the firmware image: the window cannot paint during the pause, so the
// completion text is painted before it begins; and Escape, pressed while the window takes no
// input, ends the update when the pause ends, before the database image is begun.
TEST(QtDialogHost, TheCompletionTextIsPaintedBeforeThePauseAndEscapeThenEndsTheUpdate) {
    ScratchFolder folder;
    PauseWatchingHost host;
    auto dlg = std::make_unique<COrvaneUpdateDlg>(host, WriteModePackage(folder, 4));
    host.Open(*dlg);
    QApplication::processEvents();
    ModalWatcher modals(host);
    auto* label = qobject_cast<QLabel*>(host.Control(ids::kFirmwareLabel));
    ASSERT_NE(label, nullptr);
    PaintedTexts painted(label);
    std::vector<QString> paintedAtPause;
    int pauses = 0;
    host.atPause = [&] {
        ++pauses;
        paintedAtPause = painted.texts;
        QCoreApplication::postEvent(host.Window(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape,
                                                                 Qt::NoModifier));
    };
    ASSERT_TRUE(FinishTheFirmwareImage(host, *dlg));

    ASSERT_EQ(pauses, 1);
    const QString done = label->text();
    EXPECT_NE(std::find(paintedAtPause.begin(), paintedAtPause.end(), done), paintedAtPause.end())
        << "the label was not painted with " << done.toStdString() << " before the pause";
    EXPECT_TRUE(host.Closed()) << "Escape was not taken at the end of the pause";
    EXPECT_EQ(dlg->m_step, 1) << "the database image was begun";
    EXPECT_TRUE(modals.messages.empty()) << modals.messages.front().toStdString();
    dlg.reset();
}

// A presence tick that falls due during the pause between two images is dropped: the next image
// begins with what the window knew before the pause (here the database image, step 2, refused
// because no probe ever found the device), not after a probe that would reset the update to its
// first image. The timer goes on afterwards.
class TickDuringThePauseHost : public PauseWatchingHost {
public:
    COrvaneUpdateDlg* dlg = nullptr;
    struct Shown {
        std::string text;
        int step;
        QString usbStatus;
    };
    std::vector<Shown> messages;
    void MessageBox(const std::string& text, const std::string&, MessageIcon) override {
        auto* status = qobject_cast<QLabel*>(Control(ids::kUsbStatus));
        messages.push_back({text, dlg->m_step, status ? status->text() : QString()});
    }
};

TEST(QtDialogHost, APresenceTickDueDuringThePauseIsDroppedAndTheNextImageBegins) {
    ScratchFolder folder;
    TickDuringThePauseHost host;
    auto dlg = std::make_unique<COrvaneUpdateDlg>(host, WriteModePackage(folder, 4));
    host.dlg = dlg.get();
    host.Open(*dlg);
    QApplication::processEvents();
    const QString before = QStringLiteral("before the pause");
    host.SetControlText(ids::kUsbStatus, before.toStdString());
    // The pause keeps the window's thread for longer than the timer's period, so a tick is due
    // when it ends. (The package carries no library: a probe would find none.)
    host.atPause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };
    ASSERT_TRUE(FinishTheFirmwareImage(host, *dlg));

    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "USB disconnect!\n\nCheck USB!");
    EXPECT_EQ(host.messages[0].step, 2) << "a probe reset the update before the next image";
    EXPECT_EQ(host.messages[0].usbStatus, before) << "a probe ran before the next image";
    // The next tick still comes, and the probe then brings the window back to Idle.
    auto* status = qobject_cast<QLabel*>(host.Control(ids::kUsbStatus));
    ASSERT_TRUE(SpinUntil([&] { return status->text() != before; }));
    EXPECT_EQ(dlg->m_step, 0);
    EXPECT_EQ(dlg->m_busy, 0);
    dlg.reset();
}

// A worker sends the progress of a run of chunks, at the pace of a device, to a window whose
// thread either waits in its event loop or is busy between two passes through it. Every notice
// is handled before its send returns, in order, whichever way it reached the window's thread
// (while it waited for the next notice, through its loop, or with the sender asleep).
struct NoticePaceRow {
    const char* name;
    std::chrono::microseconds workerGap;  // between two sends; slept when 1 ms or more
    std::chrono::microseconds windowBusy;  // the window's thread works this long per loop pass
};

const NoticePaceRow kNoticePaceRows[] = {
    {"BackToBack", std::chrono::microseconds(0), std::chrono::microseconds(0)},
    {"FastDevice", std::chrono::microseconds(50), std::chrono::microseconds(0)},
    {"SlowDevice", std::chrono::microseconds(2000), std::chrono::microseconds(0)},
    {"BusyWindow", std::chrono::microseconds(0), std::chrono::microseconds(1000)},
};

class NoticePaceTest : public testing::TestWithParam<NoticePaceRow> {};

void Pace(std::chrono::microseconds span) {
    if (span >= std::chrono::milliseconds(1)) {
        std::this_thread::sleep_for(span);
        return;
    }
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
    }
}

TEST_P(NoticePaceTest, EveryNoticeIsHandledInOrderBeforeItsSendReturns) {
    constexpr int kNotices = 100;
    const NoticePaceRow row = GetParam();
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> firstMismatch{-1};
    OpenWindow w(4);
    w.host.SetTimer(ids::kTimerPresence, 0x7FFFFFFF);  // no probe resets the step meanwhile
    w.dlg->m_step = 1;
    auto* bar = qobject_cast<QProgressBar*>(w.host.Control(ids::kFirmwareBar));
    std::vector<int> shown;  // window's thread
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { shown.push_back(v); });
    ASSERT_TRUE(w.host.StartWorker([&] {
        for (int i = 1; i <= kNotices; ++i) {
            Pace(row.workerGap);
            w.host.SendTransferNotice(ids::kNoticeProgress, i);
            // The window's thread wrote the bar before this send returned and writes it again
            // only for the next notice.
            if (bar->value() != i && mismatches++ == 0) firstMismatch = i;
        }
        done = true;
    }));
    QElapsedTimer guard;
    guard.start();
    while (!done && guard.elapsed() < kHangGuardMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        Pace(row.windowBusy);
    }
    ASSERT_TRUE(done.load());
    w.host.JoinWorkers();
    EXPECT_EQ(mismatches.load(), 0) << "first at notice " << firstMismatch.load();
    std::vector<int> expected(kNotices);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(Paces, NoticePaceTest, testing::ValuesIn(kNoticePaceRows),
                         [](const testing::TestParamInfo<NoticePaceRow>& param) {
                             return std::string(param.param.name);
                         });

// The window closes while a worker sends notices back to back: nothing is handled once it has
// closed, and every send returns, so the worker ends.
struct CloseDuringNoticesRow {
    const char* name;
    bool fromHandler;  // closed within the handling of a notice, else from a timer of the loop
};

const CloseDuringNoticesRow kCloseDuringNoticesRows[] = {
    {"FromANoticesHandling", true},
    {"FromTheEventLoop", false},
};

class CloseDuringNoticesTest : public testing::TestWithParam<CloseDuringNoticesRow> {};

TEST_P(CloseDuringNoticesTest, NothingIsHandledAfterTheCloseAndTheWorkerEnds) {
    constexpr int kNotices = 20000;
    std::atomic<int> sent{0};
    OpenWindow w(4);
    w.host.SetTimer(ids::kTimerPresence, 0x7FFFFFFF);
    w.dlg->m_step = 1;
    auto* bar = qobject_cast<QProgressBar*>(w.host.Control(ids::kFirmwareBar));
    int handledAfterClose = 0;  // window's thread
    int handled = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int) {
        ++handled;
        if (w.host.Closed()) ++handledAfterClose;
        if (GetParam().fromHandler && handled == 50) w.host.Window()->reject();
    });
    if (!GetParam().fromHandler) {
        QTimer::singleShot(20, w.host.Window(), [&] { w.host.Window()->reject(); });
    }
    ASSERT_TRUE(w.host.StartWorker([&] {
        for (int i = 0; i < kNotices; ++i) {
            w.host.SendTransferNotice(ids::kNoticeProgress, 1 + i % 100);  // always a change
            ++sent;
        }
    }));
    ASSERT_TRUE(SpinUntil([&] { return w.host.Closed(); }));
    w.host.JoinWorkers();
    QApplication::processEvents();
    EXPECT_EQ(sent.load(), kNotices);
    EXPECT_GT(handled, 0);
    EXPECT_EQ(handledAfterClose, 0);
    if (GetParam().fromHandler) {
        EXPECT_EQ(handled, 50);
    } else {
        EXPECT_LT(handled, kNotices) << "the window closed only after the last notice";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringNoticesTest, testing::ValuesIn(kCloseDuringNoticesRows),
                         [](const testing::TestParamInfo<CloseDuringNoticesRow>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
