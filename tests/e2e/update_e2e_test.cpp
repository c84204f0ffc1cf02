// Whole updates through the real Qt window (offscreen) against the emulated detector running as
// a child process: the package is unpacked, the probe finds the device through the emulator's
// USB access library, Start Update sends the images, and what the emulator received is checked
// byte for byte against the image files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/device_emulator.h"
#include "tools/samples/sample_files.h"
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

SamplePackage BuildPackage(const ScratchFolder& folder, int mode) {
    SamplePackage built;
    std::vector<package::NamedContent> entries;
    entries.emplace_back(std::to_string(mode), "");
    for (const samples::ImageSpec& spec : samples::ImagesOfMode(mode)) {
        built.images.push_back(samples::MakeImage(spec.kind, spec.size));
        entries.emplace_back(std::string(spec.name), built.images.back());
    }
    entries.emplace_back(std::string(package::kLibraryName),
                         e2e::ReadFileBytes(e2e::EmulatorLibraryPath()));
    entries.emplace_back(std::string(samples::kCodecName), samples::MakeCodecLibrary());
    entries.emplace_back(std::string(package::kLanguageName), samples::MakeLanguageFile());
    entries.emplace_back(std::string(samples::kLogoName), samples::MakeLogo());
    entries.emplace_back(std::string(samples::kDefaultLabel), "");
    for (const auto& [name, content] : entries) built.entryNames.push_back(name);
    built.path = folder / "OrvaneUpdate-e2e";
    // Any bytes stand for the executable: the window is given the package's path directly.
    if (!package::WritePackageFile(built.path, "stub of the updater's executable\n", entries)) {
        built.path.clear();
    }
    return built;
}

// What the device must receive of an image file: its first 20 bytes, then its data part.
std::string SentPart(const std::string& image) {
    return image.substr(0, samples::kImageCommandBytes) + image.substr(samples::kImageHeaderBytes);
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

    const e2e::EmulatorReport report = emulator_.Stop(package.images.size());
    ASSERT_EQ(report.images.size(), package.images.size()) << report.text;
    for (size_t i = 0; i < package.images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(report.images[i].complete) << report.text;
        EXPECT_TRUE(SentPart(package.images[i]) == e2e::ReadFileBytes(report.images[i].path))
            << "received image " << report.images[i].path << " differs from the image file";
    }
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

TEST_F(EndToEnd, ClosingTheWindowDuringATransferEndsCleanlyAndClosesThePipe) {
    const SamplePackage package = BuildPackage(scratch_, 3);
    ASSERT_FALSE(package.path.empty());
    // A slow detector: its small send buffer keeps the worker a few writes ahead of what it
    // has taken, so the transfer is still running when the window closes.
    StartEmulator({"--slow", std::to_string(kSlowWriteMs)});

    MessageBoxWatcher boxes;
    UpdateWindow window(package.path);
    ASSERT_TRUE(WaitForStatus(window, language::kUsbConnected));
    // The user closes the window while the voice image is being sent: from inside the handling
    // of a progress notice, when the worker has written part of the data.
    QProgressBar* bar = window.Bar(ids::kVoiceBar);
    ASSERT_NE(bar, nullptr);
    QObject::connect(bar, &QProgressBar::valueChanged, window.Host().Window(), [&](int value) {
        if (value >= 10 && window.Host().Window()->isVisible()) window.Host().Window()->reject();
    });
    window.PressStart();
    ASSERT_TRUE(WaitUntil([&] { return window.Host().Closed(); }));
    const std::string tempFolder = window.Dlg().m_tempFolder;
    window.Destroy();  // must return: the worker is stopped and joined
    EXPECT_TRUE(boxes.Texts().empty());
    for (const std::string& name : package.entryNames) {
        EXPECT_FALSE(fs::exists(tempFolder + name)) << name;
    }

    const e2e::EmulatorReport report = emulator_.Stop(1);
    ASSERT_EQ(report.images.size(), 1u) << report.text;
    EXPECT_FALSE(report.images[0].complete) << report.text;
    EXPECT_TRUE(report.images[0].pipeClosed) << report.text;
    const std::string received = e2e::ReadFileBytes(report.images[0].path);
    EXPECT_LT(received.size(), SentPart(package.images[0]).size());
    EXPECT_EQ(received, SentPart(package.images[0]).substr(0, received.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // The window is real but needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
