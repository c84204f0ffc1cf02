// The application start of the Linux build, on Qt.
#include <QCoreApplication>
#include <memory>

#include "app/orvane_update_app.h"
#include "window/orvane_update_dlg.h"
#include "window/qt/qt_dialog_host.h"

namespace {

// The framework's settings key. It is only named: nothing is stored under it.
constexpr const char* kSettingsKey = "Local AppWizard-Generated Applications";

}  // namespace

bool COrvaneUpdateApp::InitInstance() {
    // 1. The common control classes need no registration: Qt's widgets are ready to use.
    // 2. The framework's own initialisation is the QApplication that main() made; Qt needs no
    //    switch for hosted controls.
    // 3. The settings key is named, and nothing is stored under it.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kSettingsKey));

    // 4. The main window object, run modally; the host outlives it, since the window object's
    //    destruction waits for its workers through the host.
    qt_host::QtDialogHost host;
    auto dlg = std::make_unique<COrvaneUpdateDlg>(host);
    dlg->m_ignoredArguments = m_ignoredArguments;
    host.RunModal(*dlg);
    // 5. Destroying it deletes every unpacked file.
    dlg.reset();
    // 6. No message loop of our own follows.
    return false;
}
