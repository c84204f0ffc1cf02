// Whole updates through the real Qt window (offscreen) against the emulated detector running as
// a child process: the package is unpacked, the probe finds the device through the emulator's
// USB access library, Start Update sends the images, and what the emulator received is checked
// byte for byte against the image files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <zlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "package/package_writer.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/device_emulator.h"
#include "tests/support/json_lines.h"
#include "tests/support/qt_runtime_folder.h"
#include "tools/samples/sample_files.h"
#include "window/console/console_dialog_host.h"
#include "window/controls.h"
#include "window/language_table.h"
#include "window/orvane_update_dlg.h"
#include "window/qt/qt_dialog_host.h"

// Readable failure messages for window texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;

// A guard against a hang, not a measure of speed: every wait ends long before it when the
// updater works.
constexpr int kWaitLimitMs = 30'000;
// The guard on the end of a program asked to stop while its device never reads: far beyond the
// 2 s that stopping may take, far below forever.
constexpr int kProcessEndGuardMs = 5000;
// How long the slow detector takes over each write (the voice image is 98 writes of data).
constexpr int kSlowWriteMs = 20;

// Runs the event loop until done() holds or the guard runs out; returns done().
bool WaitUntil(const std::function<bool()>& done, int limitMs = kWaitLimitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop until the bar has not moved for settleMs (the worker has stopped sending
// progress: it blocks in a write), or the guard runs out; returns whether it settled.
bool WaitUntilBarSettles(QProgressBar* bar, int settleMs = 500) {
    int last = bar->value();
    auto since = std::chrono::steady_clock::now();
    return WaitUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (bar->value() != last) {
            last = bar->value();
            since = now;
        }
        return now - since >= std::chrono::milliseconds(settleMs);
    });
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvane-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// A package made of the samples for a mode, with the emulator's USB access library.
struct SamplePackage {
    std::string path;
    std::vector<std::string> images;      // the image files' bytes, in sending order
    std::vector<std::string> entryNames;  // every entry, in package order
};

// stub: the bytes before the package; the real updater's executable makes a package that runs.
// sizes: the image files' sizes in sending order, where they differ from the samples'; library:
// the USB access library to carry, the emulator's by default; languageFile: the language file,
// the sample one when empty.
SamplePackage BuildPackage(const ScratchFolder& folder, int mode,
                           const std::string& stub = "stub of the updater's executable\n",
                           const std::vector<size_t>& sizes = {},
                           const std::string& library = e2e::EmulatorLibraryPath(),
                           const std::string& languageFile = "") {
    SamplePackage built;
    std::vector<package::NamedContent> entries;
    entries.emplace_back(std::to_string(mode), "");
    for (const samples::ImageSpec& spec : samples::ImagesOfMode(mode)) {
        const size_t i = built.images.size();
        built.images.push_back(
            samples::MakeImage(spec.kind, i < sizes.size() ? sizes[i] : spec.size));
        entries.emplace_back(std::string(spec.name), built.images.back());
    }
    entries.emplace_back(std::string(package::kLibraryName), e2e::ReadFileBytes(library));
    entries.emplace_back(std::string(samples::kCodecName), samples::MakeCodecLibrary());
    entries.emplace_back(std::string(package::kLanguageName),
                         languageFile.empty() ? samples::MakeLanguageFile() : languageFile);
    entries.emplace_back(std::string(samples::kLogoName), samples::MakeLogo());
    entries.emplace_back(std::string(samples::kDefaultLabel), "");
    for (const auto& [name, content] : entries) built.entryNames.push_back(name);
    built.path = folder / "OrvaneUpdate-e2e";
    // Any bytes stand for the executable: the window is given the package's path directly.
    if (!package::WritePackageFile(built.path, stub, entries)) {
        built.path.clear();
    }
    std::error_code ignored;
    fs::permissions(built.path, fs::perms::owner_exec, fs::perm_options::add, ignored);
    return built;
}

// What the device must receive of an image file: its first 20 bytes, then its data part.
std::string SentPart(const std::string& image) {
    return image.substr(0, samples::kImageCommandBytes) + image.substr(samples::kImageHeaderBytes);
}

// Every image of the package arrived, whole and byte for byte, in sending order.
void ExpectReceivedWhole(const SamplePackage& package, const e2e::EmulatorReport& report) {
    ASSERT_EQ(report.images.size(), package.images.size()) << report.text;
    for (size_t i = 0; i < package.images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(report.images[i].complete) << report.text;
        EXPECT_TRUE(SentPart(package.images[i]) == e2e::ReadFileBytes(report.images[i].path))
            << "received image " << report.images[i].path << " differs from the image file";
    }
}

// Closes every message box that the window opens, and keeps its text. Message boxes are modal:
// they run their own event loop, in which this timer goes on firing.
class MessageBoxWatcher {
public:
    MessageBoxWatcher() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box == nullptr || !box->isVisible()) continue;
                texts_.push_back(box->text().toStdString());
                box->accept();
            }
        });
        timer_.start();
    }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    QTimer timer_;
    std::vector<std::string> texts_;
};

// The updater's window with its logic, as the application runs it, on the offscreen platform.
class UpdateWindow {
public:
    explicit UpdateWindow(const std::string& packagePath)
        : dlg_(std::make_unique<COrvaneUpdateDlg>(host_, packagePath)) {
        host_.Open(*dlg_);
    }
    ~UpdateWindow() { Destroy(); }

    COrvaneUpdateDlg& Dlg() { return *dlg_; }
    qt_host::QtDialogHost& Host() { return host_; }

    // What a control shows: a label's or button's text, a group box's title.
    QString Text(int id) const {
        QWidget* w = host_.Control(id);
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
        if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
        return {};
    }
    int BarValue(int id) const {
        auto* bar = qobject_cast<QProgressBar*>(host_.Control(id));
        return bar ? bar->value() : -1;
    }
    QProgressBar* Bar(int id) const { return qobject_cast<QProgressBar*>(host_.Control(id)); }
    bool StartEnabled() const {
        QWidget* start = host_.Control(ids::kStartUpdate);
        return start != nullptr && start->isEnabled();
    }
    // Presses Start Update as a user would.
    void PressStart() {
        if (auto* start = qobject_cast<QAbstractButton*>(host_.Control(ids::kStartUpdate))) {
            start->click();
        }
    }
    // Closes the window and destroys the window object (which deletes the unpacked files),
    // as the application does when its modal loop ends.
    void Destroy() {
        if (!dlg_) return;
        if (host_.Window()->isVisible()) host_.Window()->reject();
        dlg_.reset();
    }

private:
    qt_host::QtDialogHost host_;
    std::unique_ptr<COrvaneUpdateDlg> dlg_;
};

QString SlotText(int slot) {
    std::string_view text = samples::VoiceMainText(slot);
    if (text.empty()) text = language::BuiltInText(slot);
    // The sample texts are ASCII but for one Windows-1252 letter, which Latin-1 shares.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Where each image of a mode ends up in the window: its bar, its label and its completion text.
struct ImageView {
    int bar;
    int label;
    int doneSlot;
};

std::vector<ImageView> ViewsOfMode(int mode) {
    const ImageView firmware{ids::kFirmwareBar, ids::kFirmwareLabel, language::kFirmwareDone};
    const ImageView database{ids::kDatabaseBar, ids::kDatabaseLabel, language::kDatabaseDone};
    const ImageView voice{ids::kVoiceBar, ids::kVoiceLabel, language::kVoiceDone};
    switch (mode) {
        case 3:
            return {voice};
        case 4:
            return {firmware, database};
        default:
            return {firmware, database, voice};
    }
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        fs::create_directory(scratch_ / "received");
    }

    // Starts the emulator and points the USB access library at it.
    void StartEmulator(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(emulator_.Start(scratch_ / "device.sock", scratch_ / "received",
                                    scratch_ / "emulator.log", extra))
            << emulator_.Error();
    }

    bool WaitForStatus(UpdateWindow& window, int slot) {
        return WaitUntil([&] { return window.Text(ids::kUsbStatus) == SlotText(slot); });
    }

    // Waits until the update of `mode` has ended: every image's label shows its completion
    // text and Start Update is enabled again.
    bool WaitForUpdateEnd(UpdateWindow& window, int mode) {
        return WaitUntil([&] {
            if (window.Dlg().m_busy != 0 || !window.StartEnabled()) return false;
            for (const ImageView& view : ViewsOfMode(mode)) {
                if (window.Text(view.label) != SlotText(view.doneSlot)) return false;
            }
            return true;
        });
    }

    ScratchFolder scratch_;
    e2e::DeviceEmulator emulator_;
};

