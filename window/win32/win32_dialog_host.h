// The Win32 host: the main window as a modal dialog from template 102, its dialog procedure as the
// window's message table, and a GDI drawing context for painting.
#pragma once

#include "platform/win32/win32_api.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "window/dialog_host.h"
#include "window/drawing.h"

class COrvaneUpdateDlg;

// IDrawingContext over a GDI device context; each operation is the GDI call of the same name.
// The window is needed only to erase the background of the minimised window.
class CGdiDrawingContext : public IDrawingContext {
public:
    CGdiDrawingContext(HDC dc, HWND window) : m_dc(dc), m_window(window) {}

    void* SelectBackgroundPalette(void* palette) override;
    void RealizePalette() override;
    void SetStretchModeColorOnColor() override;
    // SetDIBitsToDevice at (x, y), unscaled. A top-down bitmap (negative height) is drawn with
    // its rows in the order they are stored, top row first. Bit fields and run-length code are
    // GDI's to read: it gets the info header with the masks or the colour table that follow it
    // in the block, as the loader found them. Nothing is drawn when the view is not a bitmap that
    // dib::ReadFormat accepts or its rows (or its whole code) do not fit in it.
    void DrawDib(int x, int y, const DibView& dib) override;
    void EraseIconBackground() override;
    void DrawIcon(int x, int y, intptr_t icon) override;
    int SystemIconWidth() override;
    int SystemIconHeight() override;

private:
    HDC m_dc;
    HWND m_window;
};

class CWin32DialogHost : public IDialogHost {
public:
    // instance: the module whose resources hold templates 100 and 102, string 101 and icon 128.
    explicit CWin32DialogHost(HINSTANCE instance);
    // Workers still running are not waited for (the window object's destruction has stopped
    // them and waited as long as it would); they end with the process.
    ~CWin32DialogHost() override;
    CWin32DialogHost(const CWin32DialogHost&) = delete;
    CWin32DialogHost& operator=(const CWin32DialogHost&) = delete;

    // Runs the main window modally from template 102 with dlg's handlers. Returns the command
    // that ended it (IDOK, IDCANCEL), or -1 when the dialog cannot be created.
    INT_PTR RunModal(COrvaneUpdateDlg& dlg);
    HWND Window() const { return m_window; }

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
    static INT_PTR CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The message table; returns what the dialog procedure returns.
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
    void CentreOnScreen();
    // Closes the handles of workers that have ended.
    void ForgetEndedWorkers();

    HINSTANCE m_instance;
    HWND m_window = nullptr;
    COrvaneUpdateDlg* m_dlg = nullptr;
    // The worker's way to the window: SendMessageA to it. It lives on in the workers, which may
    // outlive the host.
    class WindowNoticeSink : public INoticeSink {
    public:
        void Send(uintptr_t kind, intptr_t value) override;
        std::atomic<HWND> window{nullptr};
        // Set once the dialog is ending; from then on notices are neither sent nor handled.
        std::atomic<bool> ending{false};
    };
    std::shared_ptr<WindowNoticeSink> m_sink = std::make_shared<WindowNoticeSink>();
    std::vector<platform::Thread> m_workers;
    std::map<unsigned, unsigned> m_timers;  // id -> period, as armed
};

// Brings the main window of the update that holds this temp folder's update lock
// (platform::TakeUpdateLock), in another process, to the front, restored when it is minimised.
// False while there is no such window on the screen: its copy is still unpacking, or it runs
// without a window (--console).
bool BringRunningUpdateToFront();
