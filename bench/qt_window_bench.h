// The real Qt window for the benchmarks that measure it: the offscreen main window of a
// COrvaneUpdateDlg without a package. Its presence timer runs as it always does, every 500 ms,
// on the substitute USB library of the tests (ORVANE_FAKE_USB_LIBRARY), which reports the
// device present (without a device the probe would end an update).
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "window/orvane_update_dlg.h"
#include "window/qt/qt_dialog_host.h"

namespace bench_window {

struct Window {
    Window() : dlg(host, "") {
        ::setenv("ORVANE_FAKE_DEVICE", "present", 1);
        host.Open(dlg);  // the temp folder is made here
        library = dlg.m_tempFolder + "KavoUSB.dll";
        std::filesystem::copy_file(ORVANE_FAKE_USB_LIBRARY, library,
                                   std::filesystem::copy_options::overwrite_existing);
        QApplication::processEvents();
    }
    ~Window() {
        std::error_code ec;
        std::filesystem::remove(library, ec);
    }
    // Starts fn on a worker of the host and runs the window's event loop until fn returned.
    void RunWorker(std::function<void()> fn) {
        QEventLoop loop;
        host.StartWorker([&loop, fn = std::move(fn)] {
            fn();
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
    }
    qt_host::QtDialogHost host;
    COrvaneUpdateDlg dlg;
    std::string library;
};

}  // namespace bench_window
