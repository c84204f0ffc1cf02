// The application start of --console, the same on both builds: the window object runs on the
// console host, and its destruction stops a transfer that is still running and deletes the
// unpacked files, as when the window closes.
#include <cstdio>
#include <string_view>
#include <utility>

#include "app/orvane_update_app.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "platform/threads.h"
#include "window/console/console_dialog_host.h"
#include "window/orvane_update_dlg.h"
#include "window/update_history.h"

namespace {

// A stop request that the loop has not acted on within this (its thread is held up in a call
// into the device's library) is carried out by the watchdog: clean-up, then exit 130.
constexpr unsigned kStopWatchdogMs = 1500;

// Writes a piece of the console's text to a C stream and pushes it out at once.
console_host::TextOut StreamOut(std::FILE* stream) {
    return [stream](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    };
}

}  // namespace

std::optional<COrvaneUpdateApp::Answer> COrvaneUpdateApp::AnswerCommandLine(
    const command_line::Options& options) {
    switch (options.action) {
        case command_line::Action::Help:
            return Answer{command_line::UsageText(), false, console_host::kExitCompleted};
        case command_line::Action::Version:
            return Answer{command_line::VersionText(), false, console_host::kExitCompleted};
        case command_line::Action::Refuse:
            return Answer{"OrvaneUpdate: " + options.error + "\n" + command_line::UsageText(), true,
                          console_host::kExitUsage};
        case command_line::Action::Window:
        case command_line::Action::Console:
            break;
    }
    return std::nullopt;
}

int COrvaneUpdateApp::RunConsole(const command_line::Options& options,
                                 console_host::TextForDisplay display, text::Encoding shown) {
    // Ctrl+C and the termination signals end the run as a close ends the window.
    if (!platform::InstallStopHandlers()) {
        StreamOut(stderr)(
            "OrvaneUpdate: Ctrl+C cannot be caught here; it would leave files behind\n");
    }
    platform::StartStopWatchdog(kStopWatchdogMs, console_host::kExitInterrupted);
    history::SetForcedEndResult(console_host::kExitInterrupted,
                                console_host::ExitMeaning(console_host::kExitInterrupted));
    // The history and --log only once a stop can end the run; neither open waits.
    std::string refusals[2];
    history::OpenUserHistory(&refusals[0]);
    if (!options.logFile.empty()) history::OpenExtraLog(options.logFile, &refusals[1]);
    for (const std::string& refusal : refusals) {
        if (!refusal.empty()) StreamOut(stderr)(refusal);
    }
    // With --json the events on stdout replace the texts; nothing else is printed.
    if (options.json) history::SetJsonOut(StreamOut(stdout));
    const console_host::TextOut quiet = [](std::string_view) {};
    int code = console_host::kExitFailed;
    const char* meaningId = "";
    std::string meaning;
    {
        console_host::ConsoleDialogHost host(options.json ? quiet : StreamOut(stdout),
                                             options.json ? quiet : StreamOut(stderr),
                                             !options.json && platform::IsTerminal(stdout),
                                             std::move(display), shown);
        host.SetTerminalColumns([] { return platform::TerminalColumns(stdout); });
        COrvaneUpdateDlg dlg(host);
        if (options.stallTimeoutSeconds) dlg.m_stallLimitMs = *options.stallTimeoutSeconds * 1000;
        code = host.Run(dlg, options.waitSeconds);
        meaningId = host.OutcomeId();
        meaning = host.OutcomeMeaning();
        history::SetEndCause(code == console_host::kExitInterrupted ? history::EndCause::Signal
                                                                    : history::EndCause::Finished);
    }  // the window object's end: the clean-up, and the history's end line
    history::Result(code, meaningId, meaning);
    if (!options.json) {
        StreamOut(stdout)(console_host::SummaryLine(history::RunTotals(), history::RunElapsedMs()));
    }
    platform::StopRequestHandled();
    return code;
}
