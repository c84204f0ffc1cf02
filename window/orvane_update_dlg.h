// COrvaneUpdateDlg, the main window object: it holds the whole working state of the updater
// and its handlers. It is toolkit-free: every window operation goes through the dialog host,
// and a host routes its toolkit's events to the On... handlers.
//
// The class is defined across the subsystem folders:
//   window/  the initialisation, the layout for the update mode, painting, About, the texts
//   app/     LoadPackage, DeleteUnpackedFiles
//   device/  the presence probe, PrepareTransfer, the worker and the update sequencer
#pragma once

#include <cstdint>
#include <string>

#include "package/self_extractor.h"
#include "platform/system.h"
#include "window/dialog_host.h"
#include "window/drawing.h"

class CBaseImage;

// A progress bar object bound to its control (range and position through the host).
class CProgressCtrl {
public:
    void Attach(IDialogHost* host, int id) {
        m_host = host;
        m_id = id;
    }
    void SetRange(int low, int high) {
        if (m_host) m_host->SetProgressRange(m_id, low, high);
    }
    void SetPos(int pos) {
        if (m_host) m_host->SetProgressPos(m_id, pos);
    }
    int Id() const { return m_id; }

private:
    IDialogHost* m_host = nullptr;
    int m_id = 0;
};

class COrvaneUpdateDlg {
public:
    // packagePath: the file that carries the package; the running executable by default.
    explicit COrvaneUpdateDlg(IDialogHost& host,
                              std::string packagePath = platform::OwnExecutablePath());
    // Stops a running transfer worker and waits for it (bounded), then runs the clean-up.
    virtual ~COrvaneUpdateDlg();
    COrvaneUpdateDlg(const COrvaneUpdateDlg&) = delete;
    COrvaneUpdateDlg& operator=(const COrvaneUpdateDlg&) = delete;

    // --- window/ ---
    // The control binding: attaches the three bars to 1009, 1004 and 1008, in that order.
    void DoDataExchange();
    // The initialisation; the host shows the window, centred, after it returns. Returns true so
    // that the focus goes to the first control that takes it, Exit.
    bool OnInitDialog();
    // Lays out the progress area for the update mode, once, during the initialisation, then
    // grows the window where a shown control would be cut off (GrowToFitControls).
    void LayoutForMode();
    // Grows the window, never shrinking it, so that every shown control of the template lies
    // inside the client area with the template's margin (layout::ClientSizeToFit). Changes
    // nothing where every shown control already fits, or where the host has no places. A host
    // that learns its window's frame only after the initialisation calls it again then.
    void GrowToFitControls();
    // Fills the language table and writes the title and the control texts.
    void LoadLanguageTable();
    // System command: 16 (with the low four bits cleared) runs the About box. Returns false
    // when the command is not handled here and takes the host's default handling.
    bool OnSysCommand(unsigned command);
    // Paints the logo (or, minimised, the icon) into the client area's drawing context.
    void OnPaint(IDrawingContext& dc, bool minimised);
    intptr_t OnQueryDragIcon() const { return m_hIcon; }

    // --- app/ ---
    void LoadPackage();
    void DeleteUnpackedFiles();

    // --- device/ ---
    // Timer 10: one presence probe. Other timer numbers change nothing.
    void OnPresenceTimer(unsigned timer);
    void OnStartUpdate();
    void BeginStep();
    // The transfer notice (kind 3 progress, kind 5 finish); always returns 0.
    intptr_t OnTransferNotice(uintptr_t kind, intptr_t value);
    // 1 when the download pipe is open and the image is in memory, 0 otherwise.
    int PrepareTransfer();
    // Stops a running worker (it stops retrying, sends nothing more, and a write or drain it
    // blocks in is interrupted) and waits for it, at most device::kStopLimitMs. True when no
    // worker is left; false when one still blocks (on a device that ignores the interrupt): it
    // is left to end with the process and touches nothing that the clean-up removes.
    bool StopTransfer();

    IDialogHost& Host() { return m_host; }
    // A message box owned by the window; its text also goes into the history.
    void ShowMessage(const std::string& text, const std::string& caption = "",
                     MessageIcon icon = MessageIcon::Default);

    // The working state, in declaration order. Public for the hosts and tests to read; only the
    // handlers above write it, on the window's thread.
    CSelfExtractor m_extractor;
    CBaseImage* m_pLogo = nullptr;
    std::string m_tempFolder;
    int32_t m_updateMode = 0;
    int32_t m_busy = 0;
    int32_t m_devicePresent = 0;
    std::string m_imagePath;
    uint16_t m_step = 0;
    intptr_t m_hIcon = 0;
    CProgressCtrl m_voiceBar;
    CProgressCtrl m_databaseBar;
    CProgressCtrl m_firmwareBar;
    // Why the last presence probe could not use the USB access library (its path and the
    // loader's reason); empty when it could. The console host reports it: a library that does
    // not load is a problem of the package, not a missing device.
    std::string m_usbLibraryProblem;
    // A write or drain of a transfer that has not returned after this long has failed: the
    // device has stopped taking data. Far beyond any pause that a device takes to erase or
    // store; a bench may set a shorter one (--console --stall-timeout).
    static constexpr uint32_t kStallLimitMs = 30'000;
    uint32_t m_stallLimitMs = kStallLimitMs;
    // Arguments on the command line that the window's start ignored (a dropped file's path, a
    // shortcut's arguments): counted in the history's start line, never named.
    int32_t m_ignoredArguments = 0;

private:
    IDialogHost& m_host;  // stands in for the framework's dialog base
};
