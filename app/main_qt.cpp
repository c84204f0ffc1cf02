// The program entry of the Linux build.
#include <QApplication>
#include <QMessageLogContext>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/orvane_update_app.h"
#include "platform/cleanup.h"
#include "platform/fatal_signal.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "window/console/console_dialog_host.h"
#include "window/qt/display_text.h"
#include "window/qt/qt_dialog_host.h"
#include "window/update_history.h"

namespace {

void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The one line a start without a display gets; nothing has been unpacked then.
[[noreturn]] void NoDisplay(const std::string& why) {
    Print(stderr, "OrvaneUpdate: no display to show the window on (" + why +
                      "); start it with --console to update without a window\n");
    std::_Exit(console_host::kExitPackage);
}

// What Qt says while it opens its display, held back until it is known whether it could: when
// it cannot, Qt ends the process through a fatal message (a core dump, by default), and the
// user gets one line instead; when it can, the messages are passed on as they came.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage> g_held;
QtMessageHandler g_passOn = nullptr;

void WhileOpeningDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // The platform plugin's own warning ("could not connect to display :1") says more than
        // the fatal message that follows it.
        for (const HeldMessage& held : g_held) {
            if (held.category.rfind("qt.qpa", 0) == 0) NoDisplay(held.text.toStdString());
        }
        NoDisplay(text.section(QLatin1Char('\n'), 0, 0).toStdString());
    }
    g_held.push_back({type, context.category != nullptr ? context.category : "", text});
}

void PassOnHeldMessages() {
    if (g_passOn == nullptr) return;
    for (const HeldMessage& held : g_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        g_passOn(held.type, context, held.text);
    }
    g_held.clear();
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether the command line gives Qt a display of its own to open: its options -platform NAME and
// -display NAME (also with two dashes), which it takes out of argv itself.
bool NamesADisplay(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display") {
            return true;
        }
    }
    return false;
}

// How long the window's thread has to act on a stop request before the watchdog does.
constexpr unsigned kStopWatchdogMs = 1500;

}  // namespace

int main(int argc, char** argv) {
    history::BeginRun();
    COrvaneUpdateApp theApp;
    // --help, --version and a wrong command line are answered before anything else happens:
    // they need neither a display nor the package.
    const command_line::Options options = command_line::Parse(argc, argv);
    if (const auto answer = COrvaneUpdateApp::AnswerCommandLine(options)) {
        Print(answer->error ? stderr : stdout, answer->text);
        return answer->exitCode;
    }

    // A write to a device that has gone away must fail with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP end the window as a close does (the Qt host watches for them).
    platform::InstallStopHandlers();
    // A crash (in the vendor's USB library, say) still removes what was unpacked, and so does
    // an end through exit that skips the window object's clean-up (Qt ends the process so when
    // its display connection breaks).
    platform::InstallFatalSignalCleanup();
    platform::InstallExitCleanup();
    // The history of updates for support (opened by each way of running, once a stop can end
    // it); a crash is noted in it after the clean-up.
    platform::SetFatalSignalNote(history::NoteCrash);
    platform::SetStopWatchdogNote(history::NoteForcedEnd);
    platform::SetExitCleanupNote(history::NoteExitEnd);
    // Folders of earlier runs that were killed or crashed before their clean-up.
    platform::RemoveStaleTempFolders();

    // Without a window there is no need for a display either: no QApplication.
    // The console shows the texts as the window does: UTF-8, decoded from the package's code
    // page where they are not UTF-8 already.
    if (options.action == command_line::Action::Console) {
        return theApp.RunConsole(options, [](const std::string& bytes) {
            return qt_host::DisplayText(bytes).toStdString();
        });
    }

    // The window: the package is unpacked only once there is a display to show it on.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY") &&
        !NamesADisplay(argc, argv)) {
        NoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    }
    g_passOn = qInstallMessageHandler(WhileOpeningDisplay);
    // A stop request that the window's thread has not acted on in time (it is held up in the
    // device's library) is carried out by a watchdog, with the exit status of a close.
    platform::StartStopWatchdog(kStopWatchdogMs, 0);
    std::string refusal;
    if (!history::OpenUserHistory(&refusal) && !refusal.empty()) Print(stderr, refusal);
    QApplication application(argc, argv);
    // Qt has taken its own options (-platform, -display, -style, ...) out of argv: what is left
    // the window ignores.
    theApp.m_ignoredArguments = argc - 1;
    qInstallMessageHandler(g_passOn);
    PassOnHeldMessages();
    QCoreApplication::setApplicationName(QString::fromLatin1(qt_host::kApplicationName));
    theApp.InitInstance();
    history::Summary();
    return 0;
}
