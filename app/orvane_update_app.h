// COrvaneUpdateApp, the application object: it prepares the platform, runs the main window
// modally and ends the program when the window closes. Each build defines InitInstance with
// its own toolkit (orvane_update_app_qt.cpp, and the Windows build's counterpart).
#pragma once

#include <optional>
#include <string>

#include "app/command_line.h"
#include "window/console/console_dialog_host.h"

class COrvaneUpdateApp {
public:
    COrvaneUpdateApp() = default;
    virtual ~COrvaneUpdateApp() = default;
    COrvaneUpdateApp(const COrvaneUpdateApp&) = delete;
    COrvaneUpdateApp& operator=(const COrvaneUpdateApp&) = delete;

    // The application start, run once: prepares the platform, constructs the main window
    // object, runs it modally (its result is not looked at) and destroys it, which deletes the
    // unpacked files. Returns false: the application ends without a message loop of its own.
    virtual bool InitInstance();

    // The update without a window (--console, window/console/): the same window object on the
    // console host. Returns the process's exit code (console_host::ExitCode).
    // display: how the build shows the core's 8-bit texts on its console; shown: how the text
    // that display gives is encoded (which bytes are C1 controls, to be written as escapes).
    int RunConsole(const command_line::Options& options, console_host::TextForDisplay display = {},
                   text::Encoding shown = text::Encoding::Utf8);

    // What a command line that is answered without running anything shows: the usage for
    // --help and the version for --version (exit 0), the reason and the usage for a wrong one
    // (exit 64). None for the window and --console. Each build shows it its own way.
    struct Answer {
        std::string text;
        bool error = false;  // stderr (an error box) rather than stdout
        int exitCode = 0;
    };
    static std::optional<Answer> AnswerCommandLine(const command_line::Options& options);

    // The command-line arguments that the window start ignored (command_line::Options); the
    // window object hands the count to the history's start line.
    int m_ignoredArguments = 0;
};
