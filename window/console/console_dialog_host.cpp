#include "window/console/console_dialog_host.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "package/format.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/templates.h"

namespace console_host {
namespace {

using Clock = platform::SteadyClock;

// Each bar and the label above it, as the window pairs them.
struct BarAndLabel {
    int bar;
    int label;
};
constexpr BarAndLabel kBarLabels[] = {
    {ids::kFirmwareBar, ids::kFirmwareLabel},
    {ids::kDatabaseBar, ids::kDatabaseLabel},
    {ids::kVoiceBar, ids::kVoiceLabel},
};

int LabelOfBar(int bar) {
    for (const BarAndLabel& pair : kBarLabels) {
        if (pair.bar == bar) return pair.label;
    }
    return 0;
}

bool IsImageLabel(int id) {
    return std::any_of(std::begin(kBarLabels), std::end(kBarLabels),
                       [id](const BarAndLabel& pair) { return pair.label == id; });
}

// The modes whose update sends images; in any other the dialog has nothing to send, and no
// device could change that.
bool ModeSendsImages(int32_t mode) {
    return mode >= 3 && mode <= 5;
}

// Every entry of the package was unpacked by the start-up.
bool UnpackedWhole(const CSelfExtractor& extractor) {
    for (int32_t i = 0; i < extractor.m_entryCount; ++i) {
        if (extractor.LastResultOf(i) != package::kResultSuccess) return false;
    }
    return true;
}

constexpr const char* kLibraryProblemText = "The package's USB access library cannot be used: ";
// What the window's own check says when an update is started without the device.
constexpr const char* kNoDeviceText = "USB disconnect!\n\nCheck USB!";
constexpr const char* kStoppedSilentlyText = "The update stopped before every image was sent.";
constexpr const char* kInterruptedText =
    "Stopped: the transfer is ended and the unpacked files are removed.";

// The progress line on a terminal: "label [#######-------]  45%".
constexpr int kBarCells = 30;
// Without a terminal, a line every this many percent.
constexpr int kPercentStep = 10;

}  // namespace

const char* ExitMeaning(int code) {
    switch (code) {
        case kExitCompleted:
            return "every image reached the device whole";
        case kExitFailed:
            return "a transfer failed or an image was refused";
        case kExitPackage:
            return "the package could not be unpacked";
        case kExitNoDevice:
            return "no device came within the wait";
        case kExitUsage:
            return "a wrong command line";
        case kExitInterrupted:
            return "stopped by Ctrl+C or a termination signal";
        default:
            return "unknown";
    }
}

std::string SummaryLine(int imagesCompleted, int images, uint64_t bytes, int64_t elapsedMs) {
    const std::string seconds =
        std::to_string(elapsedMs / 1000) + "." + std::to_string(elapsedMs % 1000 / 100) + " s";
    return "Summary: " + std::to_string(imagesCompleted) + " of " + std::to_string(images) +
           (images == 1 ? " image" : " images") + " completed, " + std::to_string(bytes) +
           " bytes sent, " + seconds + "\n";
}

ConsoleDialogHost::ConsoleDialogHost(TextOut out, TextOut err, bool terminal,
                                     TextForDisplay display, text::Encoding shown)
    : out_(std::move(out)),
      err_(std::move(err)),
      terminal_(terminal),
      display_(std::move(display)),
      shown_(shown),
      title_(templates::kMainDialog.caption),
      notices_(std::make_shared<NoticeQueue>([this] {
          wake_.Set();
          return true;
      })) {}

ConsoleDialogHost::~ConsoleDialogHost() {
    // The queue refuses notices from here on, so a worker left behind never wakes this host.
    JoinWorkersFor(0);  // workers_ lets those still running end with the process
}

int ConsoleDialogHost::Run(COrvaneUpdateDlg& dlg, unsigned waitSeconds) {
    dlg_ = &dlg;
    dlg.OnInitDialog();
    PrintLine(out_, title_);
    PrintLine(out_, ControlText(ids::kVersionText));

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    Clock::time_point nextProbe = Clock::now();
    // Nothing to send, or the start-up could not unpack the whole package (the temp folder's
    // room or its inodes ran out, an entry is damaged): Start Update says so at once, as in the
    // window, and no device could change it. A stop during the start-up ends the run first.
    if ((!ModeSendsImages(dlg.m_updateMode) || !UnpackedWhole(dlg.m_extractor)) && !Stopping()) {
        PressStartUpdate();
    }

    while (!outcome_) {
        if (Stopping()) {
            outcome_ = kExitInterrupted;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (timerPeriodMs_ > 0 && now >= nextProbe) {
            Probe();
            nextProbe = now + std::chrono::milliseconds(timerPeriodMs_);
            // A stop that came during the probe (a library that hangs in it) ends the run
            // before anything is unpacked or sent.
            if (Stopping()) continue;
            // A library that does not load now never will: the package is at fault.
            if (!started_ && !dlg.m_usbLibraryProblem.empty()) {
                EndProgressLine();
                // The loader's words name the library's file and may quote it: one line.
                PrintLine(err_, kLibraryProblemText +
                                    text::VisibleText(dlg.m_usbLibraryProblem,
                                                      text::Encoding::CodePage,
                                                      text::LineBreaks::Escape));
                outcome_ = kExitPackage;
                break;
            }
            if (!started_ && dlg.m_devicePresent == 1) PressStartUpdate();
            continue;
        }
        if (!started_ && now >= deadline) {
            EndProgressLine();
            PrintLine(err_, kNoDeviceText);
            outcome_ = kExitNoDevice;
            break;
        }
        Clock::time_point until = timerPeriodMs_ > 0 ? nextProbe : deadline;
        if (!started_) until = std::min(until, deadline);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // Without a timer and with the update started, only a notice or a stop ends the wait.
        const uint32_t waitMs = timerPeriodMs_ == 0 && started_
                                    ? 60'000u
                                    : static_cast<uint32_t>(std::max<int64_t>(left, 0));
        if (WaitAndDeliver(waitMs) == platform::WaitResult::Stop) outcome_ = kExitInterrupted;
    }

    // The stop is being carried out here: the watchdog of stop requests need not.
    if (*outcome_ == kExitInterrupted || platform::StopRequested()) platform::StopRequestTaken();
    EndProgressLine();
    if (*outcome_ == kExitInterrupted) PrintLine(err_, kInterruptedText);
    if (*outcome_ == kExitFailed && messagesShown_ == 0) PrintLine(err_, kStoppedSilentlyText);
    return *outcome_;
}

void ConsoleDialogHost::PressStartUpdate() {
    if (Stopping()) {
        outcome_ = kExitInterrupted;
        return;
    }
    started_ = true;
    seen_ = {};
    dlg_->OnStartUpdate();
    if (const std::optional<int> end = UpdateEnd(seen_, false)) outcome_ = end;
}

void ConsoleDialogHost::Probe() {
    probing_ = true;
    dlg_->OnPresenceTimer(timerId_);
    probing_ = false;
}

platform::WaitResult ConsoleDialogHost::WaitAndDeliver(uint32_t ms) {
    const platform::WaitResult woken = wake_.Wait(ms);
    if (woken == platform::WaitResult::Woken) DeliverNotices();
    return woken;
}

bool ConsoleDialogHost::Stopping() const {
    return stopping_ || platform::StopRequested();
}

void ConsoleDialogHost::DeliverNotices() {
    notices_->Deliver([this](uintptr_t kind, intptr_t value) {
        // Once the run has its end, the notices that still come are answered unhandled.
        if (outcome_ || stopping_) return false;
        seen_ = {};
        dlg_->OnTransferNotice(kind, value);
        if (kind == ids::kNoticeFinish) {
            if (const std::optional<int> end = UpdateEnd(seen_, true)) outcome_ = end;
        }
        return !outcome_ && !stopping_;
    });
}

std::optional<int> ConsoleDialogHost::UpdateEnd(const Observed& seen, bool afterFinish) const {
    // A new worker: the update goes on with the next image.
    if (seen.workers > 0) return std::nullopt;
    if (Stopping()) return kExitInterrupted;
    if (afterFinish) {
        // The dialog writes the completion text of an image that arrived whole, and pauses
        // when another image follows; an update that ends after a completion text without a
        // pause and without a message sent every image of its mode.
        if (seen.messages == 0 && seen.completions > 0 && seen.pauses == 0) return kExitCompleted;
        return kExitFailed;
    }
    // Start Update disables itself only once the package has unpacked; a message before that
    // is a problem of the package.
    if (seen.messagesBeforeBegin > 0) return kExitPackage;
    return kExitFailed;
}

std::string ConsoleDialogHost::Shown(const std::string& bytes) const {
    return text::VisibleText(display_ ? display_(bytes) : bytes, shown_);
}

void ConsoleDialogHost::PrintLine(const TextOut& stream, const std::string& bytes) {
    std::string text = Shown(bytes);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    stream(text);
}

std::string ConsoleDialogHost::ControlText(int id) const {
    const auto it = texts_.find(id);
    if (it != texts_.end()) return it->second;
    for (int i = 0; i < templates::kMainDialog.controlCount; ++i) {
        if (templates::kMainDialog.controls[i].id == id) {
            return std::string(templates::kMainDialog.controls[i].text);
        }
    }
    return {};
}

void ConsoleDialogHost::EndProgressLine() {
    if (line_ && terminal_) {
        out_("\n");
    }
    line_.reset();
}

// ---- IDialogHost ----

void ConsoleDialogHost::BindProgressBar(int) {}

bool ConsoleDialogHost::AppendAboutItem(unsigned, const std::string&) {
    return false;  // no menu on a console
}

std::string ConsoleDialogHost::LoadString(int) {
    return {};
}

intptr_t ConsoleDialogHost::LoadIcon(int) {
    return 0;
}

void ConsoleDialogHost::SetIcon(intptr_t, bool) {}

void ConsoleDialogHost::SetTitle(const std::string& text) {
    title_ = text;
}

void ConsoleDialogHost::SetControlText(int id, const std::string& text) {
    texts_[id] = text;
    if (id == ids::kUsbStatus) {
        // Only what the probe finds is news; the first text of the initialisation is not.
        if (!probing_ || text == shownStatus_) return;
        shownStatus_ = text;
        EndProgressLine();
        PrintLine(out_, text);
        return;
    }
    if (began_ && IsImageLabel(id)) {
        // During an update the dialog writes an image's label only with its completion text.
        EndProgressLine();
        PrintLine(out_, text);
        ++seen_.completions;
    }
}

void ConsoleDialogHost::ShowControl(int, bool) {}

void ConsoleDialogHost::EnableControl(int id, bool enable) {
    if (id == ids::kStartUpdate && !enable && started_) began_ = true;
}

void ConsoleDialogHost::MoveControl(int, const HostRect&) {}

void ConsoleDialogHost::SetProgressRange(int, int, int) {}

void ConsoleDialogHost::SetProgressPos(int id, int pos) {
    const int label = LabelOfBar(id);
    if (label == 0 || !began_ || pos <= 0) return;  // the bars' reset shows nothing
    const int percent = std::min(pos, 100);
    if (!line_ || line_->bar != id) {
        EndProgressLine();
        const std::string text = ControlText(label);
        line_ = ProgressLine{id, Shown(text), 0};
    }
    ProgressLine& line = *line_;
    if (terminal_) {
        if (percent == line.shownPercent) return;
        line.shownPercent = percent;
        const int filled = percent * kBarCells / 100;
        std::string bar = "\r" + line.label + " [";
        bar.append(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarCells - filled), '-');
        bar += "] ";
        if (percent < 100) bar += ' ';
        if (percent < 10) bar += ' ';
        bar += std::to_string(percent) + "%";
        out_(bar);
        return;
    }
    std::string lines;
    for (int tenth = line.shownPercent + kPercentStep; tenth <= percent; tenth += kPercentStep) {
        lines += line.label + ": " + std::to_string(tenth) + "%\n";
        line.shownPercent = tenth;
    }
    if (!lines.empty()) out_(lines);
}

HostRect ConsoleDialogHost::ClientRect() {
    return {};
}

HostRect ConsoleDialogHost::WindowRect() {
    return {};
}

void ConsoleDialogHost::ResizeWindow(int, int) {}

void ConsoleDialogHost::MessageBox(const std::string& text, const std::string&, MessageIcon) {
    EndProgressLine();
    PrintLine(err_, text);
    ++seen_.messages;
    ++messagesShown_;
    if (!began_) ++seen_.messagesBeforeBegin;
}

void ConsoleDialogHost::SetTimer(unsigned id, unsigned periodMs) {
    timerId_ = id;
    timerPeriodMs_ = periodMs;
}

void ConsoleDialogHost::RunAboutBox() {}

void ConsoleDialogHost::Pause(unsigned ms) {
    ++seen_.pauses;
    // The pause between two images is kept, but a stop request ends it: the next image is then
    // not begun (StartWorker refuses).
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    bool woken = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        const platform::WaitResult r = wake_.Wait(static_cast<uint32_t>(left));
        if (r == platform::WaitResult::Stop) {
            stopping_ = true;
            break;
        }
        if (r == platform::WaitResult::Woken) woken = true;
    }
    if (woken) wake_.Set();  // a notice came meanwhile: the loop delivers it afterwards
}

bool ConsoleDialogHost::Ending() {
    return Stopping() || notices_->Closed();
}

bool ConsoleDialogHost::StartWorker(std::function<void()> fn) {
    if (Ending()) return false;
    if (!workers_.Start(std::move(fn))) return false;
    ++seen_.workers;
    return true;
}

bool ConsoleDialogHost::JoinWorkersFor(unsigned limitMs) {
    notices_->Close();
    return workers_.JoinFor(limitMs);
}

std::shared_ptr<INoticeSink> ConsoleDialogHost::NoticeSink() {
    return notices_;
}

}  // namespace console_host
