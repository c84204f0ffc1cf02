// Program entry of the Windows build.
#include "platform/win32/win32_api.h"

#include <cstdlib>

#include "app/orvane_update_app.h"
#include "platform/console.h"
#include "window/console/console_dialog_host.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    COrvaneUpdateApp app;
    // The program stays a GUI program; with --console it borrows the console of whoever
    // started it (or makes one), so that the update can run from a script.
    const console_host::Options console = console_host::ParseArguments(__argc, __argv);
    if (console.console) {
        platform::AttachConsoleOutput();
        // A console shows its own code page; a file or a pipe gets the texts as they are.
        console_host::TextForDisplay display;
        if (platform::IsTerminal(stdout)) display = platform::AnsiToConsoleText;
        return app.RunConsole(console, display);
    }
    app.InitInstance();
    return 0;
}
