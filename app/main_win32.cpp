// Program entry of the Windows build.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/orvane_update_app.h"
#include "platform/cleanup.h"
#include "platform/console.h"
#include "platform/fatal_signal.h"
#include "platform/stop_request.h"
#include "platform/update_lock.h"
#include "platform/win32/win32_api.h"
#include "window/console/console_dialog_host.h"
#include "window/update_history.h"
#include "window/win32/win32_dialog_host.h"

// The static C++ runtime's own handler of an uncaught exception prints the exception's type,
// demangled, to stderr; its demangler is about a seventh of the executable. A program without a
// console has nowhere to print it, so the handler of that name here ends the program at once,
// and the runtime's is never linked in.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

namespace {

// What a second start is told while another copy runs the update of the same temp folder.
constexpr const char* kAnotherUpdate =
    "Another update is running. Wait until it has ended, then start this one again.";
// How long a second window start looks for the other copy's window, which shows once that copy
// has unpacked its package (both may have been started together, by a double double-click).
constexpr DWORD kOtherWindowWaitMs = 15000;
constexpr DWORD kOtherWindowPollMs = 100;

// Writes text to the stream of the console of whoever started the program, in its code page.
void ToConsole(std::FILE* stream, const std::string& text) {
    const std::string shown = platform::IsTerminal(stream) ? platform::AnsiToConsoleText(text) : text;
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fflush(stream);
}

// A start while another copy holds the update lock: the console run ends with exit 2; the window
// start brings the other copy's window to the front and ends. True when this start goes on after
// all: the other copy ended meanwhile, and its lock is this one's now.
bool GoesOnBesideAnotherUpdate(const command_line::Options& options, int& exitCode) {
    if (options.action == command_line::Action::Console) {
        platform::AttachConsoleOutput();
        ToConsole(stderr, std::string("OrvaneUpdate: ") + kAnotherUpdate + "\n");
        exitCode = console_host::kExitPackage;
        return false;
    }
    exitCode = 0;
    const DWORD began = GetTickCount();
    while (GetTickCount() - began < kOtherWindowWaitMs) {
        if (BringRunningUpdateToFront()) return false;
        if (platform::TakeUpdateLock()) return true;
        Sleep(kOtherWindowPollMs);
    }
    // The other copy shows no window: it runs from a script (--console).
    MessageBoxA(nullptr, kAnotherUpdate, "OrvaneUpdate", MB_OK | MB_ICONINFORMATION);
    return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A crash (in the vendor's USB library, say) still removes what was unpacked, and so does
    // an end through exit that skips the window object's clean-up.
    history::BeginRun();
    platform::InstallFatalSignalCleanup();
    platform::InstallExitCleanup();
    COrvaneUpdateApp app;
    const command_line::Options options = command_line::Parse(__argc, __argv);
    // --help, --version and a wrong command line: on the console of whoever started the
    // program, when it has one (or its output goes to a file or a pipe); in a message box when
    // it was started from the desktop.
    if (const auto answer = COrvaneUpdateApp::AnswerCommandLine(options)) {
        if (platform::AttachConsoleOutput(false)) {
            ToConsole(answer->error ? stderr : stdout, answer->text);
        } else {
            MessageBoxA(nullptr, answer->text.c_str(), "OrvaneUpdate",
                        MB_OK | (answer->error ? MB_ICONERROR : MB_ICONINFORMATION));
        }
        return answer->exitCode;
    }
    // One update at a time in the user's temp folder, where the entries keep their own names: a
    // second copy would overwrite the first one's files and, ending first, delete them.
    if (!platform::TakeUpdateLock()) {
        int exitCode = 0;
        if (!GoesOnBesideAnotherUpdate(options, exitCode)) return exitCode;
    }
    // The history of updates for support (the console's run opens it once its stop handling
    // is armed); a crash is noted in it after the clean-up.
    platform::SetFatalSignalNote(history::NoteCrash);
    platform::SetStopWatchdogNote(history::NoteForcedEnd);
    platform::SetExitCleanupNote(history::NoteExitEnd);
    // The program stays a GUI program; with --console it borrows the console of whoever
    // started it (or makes one), so that the update can run from a script.
    if (options.action == command_line::Action::Console) {
        platform::AttachConsoleOutput();
        // A console shows its own code page; a file or a pipe gets the texts as they are.
        console_host::TextForDisplay display;
        // What the texts become: the console's code page, which is UTF-8 only when someone set
        // it so (chcp 65001); else the package's own code page. Either way their control
        // characters are written as escapes.
        text::Encoding shown = text::Encoding::CodePage;
        if (platform::IsTerminal(stdout)) {
            display = platform::AnsiToConsoleText;
            if (GetConsoleOutputCP() == CP_UTF8) shown = text::Encoding::Utf8;
        }
        return app.RunConsole(options, display, shown);
    }
    history::OpenUserHistory();
    app.m_ignoredArguments = options.ignoredArguments;
    app.InitInstance();
    history::Summary();
    return 0;
}