class ModeUpdate : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(ModeUpdate, SendsEveryImageOfTheModeAndTheDeviceReceivesThemWhole) {
    const int mode = GetParam();
    const SamplePackage package = BuildPackage(scratch_, mode);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    EXPECT_EQ(window.Dlg().m_updateMode, mode);
    EXPECT_EQ(window.Host().Window()->windowTitle(), SlotText(mode - 3));
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));

    window.PressStart();
    ASSERT_TRUE(WaitForUpdateEnd(window, mode))
        << "status: " << window.Text(ids::kUsbStatus).toStdString();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
    for (const ImageView& view : ViewsOfMode(mode)) EXPECT_EQ(window.BarValue(view.bar), 100);

    const std::string tempFolder = window.Dlg().m_tempFolder;
    window.Destroy();
    // The clean-up deleted every unpacked entry.
    for (const std::string& name : package.entryNames) {
        EXPECT_FALSE(fs::exists(tempFolder + name)) << name;
    }

    ExpectReceivedWhole(package, emulator_.Stop(package.images.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeUpdate, ::testing::Values(3, 4, 5),
                         [](const ::testing::TestParamInfo<int>& mode) {
                             return "Mode" + std::to_string(mode.param);
                         });

TEST_F(EndToEnd, UnplugDuringTheDataPartFailsAndAfterReplugTheUpdateStartsAgain) {
    const SamplePackage package = BuildPackage(scratch_, 4);
    ASSERT_FALSE(package.path.empty());
    // The device goes away in the middle of the firmware image's data part.
    StartEmulator({"--unplug-after", std::to_string(package.images[0].size() / 2)});

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();

    ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts().front(), "USB download failed!\n\nCheck USB!");
    // The firmware image did not complete; its label keeps its caption and the database image
    // was never begun.
    EXPECT_EQ(window.Text(ids::kFirmwareLabel), SlotText(language::kFirmwareLabel));
    EXPECT_EQ(window.BarValue(ids::kDatabaseBar), 0);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbNotConnected));
    EXPECT_TRUE(window.StartEnabled());
    EXPECT_EQ(window.Dlg().m_step, 0);

    ASSERT_TRUE(emulator_.Replug()) << emulator_.Error();
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();
    ASSERT_TRUE(WaitForUpdateEnd(window, 4));
    EXPECT_EQ(boxes.Texts().size(), 1u);
    window.Destroy();

    // First the broken firmware image, then the whole update from its first image.
    const e2e::EmulatorReport report = emulator_.Stop(3);
    ASSERT_EQ(report.images.size(), 3u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
    const std::string firstPart = e2e::ReadFileBytes(report.images[0].path);
    EXPECT_LT(firstPart.size(), SentPart(package.images[0]).size());
    EXPECT_EQ(firstPart, SentPart(package.images[0]).substr(0, firstPart.size()));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(report.images[i + 1].complete) << report.text;
        EXPECT_TRUE(SentPart(package.images[i]) == e2e::ReadFileBytes(report.images[i + 1].path));
    }
}

// How the window is ended during a transfer: 0 the close box; otherwise a termination signal
// to this process, which runs the window (with the handlers that the program installs at start).
class WindowEnd : public EndToEnd, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override { platform::ClearStopRequest(); }
};

TEST_P(WindowEnd, DuringATransferEndsCleanlyAndClosesThePipe) {
    const int signal = GetParam();
    if (signal != 0) {
        ASSERT_TRUE(platform::InstallStopHandlers());
        platform::ClearStopRequest();
    }
    const SamplePackage package = BuildPackage(scratch_, 3);
    ASSERT_FALSE(package.path.empty());
    // A slow detector: its small send buffer keeps the worker a few writes ahead of what it
    // has taken, so the transfer is still running when the window closes.
    StartEmulator({"--slow", std::to_string(kSlowWriteMs)});

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    // The window is ended while the voice image is being sent: from inside the handling of a
    // progress notice, when the worker has written part of the data.
    QProgressBar* bar = window.Bar(ids::kVoiceBar);
    ASSERT_NE(bar, nullptr);
    bool ended = false;
    QObject::connect(bar, &QProgressBar::valueChanged, window.Host().Window(), [&](int value) {
        if (value < 10 || ended) return;
        ended = true;
        if (signal == 0) {
            window.Host().Window()->reject();
        } else {
            std::raise(signal);
        }
    });
    window.PressStart();
    ASSERT_TRUE(WaitUntil([&] { return window.Host().Closed(); }));
    const std::string tempFolder = window.Dlg().m_tempFolder;
    window.Destroy();  // must return: the worker is stopped and joined
    EXPECT_TRUE(boxes.Texts().empty());
    for (const std::string& name : package.entryNames) {
        EXPECT_FALSE(fs::exists(tempFolder + name)) << name;
    }
    EXPECT_FALSE(fs::exists(tempFolder)) << "the private temp folder is gone";

    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
    EXPECT_TRUE(report.images[0].pipeClosed) << report.text;
    const std::string received = e2e::ReadFileBytes(report.images[0].path);
    EXPECT_LT(received.size(), SentPart(package.images[0]).size());
    EXPECT_EQ(received, SentPart(package.images[0]).substr(0, received.size()));
}

std::string SignalName(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case 0:
            return "CloseBox";
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
    }
    if (info.param >= SIGRTMIN && info.param <= SIGRTMAX) {
        return "SIGRTMIN" + std::to_string(info.param - SIGRTMIN);
    }
    if (const char* abbreviation = ::sigabbrev_np(info.param)) {
        return "SIG" + std::string(abbreviation);
    }
    return "signal" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Ends, WindowEnd, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP),
                         SignalName);

// A termination signal while a message box is open closes the box and then the window: the box
// runs a loop of its own, which must not keep the window open.
TEST_F(EndToEnd, SignalDuringAMessageBoxClosesTheBoxAndTheWindow) {
    ASSERT_TRUE(platform::InstallStopHandlers());
    platform::ClearStopRequest();
    const SamplePackage package = BuildPackage(scratch_, 4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--unplugged"});

    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbNotConnected));
    bool boxSeen = false;
    QTimer::singleShot(300, window.Host().Window(), [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) boxSeen = true;
        }
        std::raise(SIGTERM);
    });
    // A hang guard: a box still open long after the signal is closed here, and counted.
    bool boxStuck = false;
    QTimer::singleShot(5000, window.Host().Window(), [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                boxStuck = true;
                box->accept();
            }
        }
    });
    window.PressStart();  // "USB disconnect!": returns when the box has closed
    EXPECT_TRUE(boxSeen);
    EXPECT_FALSE(boxStuck) << "the signal left the message box open";
    ASSERT_TRUE(WaitUntil([&] { return window.Host().Closed(); }));
    const std::string tempFolder = window.Dlg().m_tempFolder;
    window.Destroy();
    EXPECT_FALSE(fs::exists(tempFolder));
    platform::ClearStopRequest();
    EXPECT_TRUE(emulator_.Stop(0).images.empty());
}

// ---- a stop during the pause between two images, and a device that stops reading ----

// How the window is ended during the pause: a termination signal, or Escape from the owner
// (the window takes no input during the pause; the key waits until it ends).
enum class PauseEnd { Signal, Escape };

class EndDuringThePause : public EndToEnd, public ::testing::WithParamInterface<PauseEnd> {
protected:
    void TearDown() override { platform::ClearStopRequest(); }
};

