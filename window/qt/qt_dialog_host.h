// The Qt host: builds the main window and the About box from their dialog templates as Qt
// widgets, carries out every IDialogHost operation on them, and routes Qt's events to the
// handlers of COrvaneUpdateDlg (its "message table"):
//   paint             -> OnPaint (the logo, unscaled, at the client area's top-left corner)
//   Start Update      -> OnStartUpdate
//   timer             -> OnPresenceTimer(id)
//   transfer notice   -> OnTransferNotice(kind, value), delivered from the worker's thread
//   About item        -> OnSysCommand(16), from the context menu or F1 (Linux windows have no
//                        system menu)
//   Exit              -> accept;  Escape, the close box, SIGTERM/SIGINT/SIGHUP -> reject
//   Enter, Space      -> press the button that has the focus (Enter: Exit when none has it)
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/dialog_host.h"
#include "window/notice_queue.h"
#include "window/qt/dialog_units.h"
#include "window/qt/qt_drawing_context.h"
#include "window/templates.h"
#include "window/worker_threads.h"

class COrvaneUpdateDlg;
class QFont;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace qt_host {

// The application's name: the caption of a message box that names none.
inline constexpr const char* kApplicationName = "OrvaneUpdate";
// Where the icon resource 128 is kept among the Qt resources.
inline constexpr const char* kAppIconResource = ":/orvane/orvane.ico";

// The font of a dialog template, as Qt resolves it: the template's face when the system has
// it, else the system's sans-serif font, at the template's point size.
QFont TemplateFont(const templates::Dialog& dialog);
// The base units of that font (see dialog_units.h).
BaseUnits TemplateBaseUnits(const templates::Dialog& dialog);

// Builds the controls of a template as children of parent, at their places converted with the
// base units, in template (and tab) order. Returns the widgets in template order.
std::vector<QWidget*> BuildTemplateControls(QWidget& parent, const templates::Dialog& dialog,
                                            const BaseUnits& base, const QIcon& icon);

class MainWindow;

class QtDialogHost : public IDialogHost {
public:
    // Builds the main window from template 102, still hidden. A QApplication must exist.
    QtDialogHost();
    // Destroys the window. Workers still running are not waited for (the window object's
    // destruction has stopped them and waited as long as it would); they end with the process.
    ~QtDialogHost() override;
    QtDialogHost(const QtDialogHost&) = delete;
    QtDialogHost& operator=(const QtDialogHost&) = delete;

    // Runs the initialisation, then shows the window centred on the screen; the window is not
    // visible before OnInitDialog returns. Called once per host.
    void Open(COrvaneUpdateDlg& dlg);
    // Open, then the modal loop until the window closes. Returns QDialog::Accepted (Exit,
    // Enter) or QDialog::Rejected (Escape, the close box).
    int RunModal(COrvaneUpdateDlg& dlg);

    // For tests and the application: the window, a control by number (null when it has none),
    // the About box while it is shown (else null), and the base units of the window's font.
    QDialog* Window() const;
    QWidget* Control(int id) const;
    QDialog* AboutBox() const { return m_aboutBox; }
    BaseUnits Units() const { return m_units; }
    const DibImageCache& ImageCache() const { return m_imageCache; }
    // True once the window has closed: notices are no longer delivered.
    bool Closed() const;

    // IDialogHost
    void BindProgressBar(int id) override;
    bool AppendAboutItem(unsigned command, const std::string& text) override;
    std::string LoadString(int id) override;
    intptr_t LoadIcon(int id) override;
    void SetIcon(intptr_t icon, bool big) override;
    void SetTitle(const std::string& text) override;
    void SetControlText(int id, const std::string& text) override;
    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    void MoveControl(int id, const HostRect& place) override;
    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    HostRect ClientRect() override;
    HostRect WindowRect() override;
    void ResizeWindow(int width, int height) override;
    bool ControlPlace(int id, HostRect& place, bool& shown) override;
    HostDpi Dpi() override;
    bool DialogUnitsToPixels(HostRect& rect) override;
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void RunAboutBox() override;
    void UpdateWindow() override;
    void Pause(unsigned ms) override;
    bool Ending() override;
    bool StartWorker(std::function<void()> fn) override;
    bool JoinWorkersFor(unsigned limitMs) override;
    std::shared_ptr<INoticeSink> NoticeSink() override;

private:
    friend class MainWindow;

    // The About item's command and text (what the context menu and F1 offer), if appended.
    struct AboutItem {
        unsigned command = 0;
        QString text;
        bool present = false;
    };

    void OnWindowFinished();
    // The frame's width and height around the client area; empty while unknown.
    QSize FrameExtent() const;
    // Applies an outer size that was asked for before the window manager framed the window.
    void ApplyPendingOuterSize();
    // On the window's thread: hands the notices that workers queued to the dialog, in order.
    void DeliverNotices();
    // Wakes the window's thread for DeliverNotices; false when that cannot be done.
    bool WakeWindow();
    void RunAboutItem();
    // A termination signal came: closes the boxes that are open, then the window.
    void CloseForStopRequest();
    void Centre();

    std::unique_ptr<MainWindow> m_window;
    std::optional<QSize> m_pendingOuter;
    std::map<int, QWidget*> m_controls;
    BaseUnits m_units;
    QIcon m_appIcon;
    DibImageCache m_imageCache;
    AboutItem m_aboutItem;
    COrvaneUpdateDlg* m_dlg = nullptr;
    std::map<unsigned, QTimer*> m_timers;  // owned by the window
    QPointer<QDialog> m_aboutBox;

    // Workers wake the window's thread through this eventfd: a write there is all that crosses
    // from a worker to the event loop, so no memory made by a worker is read by the loop.
    int m_wakeFd = -1;
    QSocketNotifier* m_wakeNotifier = nullptr;  // owned by the window
    // Shared with the workers, which may outlive the host; closed when the window closes.
    std::shared_ptr<NoticeQueue> m_notices;

    WorkerThreads m_workers;
};

}  // namespace qt_host
