// The console host: runs the updater's window object without a window, for service benches and
// scripts (the update executable started with --console). It drives the same COrvaneUpdateDlg
// as the window hosts and shows on a text console what the window would show:
//
//   start-up        the title and the version text, after OnInitDialog
//   USB status      the probe's text, whenever it changes (the probe runs every 500 ms, as the
//                   window's timer does)
//   progress        one line per image, labelled with the image's label: on a terminal a bar
//                   redrawn in place with the percent, cut to the terminal's width, otherwise
//                   one line at every 10 %
//   completion      the text that the dialog writes on the image's label
//   message boxes   their texts on stderr, and before "USB download failed!" which image
//                   failed and why
//
// It presses Start Update itself as soon as the probe finds the device, and ends when the
// update has ended, with an exit code that says how (see ExitCode).
//
// Every operation runs on the thread that called Run; workers reach it only through its notice
// queue (NoticeSink).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop_request.h"
#include "platform/threads.h"
#include "window/dialog_host.h"
#include "window/notice_queue.h"
#include "window/update_history.h"
#include "window/visible_text.h"
#include "window/worker_threads.h"

class COrvaneUpdateDlg;

namespace console_host {

// How the run ended: the process's exit code.
enum ExitCode : int {
    kExitCompleted = 0,      // every image of the update mode reached the device whole
    kExitFailed = 1,         // a transfer failed, or a check refused an image
    kExitPackage = 2,        // the update cannot begin: the package could not be unpacked
                             // (nothing to send, damaged, ...) or its USB library not loaded
    kExitNoDevice = 3,       // no device came within the wait
    kExitUsage = 64,         // the command line could not be read
    kExitInterrupted = 130,  // stopped by Ctrl+C, SIGINT or SIGTERM
};

// What an exit code of the console means, in a few words of English, and the fixed word for it
// ("completed", "failed", "package-unusable", "no-device", "usage", "stopped").
const char* ExitMeaning(int code);
const char* ExitMeaningId(int code);
// The plain console's last line: "Summary: 1 of 2 images completed, 61440 bytes sent,
// 9.4 s".
std::string SummaryLine(const history::Totals& totals, int64_t elapsedMs);
// The line that says which image failed and why: "image 2 'ORV_DB.hdr' failed: the device was
// unplugged, 30740 of 852500 bytes sent" (the entry's name as the package has it).
std::string FailedImageLine(const history::FailedImage& image);
// The progress line on a terminal, without its leading carriage return: "label [####---] 45%",
// the bar and then the label cut so that it takes at most columns - 1 cells (the last cell
// left free: a terminal that wraps at it would scroll a line each redraw); columns 0: not
// known, the whole line. shown: how label is encoded, which tells what a cell is.
std::string ProgressBarLine(const std::string& label, int percent, int columns,
                            text::Encoding shown);

// Turns the core's 8-bit text (as the package carries it) into what the console shows.
using TextForDisplay = std::function<std::string(const std::string&)>;
// Where the host's text goes, one piece at a time; each piece is to be written out at once (a
// progress bar redrawn in place must show before the next chunk). A plain function rather than
// a stream: the C++ streams would pull their locale machinery into the shipped executable.
using TextOut = std::function<void(std::string_view)>;

class ConsoleDialogHost : public IDialogHost {
public:
    // out: the progress and the texts; err: message boxes and the run's own failures.
    // terminal: out is a terminal, so that the progress bar can be redrawn in place.
    // display: applied to every text before it is printed; none: the bytes as they are.
    // shown: how the printed text is encoded, which tells the C1 controls that are written as
    // escapes (text::VisibleText), like every other control character of a text: a package's
    // texts never reach the terminal with its control sequences.
    ConsoleDialogHost(TextOut out, TextOut err, bool terminal, TextForDisplay display = {},
                      text::Encoding shown = text::Encoding::Utf8);
    // Waits for the workers still running.
    ~ConsoleDialogHost() override;
    ConsoleDialogHost(const ConsoleDialogHost&) = delete;
    ConsoleDialogHost& operator=(const ConsoleDialogHost&) = delete;