// The device must not be sent a part of the next image: after a stop nothing more is begun.
// A signal ends the pause at once; Escape takes effect when the pause ends.
TEST_P(EndDuringThePause, BeginsNoFurtherImageAndTheWindowCloses) {
    ASSERT_TRUE(platform::InstallStopHandlers());
    platform::ClearStopRequest();
    const SamplePackage package = BuildPackage(scratch_, 4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    // 1 s into the pause that follows the firmware image, from a thread of its own: the
    // window's thread is in the pause.
    std::thread ender;
    std::atomic<int64_t> endedAt{0};
    QProgressBar* bar = window.Bar(ids::kFirmwareBar);
    ASSERT_NE(bar, nullptr);
    QDialog* dialog = window.Host().Window();
    QObject::connect(bar, &QProgressBar::valueChanged, dialog, [&](int value) {
        if (value < 100 || ender.joinable()) return;
        // The key is made here, on the window's thread: an event made on another thread would
        // make Qt's keyboard device there, which that thread cannot own.
        QKeyEvent* escape = GetParam() == PauseEnd::Escape
                                ? new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier)
                                : nullptr;
        ender = std::thread([&, dialog, escape] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            endedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            if (escape == nullptr) {
                ::kill(::getpid(), SIGTERM);
            } else {
                QCoreApplication::postEvent(dialog, escape);  // takes it
            }
        });
    });
    window.PressStart();
    ASSERT_TRUE(WaitUntil([&] { return window.Host().Closed(); }));
    const auto closed = std::chrono::steady_clock::now();
    if (ender.joinable()) ender.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        closed - std::chrono::steady_clock::time_point(
                     std::chrono::steady_clock::duration(endedAt.load())));
    std::printf("the window closed %lld ms after the %s\n", static_cast<long long>(took.count()),
                GetParam() == PauseEnd::Signal ? "signal" : "Escape");
    EXPECT_EQ(window.Text(ids::kFirmwareLabel), SlotText(language::kFirmwareDone));
    EXPECT_EQ(window.BarValue(ids::kDatabaseBar), 0);
    window.Destroy();
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();

    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << "the database image was begun\n" << report.text;
    EXPECT_TRUE(report.images[0].complete) << report.text;
    std::printf("the device received %zu bytes\n",
                e2e::ReadFileBytes(report.images[0].path).size());
}

INSTANTIATE_TEST_SUITE_P(Ends, EndDuringThePause,
                         ::testing::Values(PauseEnd::Signal, PauseEnd::Escape),
                         [](const ::testing::TestParamInfo<PauseEnd>& end) {
                             return end.param == PauseEnd::Signal ? "SIGTERM" : "Escape";
                         });

// A device that stops reading in the middle of an image: once no byte has moved for the stall
// limit, the transfer has failed and the window says so.
TEST_F(EndToEnd, ADeviceThatStopsReadingFailsTheUpdateAfterTheStallLimit) {
    const SamplePackage package = BuildPackage(scratch_, 3);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--stall-after", "100000"});

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    window.Dlg().m_stallLimitMs = 1000;
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts().empty(); }))
        << "no failure; the bar stands at " << window.BarValue(ids::kVoiceBar);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"USB download failed!\n\nCheck USB!"});
    EXPECT_LT(window.BarValue(ids::kVoiceBar), 100);
    EXPECT_EQ(window.Dlg().m_busy, 0);
    EXPECT_TRUE(window.StartEnabled());
    EXPECT_FALSE(window.Host().Closed());
    window.Destroy();

    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
    EXPECT_TRUE(report.images[0].pipeClosed) << report.text;
}

// ---- the update executable as a process: --console, and signals to the window ----

// The real update executable: the built program with a sample package behind it, run with a
// private TMPDIR of the test's own so that what it leaves there can be seen.
class UpdaterProcess : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        fs::create_directory(scratch_ / "tmp");
    }

    SamplePackage BuildUpdater(int mode) {
        return BuildPackage(scratch_, mode, e2e::ReadFileBytes(ORVANE_E2E_UPDATER));
    }

    // Starts the updater with the arguments; its output goes to output.txt.
    void Start(const SamplePackage& package, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{package.path};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child takes this process's environment, with these for the time of the start.
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        std::vector<std::string> all = environment;
        all.push_back("TMPDIR=" + scratch_ / "tmp");
        // The history goes to the test's own state folder (a row may point it elsewhere).
        all.insert(all.begin(), "XDG_STATE_HOME=" + scratch_ / "state");
        for (const std::string& pair : all) {
            const std::string key = pair.substr(0, pair.find('='));
            const char* old = std::getenv(key.c_str());
            saved.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(key.c_str(), pair.substr(key.size() + 1).c_str(), 1);
        }
        const bool started = updater_.Start(argv, scratch_ / "output.txt");
        for (const auto& [key, old] : saved) {
            if (old) {
                ::setenv(key.c_str(), old->c_str(), 1);
            } else {
                ::unsetenv(key.c_str());
            }
        }
        ASSERT_TRUE(started) << updater_.Error();
    }

    std::string Output() const { return e2e::ReadFileBytes(scratch_ / "output.txt"); }
    std::string History() const {
        return e2e::ReadFileBytes(scratch_ / "state/OrvaneUpdate/history.log");
    }

    // Waits for the updater's end within the guard; its exit code, or -1 after the guard.
    int WaitForEnd() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
        while (!updater_.Ended()) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return updater_.Wait();
    }

    bool WaitForOutput(const std::string& text) {
        return WaitUntil([&] { return Output().find(text) != std::string::npos; });
    }

    // Nothing is left in TMPDIR: the private folder and every file in it are gone.
    void ExpectTmpClean() {
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "tmp")) {
            left += entry.path().string() + "\n";
        }
        EXPECT_EQ(left, "") << Output();
    }

    e2e::ChildProcess updater_;
};

// A language slot's text as the console prints it: in UTF-8, as the window shows it.
std::string SlotBytes(int slot) {
    return SlotText(slot).toStdString();
}

// The language slot of an image's label (what its progress lines are labelled with).
int LabelSlot(const ImageView& view) {
    switch (view.label) {
        case ids::kFirmwareLabel:
            return language::kFirmwareLabel;
        case ids::kDatabaseLabel:
            return language::kDatabaseLabel;
        default:
            return language::kVoiceLabel;
    }
}

// What the device is sent of each image: the header command and the data part.
size_t DeliveredBytes(const SamplePackage& package) {
    size_t bytes = 0;
    for (const std::string& image : package.images) {
        bytes += SentPart(image).size();
    }
    return bytes;
}

// True when every piece occurs in text, in this order; otherwise says which did not.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "no '" << piece << "' after offset " << at
                                                 << " in:\n" << text;
        }
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

class ConsoleUpdate : public UpdaterProcess, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleUpdate, SendsEveryImageAndExitsZero) {
    const int mode = GetParam();
    const SamplePackage package = BuildUpdater(mode);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();

    Start(package, {"--console"});
    EXPECT_EQ(WaitForEnd(), console_host::kExitCompleted) << Output();

