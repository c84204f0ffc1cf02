// A tiny updater for the end-to-end test: packed behind itself with orvane-pack, it runs the
// start-up on the test host with its own executable as the package, prints what it unpacked,
// then destroys the window object, which runs the clean-up, and ends.
//   folder<TAB>temp folder
//   mode<TAB>update mode
//   file<TAB>name          one line per entry whose file exists after the start-up
#include <filesystem>
#include <iostream>

#include "tests/support/test_dialog_host.h"
#include "window/orvane_update_dlg.h"

int main() {
    TestDialogHost host;
    {
        COrvaneUpdateDlg dlg(host);  // the package path defaults to the running executable
        host.SetDialog(&dlg);
        dlg.LoadPackage();
        std::cout << "folder\t" << dlg.m_tempFolder << "\n";
        std::cout << "mode\t" << dlg.m_updateMode << "\n";
        for (int i = 0; i < dlg.m_extractor.m_entryCount; ++i) {
            const std::string name = dlg.m_extractor.EntryAt(i).name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(dlg.m_tempFolder + name, ec)) {
                std::cout << "file\t" << name << "\n";
            }
        }
        std::cout.flush();
        host.SetDialog(nullptr);
    }  // the window object's destruction deletes the unpacked files
    return 0;
}
