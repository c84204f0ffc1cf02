// Program entry of the Windows build.
#include "platform/win32/win32_api.h"

#include <cstdlib>

#include "app/orvane_update_app.h"
#include "platform/console.h"
#include "window/console/console_dialog_host.h"

// The static C++ runtime's own handler of an uncaught exception prints the exception's type,
// demangled, to stderr; its demangler is about a seventh of the executable. A program without a
// console has nowhere to print it, so the handler of that name here ends the program at once,
// and the runtime's is never linked in.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    COrvaneUpdateApp app;
    // The program stays a GUI program; with --console it borrows the console of whoever
    // started it (or makes one), so that the update can run from a script.
    const console_host::Options console = console_host::ParseArguments(__argc, __argv);
    if (console.console) {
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
        return app.RunConsole(console, display, shown);
    }
    app.InitInstance();
    return 0;
}