    const std::string output = Output();
    size_t at = 0;
    for (const ImageView& view : ViewsOfMode(mode)) {
        // In order: the image's tenth lines, then its completion text.
        const std::string last = SlotBytes(LabelSlot(view)) + ": 100%\n";
        const std::string done = SlotBytes(view.doneSlot) + "\n";
        at = output.find(last + done, at);
        ASSERT_NE(at, std::string::npos) << output;
    }
    // Its last line sums the run up.
    const std::string bytes = std::to_string(DeliveredBytes(package));
    const std::string summary = "Summary: " + std::to_string(mode - 2) + " of " +
                                std::to_string(mode - 2) + " images completed, " + bytes +
                                " bytes sent, ";
    const size_t last = output.rfind("Summary: ");
    ASSERT_NE(last, std::string::npos) << output;
    EXPECT_EQ(output.substr(last, summary.size()), summary) << output;
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(output.find('\n', last), output.size() - 1) << "the summary is the last line";
    ExpectTmpClean();
    ExpectReceivedWhole(package, emulator_.Stop(package.images.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ConsoleUpdate, ::testing::Values(4, 5),
                         [](const ::testing::TestParamInfo<int>& mode) {
                             return "Mode" + std::to_string(mode.param);
                         });

TEST_F(UpdaterProcess, ConsoleUnplugMidImageFailsWithExitOneAndSendsNothingMore) {
    const SamplePackage package = BuildUpdater(4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--unplug-after", std::to_string(package.images[0].size() / 2)});

    Start(package, {"--console"});
    EXPECT_EQ(WaitForEnd(), console_host::kExitFailed) << Output();

    const std::string output = Output();
    EXPECT_NE(output.find("USB download failed!\n\nCheck USB!\n"), std::string::npos) << output;
    EXPECT_NE(output.find(SlotBytes(language::kUsbNotConnected) + "\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find(SlotBytes(language::kFirmwareDone)), std::string::npos) << output;
    ExpectTmpClean();
    // The firmware image broke off; the database image was never begun.
    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
}

TEST_F(UpdaterProcess, ConsoleWithoutADeviceWaitsTheGivenSecondsAndExitsThree) {
    const SamplePackage package = BuildUpdater(4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--unplugged"});

    const auto begun = std::chrono::steady_clock::now();
    Start(package, {"--console", "--wait", "2"});
    EXPECT_EQ(WaitForEnd(), console_host::kExitNoDevice) << Output();
    const auto took = std::chrono::steady_clock::now() - begun;

    EXPECT_GE(took, std::chrono::seconds(2)) << "it gave the device the seconds it was told";
    const std::string output = Output();
    EXPECT_NE(output.find("USB disconnect!\n\nCheck USB!\n"), std::string::npos) << output;
    ExpectTmpClean();
    EXPECT_TRUE(emulator_.Stop(0).images.empty());
}

// The real program with --console and a language file whose texts carry terminal control
// sequences (retitle, clear the screen, colours, a bell, and a Windows-1252 byte that the code
// page leaves undefined, which decodes to the C1 control U+0081): the terminal gets each as a
// visible escape, and the code page's letters as letters.
TEST_F(UpdaterProcess, ConsoleWritesTheControlCharactersOfThePackagesTextsAsEscapes) {
    const std::string language =
        "[VOICEMAIN]\r\n"
        "0=\x1b]0;Owned\x07Voice\r\n"
        "5=\x1b[2J\x1b[HUSB \x9b ok\r\n"
        "14=\x1b[1A\x1b[2KDone \x81\r\n";
    const SamplePackage package = BuildPackage(scratch_, 3, e2e::ReadFileBytes(ORVANE_E2E_UPDATER),
                                               {}, e2e::EmulatorLibraryPath(), language);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();

    Start(package, {"--console"});
    EXPECT_EQ(WaitForEnd(), console_host::kExitCompleted) << Output();
    const std::string output = Output();
    for (const char control : {'\x1b', '\x07'}) {
        EXPECT_EQ(output.find(control), std::string::npos) << static_cast<int>(control);
    }
    EXPECT_EQ(output.find("\xc2\x81"), std::string::npos) << output;
    // "\x9b" is a quotation mark in Windows-1252: U+203A in UTF-8.
    for (const std::string& line : {std::string("\\x1b]0;Owned\\x07Voice\n"),
                                    std::string("\\x1b[2J\\x1b[HUSB \xe2\x80\xba ok\n"),
                                    std::string("\\x1b[1A\\x1b[2KDone \\x81\n")}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    ExpectTmpClean();
    emulator_.Stop(1);
}

class ConsoleSignal : public UpdaterProcess, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleSignal, DuringATransferStopsItCleansUpAndExits130) {
    const SamplePackage package = BuildUpdater(3);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--slow", std::to_string(kSlowWriteMs)});

    Start(package, {"--console"});
    ASSERT_TRUE(WaitForOutput(SlotBytes(language::kVoiceLabel) + ": 10%")) << Output();
    ASSERT_TRUE(updater_.Signal(GetParam()));
    EXPECT_EQ(WaitForEnd(), console_host::kExitInterrupted) << Output();

    ExpectTmpClean();
    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
    EXPECT_TRUE(report.images[0].pipeClosed) << report.text;
}

// Every signal whose default action would end the process; a crash's are not among them.
INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
                                           SIGSTKFLT, SIGIO, SIGRTMIN, SIGRTMAX),
                         SignalName);

// ---- what a run leaves in the history, and its JSON events ----

// One run of the real program with --console --json --log: what happens to it, and what the
// history (and the --log copy) and the JSON events on stdout must say, each list in order.
struct HistoryRow {
    const char* name;
    int mode;
    std::vector<std::string> emulator;  // the emulated detector's fault options
    enum { kNone, kSignalAtTenPercent } act;
    std::vector<std::string> options;  // the updater's, beside --console --json --log
    bool stateFolderBlocked;  // a file stands where the history's folder would be
    int exitCode;
    std::vector<std::string> history;  // pieces of the lines, in order
    std::vector<std::string> json;
};

void PrintTo(const HistoryRow& row, std::ostream* out) {
    *out << row.name;
}

const std::string kImageCompleted = " bytes sent and delivered, CRC-32 ";

// What a script reads of a run's JSON, through a real parser: every line one object; a fixed
// word beside each English phrase; the result with the images' counts and the bytes, which
// agree with the images' own events.
void ExpectJsonForScripts(const std::string& output, int mode, int exitCode) {
    using testing_support::EventsNamed;
    const std::vector<testing_support::JsonObject> objects =
        testing_support::ParseJsonLines(output);
    ASSERT_FALSE(objects.empty()) << output;
    for (const testing_support::JsonObject& object : objects) {
        EXPECT_EQ(object.count("!error"), 0u) << object.begin()->second << "\n" << output;
    }
    const auto word = [](const testing_support::JsonObject& object, const std::string& key) {
        const auto it = object.find(key);
        if (it == object.end()) return std::string("(missing)");
        // A word: lower-case letters and hyphens, in quotes.
        const std::string& value = it->second;
        const bool isWord = value.size() > 2 && value.front() == '"' && value.back() == '"' &&
                            value.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", 1) ==
                                value.size() - 1;
        return isWord ? value.substr(1, value.size() - 2) : "(not a word: " + value + ")";
    };
    int completed = 0;
    uint64_t sent = 0;
    for (const testing_support::JsonObject& image : EventsNamed(objects, "image-finished")) {
        const std::string reason = word(image, "reason_id");
        EXPECT_EQ(reason.find("(not"), std::string::npos) << reason;
        EXPECT_EQ(reason == "completed", word(image, "result") == "completed") << reason;
        if (reason == "completed") ++completed;
        sent += std::stoull(image.at("sent"));
    }
    const auto ends = EventsNamed(objects, "end");
    ASSERT_EQ(ends.size(), 1u) << output;
    EXPECT_EQ(word(ends[0], "cause_id"), exitCode == console_host::kExitInterrupted ? "signal"
                                                                                   : "finished");
    EXPECT_EQ(word(ends[0], "cleanup_id"), "removed");
    const auto results = EventsNamed(objects, "result");
    ASSERT_EQ(results.size(), 1u) << output;
    const testing_support::JsonObject& result = results[0];
    EXPECT_EQ(result.at("exit_code"), std::to_string(exitCode));
    EXPECT_EQ(word(result, "meaning_id"), console_host::ExitMeaningId(exitCode));
    EXPECT_EQ(result.at("images_planned"), std::to_string(mode - 2));
    EXPECT_EQ(result.at("images_completed"), std::to_string(completed));
    EXPECT_EQ(result.at("bytes_sent"), std::to_string(sent));
    if (exitCode == console_host::kExitCompleted) {
        EXPECT_EQ(completed, mode - 2);
    }
}

class RunHistory : public UpdaterProcess, public ::testing::WithParamInterface<HistoryRow> {};

TEST_P(RunHistory, LeavesTheLinesAndEventsOfWhatHappened) {
    const HistoryRow& row = GetParam();
    const SamplePackage package = BuildUpdater(row.mode);
    ASSERT_FALSE(package.path.empty());
    std::vector<std::string> emulator = row.emulator;
    // A fault "after half the first image" is given as a fraction of the real size.
    for (std::string& option : emulator) {
        if (option == "HALF") option = std::to_string(package.images[0].size() / 2);
    }
    StartEmulator(emulator);
    if (row.stateFolderBlocked) {
        ASSERT_TRUE(fs::create_directory(scratch_ / "state"));
        ASSERT_TRUE(package::WriteRawFile(scratch_ / "state/OrvaneUpdate", "in the way"));
    }

    const std::string log = scratch_ / "run.log";
    std::vector<std::string> args{"--console", "--json", "--log", log};
    args.insert(args.end(), row.options.begin(), row.options.end());
    Start(package, args);
    if (row.act == HistoryRow::kSignalAtTenPercent) {
        ASSERT_TRUE(WaitForOutput("\"event\":\"progress\",\"step\":1,\"percent\":10,"))
            << Output();
        ASSERT_TRUE(updater_.Signal(SIGTERM));
    }
    EXPECT_EQ(WaitForEnd(), row.exitCode) << Output();
    emulator_.Stop(package.images.size());

    // The package is named by its base name only: a full path would name the user.
    const std::string base = fs::path(package.path).filename().string();
    std::vector<std::string> lines{"] start: OrvaneUpdate ", "; package \"" + base + "\" (" +
                                       std::to_string(fs::file_size(package.path)) + " bytes)",
                                   "; mode " + std::to_string(row.mode) + "; temp folder ready"};
    lines.insert(lines.end(), row.history.begin(), row.history.end());
    const std::string logged = e2e::ReadFileBytes(log);
    EXPECT_TRUE(InOrder(logged, lines));
    if (row.exitCode == console_host::kExitCompleted) {
        // Each image's CRC-32 is that of the bytes the detector is sent of it.
        for (const std::string& image : package.images) {
            const std::string sent = SentPart(image);
            const auto crc = crc32(0, reinterpret_cast<const Bytef*>(sent.data()),
                                   static_cast<uInt>(sent.size()));
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
            EXPECT_NE(logged.find(std::to_string(sent.size()) + kImageCompleted + hex + "; 0 "
                                  "failed attempts; "),
                      std::string::npos)
                << hex << "\n" << logged;
        }
    }
    EXPECT_EQ(logged.find(scratch_.Path()), std::string::npos) << logged;
    if (row.stateFolderBlocked) {
        EXPECT_TRUE(fs::is_regular_file(scratch_ / "state/OrvaneUpdate"));
    } else {
        EXPECT_EQ(History(), logged) << "the history and its --log copy are the same lines";
    }

    // stdout holds JSON objects only, one a line.
    const std::string output = Output();
    std::vector<std::string> events{"{\"event\":\"start\",\"version\":\""};
    events.insert(events.end(), row.json.begin(), row.json.end());
    EXPECT_TRUE(InOrder(output, events));
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << output;
        const std::string line = output.substr(at, end - at);
        EXPECT_TRUE(line.rfind("{\"event\":\"", 0) == 0 && line.back() == '}') << line;
        at = end + 1;
    }
    ExpectJsonForScripts(output, row.mode, row.exitCode);
    ExpectTmpClean();
}


const HistoryRow kHistoryRows[] = {
    {"WholeUpdate",
     4,
     {},
     HistoryRow::kNone,
     {},
     false,
     console_host::kExitCompleted,
     {"USB status: connected", "Start Update", "image 1 started: \"", "image 1 finished: \"",
      kImageCompleted, "completed\n", "image 2 started: \"", "image 2 finished: \"",
      kImageCompleted, "completed\n", "end: by the update's end; clean-up: ",
      " unpacked files removed\n",
      "result: exit 0 (every image reached the device whole); 2 of 2 images completed, "},
     {"{\"event\":\"usb\",\"status\":\"connected\"", "{\"event\":\"start-update\"",
      "{\"event\":\"image-started\",\"step\":1,",
      "{\"event\":\"progress\",\"step\":1,\"percent\":100,",
      "{\"event\":\"image-finished\",\"step\":1,", "\"result\":\"completed\"",
      "{\"event\":\"image-finished\",\"step\":2,", "\"result\":\"completed\"",
      "{\"event\":\"end\",", "{\"event\":\"result\",\"exit_code\":0,"}},
    {"UnplugDuringAnImage",
     4,
     {"--unplug-after", "HALF"},
     HistoryRow::kNone,
     {},
     false,
     console_host::kExitFailed,
     {"Start Update", "image 1 started: \"", "USB status: not connected",
      "image 1 finished: \"", "failed: the device was unplugged\n",
      "message: \"USB download failed!\\n\\nCheck USB!\"", "end: by the update's end",
      "result: exit 1 "},
     {"{\"event\":\"image-finished\",\"step\":1,", "\"result\":\"failed\"",
      "\"reason\":\"failed: the device was unplugged\"",
      "{\"event\":\"message\",\"text\":\"USB download failed!\\u000a\\u000aCheck USB!\"",
      "{\"event\":\"result\",\"exit_code\":1,"}},
    // The same with the shortest stall timeout: the refused writes return, so their 3002
    // attempts with their pauses (longer in all than the timeout) run, and it is an unplug.
    {"UnplugWithTheShortestStallTimeout",
     4,
     {"--unplug-after", "HALF"},
     HistoryRow::kNone,
     {"--stall-timeout", "1"},
     false,
     console_host::kExitFailed,
     {"image 1 started: \"", "image 1 finished: \"", "; 3002 failed attempts; ",
      "failed: the device was unplugged\n", "message: \"USB download failed!\\n\\nCheck USB!\"",
      "result: exit 1 "},
     {"{\"event\":\"image-finished\",\"step\":1,", "\"reason\":\"failed: the device was unplugged\"",
      "{\"event\":\"result\",\"exit_code\":1,"}},
    // The detector stops reading half-way through the firmware image: the write that never
    // returns fails the image once the stall timeout has passed.
    {"StalledDevice",
     4,
     {"--stall-after", "HALF"},
     HistoryRow::kNone,
     {"--stall-timeout", "2"},
     false,
     console_host::kExitFailed,
     {"image 1 started: \"", "image 1 finished: \"", " bytes sent, CRC-32 ",
      "failed: the device stopped taking bytes (stall)\n",
      "message: \"USB download failed!\\n\\nCheck USB!\"", "result: exit 1 "},
     {"{\"event\":\"image-finished\",\"step\":1,", "\"delivered\":null,",
      "\"result\":\"failed\"", "\"reason\":\"failed: the device stopped taking bytes (stall)\"",
      "{\"event\":\"result\",\"exit_code\":1,"}},
    {"SignalDuringATransfer",
     3,
     {"--slow", std::to_string(kSlowWriteMs)},
     HistoryRow::kSignalAtTenPercent,
     {},
     false,
     console_host::kExitInterrupted,
     {"image 1 started: \"", "image 1 finished: \"",
      "stopped: the update was ended during the image\n", "end: by signal; clean-up: ",
      " unpacked files removed\n", "result: exit 130 "},
     {"{\"event\":\"image-finished\",\"step\":1,", "\"result\":\"stopped\"",
      "{\"event\":\"result\",\"exit_code\":130,"}},
    {"HistoryFolderCannotBeMade",
     3,
     {},
     HistoryRow::kNone,
     {},
     true,
     console_host::kExitCompleted,
     {"image 1 finished: \"", "completed\n", "result: exit 0 "},
     {"{\"event\":\"image-finished\",\"step\":1,", "\"result\":\"completed\"",
      "{\"event\":\"result\",\"exit_code\":0,"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, RunHistory, ::testing::ValuesIn(kHistoryRows),
                         [](const ::testing::TestParamInfo<HistoryRow>& row) {
                             return std::string(row.param.name);
                         });

// The real program with --console, on a device that never reads its pipe: a termination signal
// ends it within the bound, with its files gone, although its write never returns by itself.
TEST_F(UpdaterProcess, ConsoleStoppedWhileTheDeviceNeverReadsEndsWithinTheBound) {
    const SamplePackage package = BuildPackage(scratch_, 3, e2e::ReadFileBytes(ORVANE_E2E_UPDATER),
                                               {}, ORVANE_E2E_MISBEHAVING_LIBRARY);
    ASSERT_FALSE(package.path.empty());

    Start(package, {"--console"}, {"ORVANE_FAKE_DEVICE=present", "ORVANE_FAKE_DRIVER=stall"});
    ASSERT_TRUE(WaitForOutput(SlotBytes(language::kUsbConnected))) << Output();
    // The update starts at once and the worker blocks within a few writes; this leaves it
    // ample time to get there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(updater_.Signal(SIGTERM));
    const auto signalled = std::chrono::steady_clock::now();
    const bool ended = WaitUntil([&] { return updater_.Ended(); }, kProcessEndGuardMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    ASSERT_TRUE(ended) << "still running " << took.count() << " ms after SIGTERM";
    std::printf("the console program ended %lld ms after SIGTERM\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(updater_.Wait(), console_host::kExitInterrupted) << Output();
    EXPECT_EQ(Output().find(SlotBytes(language::kVoiceDone)), std::string::npos) << Output();
    ExpectTmpClean();
}

TEST_F(UpdaterProcess, ConsoleSignalDuringThePauseExits130AndBeginsNoFurtherImage) {
    const SamplePackage package = BuildUpdater(4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();

    Start(package, {"--console"});
    ASSERT_TRUE(WaitForOutput(SlotBytes(language::kFirmwareDone) + "\n")) << Output();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // into the 4000 ms pause
    ASSERT_TRUE(updater_.Signal(SIGTERM));
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForEnd(), console_host::kExitInterrupted) << Output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    std::printf("the console program ended %lld ms after SIGTERM in the pause\n",
                static_cast<long long>(took.count()));

    EXPECT_EQ(Output().find(SlotBytes(language::kDatabaseLabel) + ": "), std::string::npos)
        << Output();
    ExpectTmpClean();
    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << "the database image was begun\n" << report.text;
    EXPECT_TRUE(report.images[0].complete) << report.text;
    std::printf("the device received %zu bytes\n",
                e2e::ReadFileBytes(report.images[0].path).size());
}

TEST_F(UpdaterProcess, ConsoleStallTimeoutFailsAStalledTransferWithExitOne) {
    const SamplePackage package = BuildUpdater(3);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--stall-after", "100000"});

    Start(package, {"--console", "--stall-timeout", "2"});
    ASSERT_TRUE(WaitUntil([&] {
        return e2e::ReadFileBytes(scratch_ / "emulator.log").find("stalled ") != std::string::npos;
    })) << Output();
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForOutput("USB download failed!\n\nCheck USB!\n")) << Output();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stalled);
    std::printf("\"USB download failed!\" %lld ms after the device stopped reading "
                "(--stall-timeout 2)\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(WaitForEnd(), console_host::kExitFailed) << Output();
    EXPECT_EQ(Output().find(SlotBytes(language::kVoiceDone)), std::string::npos) << Output();
    ExpectTmpClean();
    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
}

// The program with a USB access library that misbehaves in its presence probe: one that never
// returns, and one that ends the process through exit. Neither may leave files behind.
struct ProbeFaultCase {
    const char* name;
    bool console;
    const char* device;  // ORVANE_FAKE_DEVICE for the misbehaving library
    int exitCode;
};

class ProbeFault : public UpdaterProcess, public ::testing::WithParamInterface<ProbeFaultCase> {
};

TEST_P(ProbeFault, TheProgramEndsAndLeavesNoFile) {
    const ProbeFaultCase& c = GetParam();
    const SamplePackage package = BuildPackage(scratch_, 4, e2e::ReadFileBytes(ORVANE_E2E_UPDATER),
                                               {}, ORVANE_E2E_MISBEHAVING_LIBRARY);
    ASSERT_FALSE(package.path.empty());
    std::vector<std::string> environment{std::string("ORVANE_FAKE_DEVICE=") + c.device};
    std::vector<std::string> args;
    if (c.console) {
        args.push_back("--console");
    } else {
        fs::create_directory(scratch_ / "runtime");
        fs::permissions(scratch_ / "runtime", fs::perms::owner_all);
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        environment.push_back("XDG_RUNTIME_DIR=" + scratch_ / "runtime");
    }
    Start(package, args, environment);
    if (std::string(c.device) == "hang") {
        // The probe runs once the package is unpacked (the label entry is the last one).
        ASSERT_TRUE(WaitUntil([&] {
            for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "tmp")) {
                if (entry.path().filename() == package.entryNames.back()) return true;
            }
            return false;
        })) << Output();
        // Inside the probe: the console probes at once, the window at its timer's first tick,
        // 500 ms after the start-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(updater_.Signal(SIGINT));
    }
    const auto signalled = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForEnd(), c.exitCode) << Output();
    if (std::string(c.device) == "hang") {
        std::printf("%s: ended %lld ms after SIGINT\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - signalled)
                                               .count()));
        // The history says how the run ended, although nothing of the program's own end ran.
        const std::string forcedEnd =
            "] end: by a stop request that the window's thread did not take in time (held up in "
            "the USB library); clean-up: the unpacked files removed\n";
        EXPECT_NE(History().find(forcedEnd), std::string::npos) << History();
        // A console run's outcome follows its end, as after any other end.
        const std::string result = "] result: exit 130 (stopped by Ctrl+C or a termination "
                                   "signal)\n";
        EXPECT_EQ(History().find(result) != std::string::npos, c.console) << History();
        if (c.console) {
            EXPECT_LT(History().find(forcedEnd), History().find(result)) << History();
        }
    } else {
        // An exit from inside the library skips the window object's clean-up, but not the line
        // that says how the run ended, nor the window's summary.
        EXPECT_NE(History().find("] end: by an exit from inside the program (the toolkit's when "
                                 "its display connection broke, or a library's); clean-up: the "
                                 "unpacked files removed\n"),
                  std::string::npos)
            << History();
        EXPECT_NE(History().find("] summary: 0 of 2 images completed, 0 bytes sent, "),
                  std::string::npos)
            << History();
    }
    ExpectTmpClean();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeFault,
    ::testing::Values(
        // A stop that the window's thread cannot act on is carried out by the watchdog.
        ProbeFaultCase{"ConsoleHangsAndIsInterrupted", true, "hang", console_host::kExitInterrupted},
        ProbeFaultCase{"WindowHangsAndIsInterrupted", false, "hang", 0},
        // The clean-up at exit removes what the window object's own clean-up never reached.
        ProbeFaultCase{"ConsoleExits", true, "exit", 1},
        ProbeFaultCase{"WindowExits", false, "exit", 1}),
    [](const ::testing::TestParamInfo<ProbeFaultCase>& row) { return row.param.name; });

class WindowSignal : public UpdaterProcess, public ::testing::WithParamInterface<int> {};

// The Qt program itself (on the offscreen platform): a termination signal closes its window,
// the clean-up runs, and the process ends as after a close.
TEST_P(WindowSignal, EndsTheProgramAsACloseDoes) {
    const SamplePackage package = BuildUpdater(4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();

    // Qt keeps a runtime folder of its own, under TMPDIR when none is given: not the updater's.
    fs::create_directory(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms::owner_all);
    Start(package, {}, {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + scratch_ / "runtime"});
    // The window is up once the package is unpacked (the label entry is the last one).
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "tmp")) {
            if (entry.path().filename() == package.entryNames.back()) return true;
        }
        return false;
    })) << Output();
    ASSERT_TRUE(updater_.Signal(GetParam()));
    EXPECT_EQ(WaitForEnd(), 0) << Output();
    ExpectTmpClean();
    EXPECT_NE(History().find("] end: by signal; clean-up: "), std::string::npos) << History();
    // The window's run ends with the console's summary line, after the end line.
    const size_t summary = History().find("] summary: 0 of 2 images completed, 0 bytes sent, ");
    EXPECT_NE(summary, std::string::npos) << History();
    EXPECT_GT(summary, History().find("] end: by signal; clean-up: ")) << History();
    emulator_.Stop(0);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGXCPU, SIGPWR, SIGRTMIN),
                         SignalName);

