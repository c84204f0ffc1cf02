// The application start of --console, the same on both builds: the window object runs on the
// console host, and its destruction stops a transfer that is still running and deletes the
// unpacked files, as when the window closes.
#include <cstdio>
#include <string_view>
#include <utility>

#include "app/orvane_update_app.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "window/console/console_dialog_host.h"
#include "window/orvane_update_dlg.h"

namespace {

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
    int code = console_host::kExitFailed;
    {
        console_host::ConsoleDialogHost host(StreamOut(stdout), StreamOut(stderr),
                                             platform::IsTerminal(stdout), std::move(display),
                                             shown);
        COrvaneUpdateDlg dlg(host);
        code = host.Run(dlg, options.waitSeconds);
    }
    platform::StopRequestHandled();
    return code;
}