    // Runs the initialisation, waits at most waitSeconds for the device, runs the update and
    // returns when it has ended: kExitCompleted, kExitFailed, kExitPackage, kExitNoDevice, or
    // kExitInterrupted when a stop was requested (platform/stop_request.h). A worker still
    // running then is stopped by the destruction of the window object, as when a window closes.
    int Run(COrvaneUpdateDlg& dlg, unsigned waitSeconds);
    // What Run's exit code means: its fixed word and its English phrase, which names the cause
    // where the code has several (a library that cannot be used, or a package that could not
    // be unpacked, are both kExitPackage).
    const char* OutcomeId() const { return outcomeId_; }
    const std::string& OutcomeMeaning() const { return outcomeMeaning_; }
    // Where the terminal's width comes from, asked at each redraw of a progress bar; none (the
    // default): the width is not known.
    void SetTerminalColumns(std::function<int()> columns) { columns_ = std::move(columns); }

    // The pieces of Run for a caller that drives the dialog itself (a bench): the dialog whose
    // handlers get the notices, and one turn of the loop's wait: at most ms for a notice or a
    // stop, and the delivery of what came.
    void Attach(COrvaneUpdateDlg& dlg) { dlg_ = &dlg; }
    platform::WaitResult WaitAndDeliver(uint32_t ms);

    // IDialogHost
    void BindProgressBar(int id) override;
    bool AppendAboutItem(unsigned command, const std::string& text) override;
    std::string LoadString(int id) override;
    intptr_t LoadIcon(int id) override;
    void SetIcon(intptr_t icon, bool big) override;
    void SetTitle(const std::string& text) override;
    void SetControlText(int id, const std::string& text) override;
    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    void MoveControl(int id, const HostRect& place) override;
    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    HostRect ClientRect() override;
    HostRect WindowRect() override;
    void ResizeWindow(int width, int height) override;
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void RunAboutBox() override;
    void Pause(unsigned ms) override;
    bool Ending() override;
    bool StartWorker(std::function<void()> fn) override;
    bool JoinWorkersFor(unsigned limitMs) override;
    std::shared_ptr<INoticeSink> NoticeSink() override;

private:
    // What one handler call of the dialog did, as far as the run's end depends on it.
    struct Observed {
        int messages = 0;
        int messagesBeforeBegin = 0;  // shown while Start Update was still enabled
        int completions = 0;
        int pauses = 0;
        int workers = 0;
    };
    // One progress line: the bar it belongs to, its label and what was shown of it.
    struct ProgressLine {
        int bar = 0;
        std::string label;
        int shownPercent = 0;  // terminal: last percent drawn; otherwise last tenth printed * 10
        size_t shownBytes = 0;  // terminal: the length of the line drawn last
    };

    void PressStartUpdate();
    void DeliverNotices();
    // A stop was requested, or the run is ending by one: the run's end is then kExitInterrupted.
    bool Stopping() const;
    // After a handler call: the outcome, when the update has ended with it.
    std::optional<int> UpdateEnd(const Observed& seen, bool afterFinish) const;
    void Probe();
    void EndProgressLine();
    void PrintLine(const TextOut& stream, const std::string& text);
    // A text as it is printed: for display, with its control characters made visible.
    std::string Shown(const std::string& bytes) const;
    std::string ControlText(int id) const;

    const TextOut out_;
    const TextOut err_;
    const bool terminal_;
    const TextForDisplay display_;
    const text::Encoding shown_;
    COrvaneUpdateDlg* dlg_ = nullptr;

    std::string title_;
    std::map<int, std::string> texts_;
    std::string shownStatus_;
    bool probing_ = false;
    bool started_ = false;  // Start Update was pressed
    bool began_ = false;    // the dialog disabled Start Update: the first image is under way
    std::optional<ProgressLine> line_;
    Observed seen_;
    int messagesShown_ = 0;
    std::optional<int> outcome_;
    const char* outcomeId_ = "";
    std::string outcomeMeaning_;
    std::function<int()> columns_;
    unsigned timerId_ = 0;
    unsigned timerPeriodMs_ = 0;
    bool stopping_ = false;

    platform::WakeEvent wake_;
    // Shared with the workers, which may outlive the host; closed when the run has ended.
    std::shared_ptr<NoticeQueue> notices_;
    WorkerThreads workers_;
};

}  // namespace console_host