// Arguments that nobody typed: the path of a file dropped on the program, a shortcut's
// arguments, Qt's own options. The window opens whatever they are (Qt takes its own), and the
// history counts the rest without naming them.
struct WindowArgumentsCase {
    const char* name;
    std::vector<std::string> args;
    // The environment beside TMPDIR and the state folder; an empty value hides the test's own.
    std::vector<std::string> environment;
    std::string counted;  // what the start line says of them; "" for nothing
};

void PrintTo(const WindowArgumentsCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowArguments : public UpdaterProcess,
                        public ::testing::WithParamInterface<WindowArgumentsCase> {};

TEST_P(WindowArguments, OpenTheWindowAndAreCountedNotNamed) {
    const WindowArgumentsCase& c = GetParam();
    const SamplePackage package = BuildUpdater(4);
    ASSERT_FALSE(package.path.empty());
    StartEmulator();
    fs::create_directory(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms::owner_all);
    std::vector<std::string> environment = c.environment;
    environment.push_back("XDG_RUNTIME_DIR=" + scratch_ / "runtime");
    Start(package, c.args, environment);
    // The window's presence timer has probed the device: its event loop runs.
    ASSERT_TRUE(WaitUntil([&] { return History().find("] USB status: connected") !=
                                       std::string::npos; }))
        << Output() << History();
    const std::string history = History();
    const size_t start = history.find("] start: OrvaneUpdate ");
    ASSERT_NE(start, std::string::npos) << history;
    const std::string startLine = history.substr(start, history.find('\n', start) - start);
    const std::string tail = "; temp folder ready" + c.counted;
    EXPECT_EQ(startLine.substr(startLine.size() - std::min(startLine.size(), tail.size())), tail)
        << startLine;
    for (const std::string& arg : c.args) {
        if (arg.size() > 2) {
            EXPECT_EQ(history.find(arg), std::string::npos) << arg << "\n" << history;
        }
    }
    ASSERT_TRUE(updater_.Signal(SIGTERM));
    EXPECT_EQ(WaitForEnd(), 0) << Output();
    ExpectTmpClean();
    emulator_.Stop(0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowArguments,
    ::testing::Values(
        WindowArgumentsCase{"ADroppedFile", {"/etc/hostname"}, {"QT_QPA_PLATFORM=offscreen"},
                            "; 1 argument ignored"},
        WindowArgumentsCase{"QtsPlatformOptionWithoutADisplay",
                            {"-platform", "offscreen"},
                            {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
                            ""},
        WindowArgumentsCase{"QtsOptionsAndAShortcutsArguments",
                            {"-platform", "offscreen", "/S", "-style", "fusion", "--wait", "5",
                             "C:\\Users\\owner\\Desktop\\notes.txt"},
                            {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
                            "; 4 arguments ignored"}),
    [](const ::testing::TestParamInfo<WindowArgumentsCase>& row) { return row.param.name; });

// The bytes before the package of a window test, which is given the package's path directly.
const std::string kStub = "stub of the updater's executable\n";

// The data part of the image that the device loses near its end: 102,400 bytes, of which the
// device takes 98,000 and the writes that reach them; the rest was still in flight.
constexpr size_t kCutImageBytes = samples::kImageHeaderBytes + 102'400;
constexpr uint64_t kUnplugAfterDataBytes = 98'000;

TEST_F(EndToEnd, UnplugNearTheEndOfTheLastImageIsAFailureNotACompletion) {
    // Mode 4: the firmware image arrives whole, the database image (the last) is cut.
    const SamplePackage package =
        BuildPackage(scratch_, 4, kStub, {samples::kFirmwareImageBytes, kCutImageBytes});
    ASSERT_FALSE(package.path.empty());
    // A detector that takes a while over each write, so that the updater's writes run ahead of
    // it as far as the system's buffers let them.
    StartEmulator({"--unplug-after", std::to_string(kUnplugAfterDataBytes), "--slow", "5"});

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();

    ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts().empty(); }))
        << "no failure; the database label reads "
        << window.Text(ids::kDatabaseLabel).toStdString();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"USB download failed!\n\nCheck USB!"});
    EXPECT_EQ(window.Text(ids::kFirmwareLabel), SlotText(language::kFirmwareDone));
    EXPECT_EQ(window.Text(ids::kDatabaseLabel), SlotText(language::kDatabaseLabel));
    window.Destroy();

    const e2e::EmulatorReport report = emulator_.Stop(2);
    ASSERT_EQ(report.images.size(), 2u) << report.text;
    EXPECT_TRUE(report.images[0].complete) << report.text;
    EXPECT_FALSE(report.images[1].complete) << report.text;
    const std::string received = e2e::ReadFileBytes(report.images[1].path);
    EXPECT_GE(received.size(), samples::kImageCommandBytes + kUnplugAfterDataBytes);
    EXPECT_LT(received.size(), SentPart(package.images[1]).size());
}

