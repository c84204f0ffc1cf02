#include "window/console/console_dialog_host.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "package/format.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/templates.h"
#include "window/update_history.h"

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
constexpr const char* kLibraryProblemMeaning = "the package's USB access library cannot be used: ";
// What the window's own check says when an update is started without the device.
constexpr const char* kNoDeviceText = "USB disconnect!\n\nCheck USB!";
constexpr const char* kStoppedSilentlyText = "The update stopped before every image was sent.";
constexpr const char* kInterruptedText =
    "Stopped: the transfer is ended and the unpacked files are removed.";

// The progress line on a terminal: "label [#######-------]  45%"; on a narrow terminal the bar
// shrinks to its least before the label is cut.
constexpr int kBarCells = 30;
constexpr int kLeastBarCells = 10;
// The line's cells beside the label and the bar: " [", "] " and the percent, "100%".
constexpr int kBarFrameCells = 8;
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

const char* ExitMeaningId(int code) {
    switch (code) {
        case kExitCompleted:
            return "completed";
        case kExitFailed:
            return "failed";
        case kExitPackage:
            return "package-unusable";
        case kExitNoDevice:
            return "no-device";
        case kExitUsage:
            return "usage";
        case kExitInterrupted:
            return "stopped";
        default:
            return "unknown";
    }
}

std::string SummaryLine(const history::Totals& totals, int64_t elapsedMs) {
    return "Summary: " + history::SummaryText(totals, elapsedMs) + "\n";
}

std::string FailedImageLine(const history::FailedImage& image) {
    return "image " + std::to_string(image.step) + " '" + image.entry + "' " +
           history::ImageResultName(image.outcome.result) + ", " +
           std::to_string(image.outcome.bytesSent) + " of " + std::to_string(image.toSend) +
           " bytes sent";
}

namespace {

// Where each character of text begins, and the cells it takes: in UTF-8 a character of the
// East Asian wide ranges takes two, any other one; in a code page each byte takes one (a
// double-byte character's two bytes, two cells).
struct Cell {
    size_t at;
    int cells;
};

bool IsWide(uint32_t code) {
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
           (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
           (code >= 0x20000 && code <= 0x3FFFD);
}

std::vector<Cell> Characters(const std::string& text, text::Encoding shown) {
    std::vector<Cell> cells;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t code = byte;
        if (shown == text::Encoding::Utf8 && byte >= 0xC0) {
            length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            code = byte & (0x3Fu >> (length - 1));
            size_t k = 1;
            for (; k < length && i + k < text.size(); ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) break;
                code = (code << 6) | (next & 0x3Fu);
            }
            length = k;  // a cut sequence ends where its bytes end
        }
        cells.push_back({i, IsWide(code) ? 2 : 1});
        i += length;
    }
    return cells;
}

// text cut to at most cells cells, at a character's start.
std::string CutToCells(const std::string& text, int cells, text::Encoding shown, int& used) {
    used = 0;
    for (const Cell& c : Characters(text, shown)) {
        if (used + c.cells > cells) return text.substr(0, c.at);
        used += c.cells;
    }
    return text;
}

}  // namespace

std::string ProgressBarLine(const std::string& label, int percent, int columns,
                            text::Encoding shown) {
    std::string percentText = std::to_string(percent) + "%";
    percentText.insert(0, 4 - std::min<size_t>(percentText.size(), 4), ' ');
    int labelCells = 0;
    std::string shownLabel = CutToCells(label, std::numeric_limits<int>::max(), shown, labelCells);
    int cells = kBarCells;
    if (columns > 0) {
        const int room = columns - 1;
        cells = std::clamp(room - kBarFrameCells - labelCells, kLeastBarCells, kBarCells);
        if (room < kBarFrameCells + cells) {
            // Too narrow for the least bar: the label (what is it of) and the percent.
            return CutToCells(label, room - 5, shown, labelCells) + (room >= 5 ? " " : "") +
                   (room >= 4 ? percentText : std::string());
        }
        shownLabel = CutToCells(label, room - kBarFrameCells - cells, shown, labelCells);
    }
    const int filled = percent * cells / 100;
    std::string line = shownLabel + " [";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(cells - filled), '-');
    return line + "] " + percentText;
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
    history::SetFailedImageOut(nullptr);
    // The queue refuses notices from here on, so a worker left behind never wakes this host.
    JoinWorkersFor(0);  // workers_ lets those still running end with the process
}

int ConsoleDialogHost::Run(COrvaneUpdateDlg& dlg, unsigned waitSeconds) {
    dlg_ = &dlg;
    // Which image failed and why, told before the message that says the transfer failed (the
    // history reports an image's end first).
    history::SetFailedImageOut([this](const history::FailedImage& image) {
        EndProgressLine();
        PrintLine(err_, FailedImageLine(image));
    });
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
                const std::string said = kLibraryProblemText + dlg.m_usbLibraryProblem;
                EndProgressLine();
                history::Message(said);
                // The loader's words name the library's file and may quote it: one line.
                PrintLine(err_, kLibraryProblemText +
                                    text::VisibleText(dlg.m_usbLibraryProblem,
                                                      text::Encoding::CodePage,
                                                      text::LineBreaks::Escape));
                outcome_ = kExitPackage;
                outcomeId_ = "library-unusable";
                // The exit code's own meaning would blame the unpacking, which went well.
                outcomeMeaning_ = kLibraryProblemMeaning + dlg.m_usbLibraryProblem;
                break;
            }
            if (!started_ && dlg.m_devicePresent == 1) PressStartUpdate();
            continue;
        }
        if (!started_ && now >= deadline) {
            EndProgressLine();
            history::Message(kNoDeviceText);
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

    if (outcomeMeaning_.empty()) {
        outcomeId_ = ExitMeaningId(*outcome_);
        outcomeMeaning_ = ExitMeaning(*outcome_);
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
        std::string bar = ProgressBarLine(line.label, percent, columns_ ? columns_() : 0, shown_);
        // A line drawn shorter than the last one (the window was made narrower) blanks the
        // rest of it.
        const size_t drawn = bar.size();
        if (drawn < line.shownBytes) bar.append(line.shownBytes - drawn, ' ');
        line.shownBytes = drawn;
        out_("\r" + bar);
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
