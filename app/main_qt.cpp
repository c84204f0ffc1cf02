// The program entry of the Linux build.
#include <QApplication>
#include <csignal>
#include <string>

#include "app/orvane_update_app.h"
#include "platform/fatal_signal.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "window/console/console_dialog_host.h"
#include "window/qt/display_text.h"
#include "window/qt/qt_dialog_host.h"

int main(int argc, char** argv) {
    // A write to a device that has gone away must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP end the window as a close does (the Qt host watches for them).
    platform::InstallStopHandlers();
    // A crash (in the vendor's USB library, say) still removes what was unpacked.
    platform::InstallFatalSignalCleanup();
    // Folders of earlier runs that were killed or crashed before their clean-up.
    platform::RemoveStaleTempFolders();

    COrvaneUpdateApp theApp;
    // Without a window there is no need for a display either: no QApplication.
    const console_host::Options console = console_host::ParseArguments(argc, argv);
    // The console shows the texts as the window does: UTF-8, decoded from the package's code
    // page where they are not UTF-8 already.
    if (console.console) {
        return theApp.RunConsole(console, [](const std::string& bytes) {
            return qt_host::DisplayText(bytes).toStdString();
        });
    }

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(qt_host::kApplicationName));
    theApp.InitInstance();
    return 0;
}