// The bar shows what the detector has read, give or take the write in flight: the updater's
// writes cannot run ahead of a slow detector by more than the smallest buffers hold.
TEST_F(EndToEnd, TheBarFollowsWhatTheDeviceHasRead) {
    const SamplePackage package = BuildPackage(scratch_, 3);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--slow", std::to_string(kSlowWriteMs)});
    const long long dataBytes =
        static_cast<long long>(package.images[0].size() - samples::kImageHeaderBytes);
    // Two writes in flight and the one being read, at most.
    constexpr long long kAhead = 3 * 2048;

    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    QProgressBar* bar = window.Bar(ids::kVoiceBar);
    ASSERT_NE(bar, nullptr);
    std::vector<std::pair<long long, long long>> seen;  // bytes shown, bytes read
    // Looked at from inside the handling of a progress notice: the worker waits meanwhile.
    QObject::connect(bar, &QProgressBar::valueChanged, window.Host().Window(), [&](int value) {
        if (value % 20 == 0 && value > 0 && value < 100) {
            seen.emplace_back(
                dataBytes * value / 100,
                emulator_.Receiving() - static_cast<long long>(samples::kImageCommandBytes));
        }
    });
    window.PressStart();
    ASSERT_TRUE(WaitForUpdateEnd(window, 3));
    window.Destroy();

    ASSERT_FALSE(seen.empty());
    for (const auto& [shown, read] : seen) {
        SCOPED_TRACE("shown " + std::to_string(shown) + ", read " + std::to_string(read));
        EXPECT_LE(shown - read, kAhead);
    }
}

