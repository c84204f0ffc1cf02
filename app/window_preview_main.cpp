// orvane-window-preview: the Linux window of an update package, drawn without a display, as a
// PNG on standard output (`orvane-pack preview` runs it). It is the updater's own window: the
// Qt host on Qt's offscreen platform and the window object's initialisation with the package's
// start-up (unpacked into a private temp folder, removed again at the end), the layout of the
// package's update mode, the language texts and the logo; then the state asked for.
//   orvane-window-preview PACKAGE DPI STATE CODING
// DPI: 96, 120 or 144. STATE: ready (the detector connected), transfer (the first image half
// sent, Start Update disabled) or done (every image's completion text). CODING: "windows" reads
// every text as the Windows window does (Windows-1252, so UTF-8 shows garbled as it would
// there), "linux" as the Linux window (UTF-8 where it is valid).
// Exits 0 with the picture on stdout; 1 with one line on stderr.
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "package/roles.h"
#include "platform/cleanup.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"
#include "window/qt/display_text.h"
#include "window/qt/qt_dialog_host.h"

namespace {

constexpr int kExitFailed = 1;

// Qt's notes about the session it runs in (no XDG_RUNTIME_DIR, say) say nothing about the
// package; only its errors are passed on.
void QuietNotes(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "orvane-window-preview: %s\n", text.toLocal8Bit().constData());
    }
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "orvane-window-preview: %s\n", why.c_str());
    return kExitFailed;
}

// Each image of a mode, in the order it is sent: its bar, its label and its completion text.
struct Image {
    int32_t mode;
    int bar, label, doneSlot;
};
constexpr Image kImages[] = {
    {package::kModeVoice, ids::kVoiceBar, ids::kVoiceLabel, language::kVoiceDone},
    {package::kModeFwDb, ids::kFirmwareBar, ids::kFirmwareLabel, language::kFirmwareDone},
    {package::kModeFwDb, ids::kDatabaseBar, ids::kDatabaseLabel, language::kDatabaseDone},
    {package::kModeAll, ids::kFirmwareBar, ids::kFirmwareLabel, language::kFirmwareDone},
    {package::kModeAll, ids::kDatabaseBar, ids::kDatabaseLabel, language::kDatabaseDone},
    {package::kModeAll, ids::kVoiceBar, ids::kVoiceLabel, language::kVoiceDone},
};

enum class State { Ready, Transfer, Done };

// What the window shows in the state, written as the presence monitor and the sequencer write
// it: the detector is connected in each.
void ShowState(IDialogHost& host, int32_t mode, State state) {
    host.SetControlText(ids::kUsbStatus, language::Text(language::kUsbConnected));
    host.EnableControl(ids::kStartUpdate, state != State::Transfer);
    bool first = true;
    for (const Image& image : kImages) {
        if (image.mode != mode) continue;
        if (state == State::Transfer && first) host.SetProgressPos(image.bar, 50);
        if (state == State::Done) {
            host.SetProgressPos(image.bar, 100);
            host.SetControlText(image.label, language::Text(image.doneSlot));
        }
        first = false;
    }
}

// Qt's offscreen platform with one screen of the DPI, from a configuration file of our own,
// removed when the preview ends.
class OffscreenScreen {
public:
    explicit OffscreenScreen(int dpi) {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                 "/orvane-window-preview-XXXXXX";
        const int fd = mkstemp(m_path.data());
        if (fd < 0) {
            m_path.clear();
            return;
        }
        const std::string config =
            "{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": false,"
            " \"screens\": [{\"name\": \"preview\", \"x\": 0, \"y\": 0, \"width\": 2048,"
            " \"height\": 1536, \"logicalDpi\": " +
            std::to_string(dpi) + ", \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
        const bool written =
            ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
        ::close(fd);
        if (!written) {
            ::unlink(m_path.c_str());
            m_path.clear();
        }
    }
    ~OffscreenScreen() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    OffscreenScreen(const OffscreenScreen&) = delete;
    OffscreenScreen& operator=(const OffscreenScreen&) = delete;

    bool Made() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Fail("usage: orvane-window-preview PACKAGE DPI STATE CODING");
    const std::string package = argv[1], dpiText = argv[2], stateText = argv[3],
                      coding = argv[4];
    const int dpi = dpiText == "96" ? 96 : dpiText == "120" ? 120 : dpiText == "144" ? 144 : 0;
    if (dpi == 0) return Fail("the DPI is 96, 120 or 144");
    State state;
    if (stateText == "ready") {
        state = State::Ready;
    } else if (stateText == "transfer") {
        state = State::Transfer;
    } else if (stateText == "done") {
        state = State::Done;
    } else {
        return Fail("the state is ready, transfer or done");
    }
    if (coding != "windows" && coding != "linux") return Fail("the coding is windows or linux");
    qt_host::SetTextReading(coding == "windows" ? qt_host::TextReading::CodePageOnly
                                                : qt_host::TextReading::Utf8OrCodePage);

    const OffscreenScreen screen(dpi);
    if (!screen.Made()) return Fail("cannot write the offscreen platform's settings");
    const std::string platformSpec = "offscreen:configfile=" + screen.Path();
    setenv("QT_QPA_PLATFORM", platformSpec.c_str(), 1);
    // The window grows with the DPI as the Windows window does, not by Qt's scaling of it.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    // What is unpacked goes also when the preview ends by exit or a fatal signal.
    platform::InstallExitCleanup();

    qInstallMessageHandler(QuietNotes);
    QApplication application(argc, argv);
    QByteArray png;
    {
        qt_host::QtDialogHost host;
        auto dlg = std::make_unique<COrvaneUpdateDlg>(host, package);
        host.Open(*dlg);
        ShowState(host, dlg->m_updateMode, state);
        const QImage picture = host.Window()->grab().toImage();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) return Fail("cannot draw the picture");
        // Destroying the window object deletes what was unpacked.
        dlg.reset();
    }
    if (std::fwrite(png.constData(), 1, static_cast<size_t>(png.size()), stdout) !=
            static_cast<size_t>(png.size()) ||
        std::fflush(stdout) != 0) {
        return Fail("cannot write the picture to standard output");
    }
    return 0;
}
