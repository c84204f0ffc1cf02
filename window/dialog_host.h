// The dialog host: every window operation that the updater's logic needs, addressed by control
// number as in the dialog templates. COrvaneUpdateDlg calls it; the Qt host, the Win32 host and
// the test host implement it, and each routes its toolkit's events back to the dialog's
// handlers (OnInitDialog, OnPresenceTimer, OnStartUpdate, OnTransferNotice, OnSysCommand, paint).
//
// Every operation is called on the window's thread; the transfer worker reaches the window
// only through the notice sink that it takes with it (NoticeSink).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "window/notice_queue.h"

struct HostRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const HostRect&) const = default;
};

// The resolution of the window's drawing context, in pixels per logical inch, each way.
struct HostDpi {
    int x = 96, y = 96;
    bool operator==(const HostDpi&) const = default;
};

// The icon of a message box. Default is the framework's own choice (the warning icon, with the
// application's name as caption when none is given).
enum class MessageIcon { Default, Information };

// A picture ready to draw: top-down rows of 32-bit pixels 0x00RRGGBB, width * height of them.
struct PixelImage {
    int width = 0;
    int height = 0;
    const uint32_t* pixels = nullptr;
};

class CBaseImage;

class IDialogHost {
public:
    // The longest wait that one JoinWorkersFor takes (a minute: it is called again for more).
    static constexpr unsigned kLongestJoinMs = 60'000;

    virtual ~IDialogHost() = default;

    // Attaches a progress bar object to its control (the control binding).
    virtual void BindProgressBar(int id) = 0;
    // Appends a separator and an item with this command and text to the window's system menu
    // (or to what the toolkit offers instead). Returns false when the window has no such menu.
    virtual bool AppendAboutItem(unsigned command, const std::string& text) = 0;
    // The text of a string resource; empty when it is missing.
    virtual std::string LoadString(int id) = 0;
    // Loads an icon resource; 0 when it is missing. The host owns what it hands out.
    virtual intptr_t LoadIcon(int id) = 0;
    // Sets the window's big or small icon.
    virtual void SetIcon(intptr_t icon, bool big) = 0;

    virtual void SetTitle(const std::string& text) = 0;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    // Moves and resizes a control, in client pixels, and repaints it.
    virtual void MoveControl(int id, const HostRect& place) = 0;
    virtual void SetProgressRange(int id, int low, int high) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;

    // The client rectangle in pixels; its top-left corner is (0, 0).
    virtual HostRect ClientRect() = 0;
    // The window's outer rectangle in screen pixels.
    virtual HostRect WindowRect() = 0;
    // Sets the window's outer size, keeping its position.
    virtual void ResizeWindow(int width, int height) = 0;
    // Where control id stands, in client pixels, and whether it is shown (set to be shown: a
    // control of a window that is not yet visible counts as shown). False when the host has no
    // such control or no places at all (a host without a window keeps this default).
    virtual bool ControlPlace(int /*id*/, HostRect& /*place*/, bool& /*shown*/) { return false; }
    // The resolution that the window's drawing context reports (LOGPIXELSX and LOGPIXELSY of
    // GetDeviceCaps; the logical DPI of a Qt widget). 96 each way where the host has no drawing
    // context (the default).
    virtual HostDpi Dpi() { return {}; }
    // Maps a rectangle in dialog units of the main window's template to client pixels, each
    // edge on its own as MapDialogRect does (so width is the mapped right edge less the mapped
    // left edge). False when the host does not lay out dialog units (the default).
    virtual bool DialogUnitsToPixels(HostRect& /*rect*/) { return false; }

    // A modal message box owned by the window, with an OK button only. An empty caption means
    // the application's name.
    virtual void MessageBox(const std::string& text, const std::string& caption,
                            MessageIcon icon) = 0;
    // Arms a periodic timer; its ticks reach COrvaneUpdateDlg::OnPresenceTimer(id).
    virtual void SetTimer(unsigned id, unsigned periodMs) = 0;
    // Runs the About box modally and returns when it closes.
    virtual void RunAboutBox() = 0;
    // Paints now what has changed in the window, before a pause that keeps it from painting.
    virtual void UpdateWindow() {}
    // Pauses the window's thread: the window neither repaints nor takes input meanwhile. A stop
    // request ends the pause at once; a close that the owner asked for meanwhile is taken
    // before the pause returns, so that Ending() tells of both.
    virtual void Pause(unsigned ms) = 0;
    // True once the window is closing or a stop was requested: no further image may begin.
    virtual bool Ending() { return false; }

    // Starts fn on a new thread at normal priority. Returns false when no thread can be started.
    virtual bool StartWorker(std::function<void()> fn) = 0;
    // Waits at most limitMs until every worker started here has ended; true when none is left.
    // Called on the window's thread when the window closes; notices sent meanwhile are not
    // delivered (see NoticeSink). Workers that still run stay the host's: a later call
    // waits for them again, and the host's destruction no longer waits but leaves them to end
    // with the process.
    virtual bool JoinWorkersFor(unsigned limitMs) = 0;
    // Waits until every worker has ended, however long that takes.
    void JoinWorkers() {
        while (!JoinWorkersFor(kLongestJoinMs)) {
        }
    }
    // Where a worker sends its transfer notices: each reaches COrvaneUpdateDlg::OnTransferNotice
    // on the window's thread, and the sender waits until it has been handled. The worker keeps
    // the pointer for its whole life; once the window has closed the sink refuses notices, and
    // it outlives the host.
    virtual std::shared_ptr<INoticeSink> NoticeSink() = 0;
    // Sends one notice through the sink (the worker's thread).
    void SendTransferNotice(uintptr_t kind, intptr_t value) { NoticeSink()->Send(kind, value); }
};
