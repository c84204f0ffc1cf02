// The application object of the Windows build: registers the common controls, runs the main
// window modally and ends without a message loop of its own.
#include "platform/win32/win32_api.h"
#include <commctrl.h>

#include "app/orvane_update_app.h"
#include "window/orvane_update_dlg.h"
#include "window/win32/win32_dialog_host.h"

namespace {

// The settings key that the framework names for the application; nothing is stored under it.
[[maybe_unused]] constexpr const char* kSettingsKey = "Local AppWizard-Generated Applications";

}  // namespace

bool COrvaneUpdateApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;  // 8 on every Windows
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWin32DialogHost host(GetModuleHandleA(nullptr));
    {
        COrvaneUpdateDlg dlg(host);
        dlg.m_ignoredArguments = m_ignoredArguments;
        host.RunModal(dlg);  // its result is not looked at
    }  // destroying the window object deletes the unpacked files
    return false;
}
