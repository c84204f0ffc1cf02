// The program entry of the Linux build.
#include <QApplication>
#include <csignal>

#include "app/orvane_update_app.h"
#include "window/qt/qt_dialog_host.h"

int main(int argc, char** argv) {
    // A write to a device that has gone away must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(qt_host::kApplicationName));

    COrvaneUpdateApp theApp;
    theApp.InitInstance();
    return 0;
}