TEST_F(EndToEnd, ADeviceThatStopsTakingDataDoesNotKeepTheWindowFromClosing) {
    const SamplePackage package = BuildPackage(scratch_, 3);
    ASSERT_FALSE(package.path.empty());
    StartEmulator({"--stall-after", "20000"});

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();
    // The detector stops reading; the worker fills the small buffers and blocks in a write.
    ASSERT_TRUE(WaitUntil([&] {
        return e2e::ReadFileBytes(scratch_ / "emulator.log").find("stalled ") != std::string::npos;
    }));
    ASSERT_TRUE(WaitUntilBarSettles(window.Bar(ids::kVoiceBar)));
    const std::string tempFolder = window.Dlg().m_tempFolder;

    window.Destroy();  // must return: the blocked write is interrupted

    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_LT(window.BarValue(ids::kVoiceBar), 100);
    for (const std::string& name : package.entryNames) {
        EXPECT_FALSE(fs::exists(tempFolder + name)) << name;
    }
    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
    // The updater closed the pipe; the stalled device never read what it wrote last.
    EXPECT_TRUE(report.images[0].pipeClosed) << report.text;
}

// The substitute library whose download pipe misbehaves (tests/device/misbehaving_usb_library.c)
// in the given way, with its device present.
void UseMisbehavingDriver(const std::string& mode, const std::string& pipeFile = "") {
    ::setenv("ORVANE_FAKE_DEVICE", "present", 1);
    ::setenv("ORVANE_FAKE_DRIVER", mode.c_str(), 1);
    if (!pipeFile.empty()) ::setenv("ORVANE_FAKE_PIPE", pipeFile.c_str(), 1);
}

TEST_F(EndToEnd, ADriverThatTakesPartOfEachWriteStillDeliversTheImageWhole) {
    const SamplePackage package = BuildPackage(scratch_, 3, kStub, {}, ORVANE_E2E_MISBEHAVING_LIBRARY);
    ASSERT_FALSE(package.path.empty());
    const std::string received = scratch_ / "received.bin";
    UseMisbehavingDriver("short", received);

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();
    ASSERT_TRUE(WaitForUpdateEnd(window, 3));
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
    EXPECT_EQ(window.BarValue(ids::kVoiceBar), 100);
    window.Destroy();

    // The driver's thread has copied everything before the drain let the image complete.
    const std::string expected = SentPart(package.images[0]);
    EXPECT_TRUE(WaitUntil([&] { return e2e::ReadFileBytes(received) == expected; }))
        << e2e::ReadFileBytes(received).size() << " of " << expected.size() << " bytes";
}

// The whole program's end, in a process of its own (this test program run with the arguments
// below): a window as the application runs it, Start Update against a device that never reads,
// and the window closed at once. The process must end and leave no file behind.
constexpr char kCloseWhileStalled[] = "--close-while-stalled";

int CloseWhileStalled(const std::string& packagePath) {
    qt_host::QtDialogHost host;
    auto dlg = std::make_unique<COrvaneUpdateDlg>(host, packagePath);
    host.Open(*dlg);
    WaitUntil([&] { return dlg->m_devicePresent == 1; });
    if (auto* start = qobject_cast<QAbstractButton*>(host.Control(ids::kStartUpdate))) {
        start->click();
    }
    // Closed as soon as the worker blocks in its write.
    auto* bar = qobject_cast<QProgressBar*>(host.Control(ids::kVoiceBar));
    WaitUntil([&] { return bar->value() > 0; });
    WaitUntilBarSettles(bar);
    std::printf("closing temp=%s\n", dlg->m_tempFolder.c_str());
    std::fflush(stdout);
    host.Window()->reject();
    dlg.reset();  // as the application does when its modal loop ends
    return 0;
}

