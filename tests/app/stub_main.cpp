// A tiny updater for the end-to-end tests: packed behind itself with orvane-pack, it starts as
// the Linux program does (the fatal-signal clean-up, the removal of stale temp folders), runs
// the start-up on the test host with its own executable as the package, prints what it
// unpacked, then destroys the window object, which runs the clean-up, and ends.
//   folder<TAB>temp folder     (empty when no private folder could be made)
//   mode<TAB>update mode
//   version<TAB>version text
//   file<TAB>name              one line per entry whose file exists after the start-up
//   usb<TAB>USB status text    after one presence probe (--probe)
//   message<TAB>text           every message box, in order, line ends written as "\n"
// Options, in this order: --probe runs one presence probe after the start-up; --start then
// presses Start Update.
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/fatal_signal.h"
#include "platform/system.h"
#include "tests/support/test_dialog_host.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"

namespace {

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    platform::InstallFatalSignalCleanup();
#ifndef _WIN32
    platform::RemoveStaleTempFolders();
#endif
    bool probe = false, start = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--probe") probe = true;
        if (arg == "--start") start = true;
    }
    TestDialogHost host;
    {
        COrvaneUpdateDlg dlg(host);  // the package path defaults to the running executable
        host.SetDialog(&dlg);
        dlg.LoadPackage();
        std::cout << "folder\t" << dlg.m_tempFolder << "\n";
        std::cout << "mode\t" << dlg.m_updateMode << "\n";
        std::cout << "version\t" << host.controls[ids::kVersionText].text << "\n";
        for (int i = 0; i < dlg.m_extractor.m_entryCount; ++i) {
            const std::string name = dlg.m_extractor.EntryAt(i).name;
            std::error_code ec;
            if (!dlg.m_tempFolder.empty() &&
                std::filesystem::is_regular_file(dlg.m_tempFolder + name, ec)) {
                std::cout << "file\t" << name << "\n";
            }
        }
        std::cout.flush();
        if (probe) {
            dlg.OnPresenceTimer(ids::kTimerPresence);
            std::cout << "usb\t" << host.controls[ids::kUsbStatus].text << "\n";
        }
        if (start) dlg.OnStartUpdate();
        for (const TestMessage& message : host.messages) {
            std::cout << "message\t" << OneLine(message.text) << "\n";
        }
        std::cout.flush();
        host.Close();
        host.SetDialog(nullptr);
    }  // the window object's destruction deletes the unpacked files
    return 0;
}