TEST_F(EndToEnd, ClosingWhileTheDeviceNeverReadsEndsTheProcessAndLeavesNoFile) {
    const SamplePackage package = BuildPackage(scratch_, 3, kStub, {}, ORVANE_E2E_MISBEHAVING_LIBRARY);
    ASSERT_FALSE(package.path.empty());
    UseMisbehavingDriver("stall");
    const std::string tmp = scratch_ / "tmp";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string output = scratch_ / "child.log";

    e2e::ChildProcess child;
    ASSERT_TRUE(
        child.Start({platform::OwnExecutablePath(), kCloseWhileStalled, package.path}, output))
        << child.Error();
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(WaitUntil([&] {
        return e2e::ReadFileBytes(output).find("closing") != std::string::npos || child.Ended();
    })) << e2e::ReadFileBytes(output);
    const auto closed = std::chrono::steady_clock::now();
    const bool ended = WaitUntil([&] { return child.Ended(); }, kProcessEndGuardMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closed);
    ASSERT_TRUE(ended) << "still running " << took.count() << " ms after the close";
    EXPECT_EQ(child.Wait(), 0) << e2e::ReadFileBytes(output);
    std::printf("the process ended %lld ms after the close\n",
                static_cast<long long>(took.count()));
    // The unpacked files and the private temp folder are gone.
    const std::string log = e2e::ReadFileBytes(output);
    const size_t at = log.find("closing temp=");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string tempFolder = log.substr(at + 13, log.find('\n', at) - at - 13);
    EXPECT_EQ(tempFolder.rfind(tmp, 0), 0u) << tempFolder;
    EXPECT_FALSE(fs::exists(tempFolder)) << tempFolder;
}

// ---- a FIFO whose reader hangs up before the end ----

// The far end of the download pipe when the USB library hands out a FIFO: a thread here reads
// what the updater sends, either all of it (and then stays until the test ends) or all but the
// last kUnreadBytes of the image, and then hangs up, closing its end with those bytes still
// waiting in the FIFO.
// (A pseudo-terminal, standing for a USB serial line, cannot show the hang-up end to end: it
// hands every byte written to its line straight on to the other side's input, so its output
// queue reads 0 at once and nothing on the line tells what the other side has read. The updater
// sees its hang-up when it comes before the drain ends: tests/platform/device_io_test.cpp.)
constexpr size_t kUnreadBytes = 1000;

enum class FifoReader { ReadsAll, HangsUpBeforeTheEnd };

class ReceivingFifo {
public:
    explicit ReceivingFifo(const std::string& path) : path_(path) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            error_ = std::string("mkfifo: ") + std::strerror(errno);
            return;
        }
        // Read and write: a read end alone reads "end of file" until the updater opens the
        // FIFO. This descriptor writes nothing; once it closes, the FIFO has no reader.
        end_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (end_ < 0) error_ = std::string("open: ") + std::strerror(errno);
    }
    ~ReceivingFifo() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        if (reader_.joinable()) reader_.join();
        if (end_ >= 0) ::close(end_);
    }
    ReceivingFifo(const ReceivingFifo&) = delete;
    ReceivingFifo& operator=(const ReceivingFifo&) = delete;

    bool Made() const { return end_ >= 0; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

    // Reads the image of size bytes as the reader does.
    void Start(FifoReader reader, size_t size) {
        const size_t keep = reader == FifoReader::ReadsAll ? size : size - kUnreadBytes;
        reader_ = std::thread([this, reader, keep] {
            char buffer[4096];
            size_t got = 0;
            while (got < keep) {
                const ssize_t n = ::read(end_, buffer, std::min(sizeof buffer, keep - got));
                if (n <= 0) break;
                got += static_cast<size_t>(n);
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buffer, static_cast<size_t>(n));
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (reader == FifoReader::ReadsAll) release_.wait(lock, [this] { return released_; });
            ::close(std::exchange(end_, -1));
        });
    }

    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    const std::string path_;
    int end_ = -1;
    std::string error_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
    std::string received_;
};

std::string ReaderName(const ::testing::TestParamInfo<FifoReader>& info) {
    return info.param == FifoReader::ReadsAll ? "ReadsAll" : "HangsUpBeforeTheEnd";
}

class WindowOnAFifo : public EndToEnd, public ::testing::WithParamInterface<FifoReader> {};

// The image fits the FIFO's buffer and is written whole at once; it is complete only when the
// reader has read all of it. A reader that goes with its last 1000 bytes unread fails the image,
// and the window says so.
TEST_P(WindowOnAFifo, CompletesTheImageOnlyWhenTheReaderHasReadItAll) {
    const bool readsAll = GetParam() == FifoReader::ReadsAll;
    const SamplePackage package =
        BuildPackage(scratch_, 3, kStub, {}, ORVANE_E2E_MISBEHAVING_LIBRARY);
    ASSERT_FALSE(package.path.empty());
    ReceivingFifo fifo(scratch_ / "fifo");
    ASSERT_TRUE(fifo.Made()) << fifo.Error();
    UseMisbehavingDriver("fifo", fifo.Path());
    const std::string sent = SentPart(package.images[0]);
    fifo.Start(GetParam(), sent.size());

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    window.PressStart();
    if (readsAll) {
        ASSERT_TRUE(WaitForUpdateEnd(window, 3));
        EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
    } else {
        ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts().empty(); }))
            << "no failure; the voice label reads " << window.Text(ids::kVoiceLabel).toStdString();
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"USB download failed!\n\nCheck USB!"});
        EXPECT_EQ(window.Text(ids::kVoiceLabel), SlotText(language::kVoiceLabel));
    }
    window.Destroy();
    const size_t read = readsAll ? sent.size() : sent.size() - kUnreadBytes;
    EXPECT_TRUE(fifo.Received() == sent.substr(0, read));
}

INSTANTIATE_TEST_SUITE_P(Readers, WindowOnAFifo,
                         ::testing::Values(FifoReader::ReadsAll, FifoReader::HangsUpBeforeTheEnd),
                         ReaderName);

class ConsoleOnAFifo : public UpdaterProcess, public ::testing::WithParamInterface<FifoReader> {};

// The same with the real program and --console: mode 3 exits 0 only when the reader has read
// everything; else 1, without the completion text.
TEST_P(ConsoleOnAFifo, ExitsZeroOnlyWhenTheReaderHasReadItAll) {
    const bool readsAll = GetParam() == FifoReader::ReadsAll;
    const SamplePackage package = BuildPackage(scratch_, 3, e2e::ReadFileBytes(ORVANE_E2E_UPDATER),
                                               {}, ORVANE_E2E_MISBEHAVING_LIBRARY);
    ASSERT_FALSE(package.path.empty());
    ReceivingFifo fifo(scratch_ / "fifo");
    ASSERT_TRUE(fifo.Made()) << fifo.Error();
    const std::string sent = SentPart(package.images[0]);
    fifo.Start(GetParam(), sent.size());

    Start(package, {"--console"},
          {"ORVANE_FAKE_DEVICE=present", "ORVANE_FAKE_DRIVER=fifo",
           "ORVANE_FAKE_PIPE=" + fifo.Path()});
    const std::string done = SlotBytes(language::kVoiceDone);
    if (readsAll) {
        EXPECT_EQ(WaitForEnd(), console_host::kExitCompleted) << Output();
        EXPECT_NE(Output().find(done + "\n"), std::string::npos) << Output();
    } else {
        EXPECT_EQ(WaitForEnd(), console_host::kExitFailed) << Output();
        EXPECT_NE(Output().find("USB download failed!\n\nCheck USB!\n"), std::string::npos)
            << Output();
        EXPECT_EQ(Output().find(done), std::string::npos) << Output();
    }
    ExpectTmpClean();
    const size_t read = readsAll ? sent.size() : sent.size() - kUnreadBytes;
    EXPECT_TRUE(fifo.Received() == sent.substr(0, read));
}

INSTANTIATE_TEST_SUITE_P(Readers, ConsoleOnAFifo,
                         ::testing::Values(FifoReader::ReadsAll, FifoReader::HangsUpBeforeTheEnd),
                         ReaderName);

}  // namespace

int main(int argc, char** argv) {
    // The window is real but needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const testing_support::QtRuntimeFolder runtime;
    QApplication application(argc, argv);
    if (argc == 3 && std::string(argv[1]) == kCloseWhileStalled) return CloseWhileStalled(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
