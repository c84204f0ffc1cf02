#include "window/win32/win32_dialog_host.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstdint>

#include "platform/stop_request.h"
#include "platform/update_lock.h"
#include "window/controls.h"
#include "window/dib_pixels.h"
#include "window/orvane_update_dlg.h"
#include "window/update_history.h"

namespace {

// The caption of a message box that names none, as the dialog framework gives it.
constexpr const char* kApplicationName = "OrvaneUpdate";
// A string resource longer than this is cut; the About item is far shorter.
constexpr int kStringBufferSize = 256;
// The window property that marks the main window of a running update; its value is the update
// lock's key, so that a second copy finds the window of the copy that holds its lock.
constexpr const char* kUpdateWindowProperty = "OrvaneUpdate.Update";

HANDLE UpdateWindowMark() {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(platform::UpdateLockKey()));
}

struct UpdateWindowSearch {
    HANDLE mark;
    HWND found = nullptr;
};

BOOL CALLBACK FindUpdateWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<UpdateWindowSearch*>(data);
    if (!IsWindowVisible(window) || GetPropA(window, kUpdateWindowProperty) != search->mark) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// True when the view holds everything that SetDIBitsToDevice reads for this bitmap: a sound info
// header, its colour table and every pixel row.
bool DibIsComplete(const DibView& dib) {
    dib::Format format;
    return dib.info != nullptr && dib.bits != nullptr &&
           dib::ReadFormat(dib.info, dib.infoBytes, format) &&
           dib::PixelsFit(format, dib.bitsBytes);
}

}  // namespace

// ---- drawing context ----

void* CGdiDrawingContext::SelectBackgroundPalette(void* palette) {
    return SelectPalette(m_dc, static_cast<HPALETTE>(palette), TRUE);
}

void CGdiDrawingContext::RealizePalette() { ::RealizePalette(m_dc); }

void CGdiDrawingContext::SetStretchModeColorOnColor() { SetStretchBltMode(m_dc, COLORONCOLOR); }

void CGdiDrawingContext::DrawDib(int x, int y, const DibView& dib) {
    if (!DibIsComplete(dib)) return;
    // GDI takes the destination height and the scan-line count as unsigned numbers; a top-down
    // bitmap's negative header height is passed as its row count, which GDI draws top row first.
    const auto rows = static_cast<DWORD>(std::llabs(dib.height));
    SetDIBitsToDevice(m_dc, x, y, static_cast<DWORD>(dib.width), rows, 0, 0, 0,
                      static_cast<UINT>(rows & 0xFFFFu), dib.bits,
                      reinterpret_cast<const BITMAPINFO*>(dib.info), DIB_RGB_COLORS);
}

void CGdiDrawingContext::EraseIconBackground() {
    SendMessageA(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(m_dc), 0);
}

void CGdiDrawingContext::DrawIcon(int x, int y, intptr_t icon) {
    ::DrawIcon(m_dc, x, y, reinterpret_cast<HICON>(icon));
}

int CGdiDrawingContext::SystemIconWidth() { return GetSystemMetrics(SM_CXICON); }

int CGdiDrawingContext::SystemIconHeight() { return GetSystemMetrics(SM_CYICON); }

// ---- host ----

CWin32DialogHost::CWin32DialogHost(HINSTANCE instance) : m_instance(instance) {}

CWin32DialogHost::~CWin32DialogHost() {
    // A worker that is still running touches nothing of the host when it ends.
    if (!JoinWorkersFor(0)) {
        for (platform::Thread& worker : m_workers) worker.Detach();
    }
}

INT_PTR CWin32DialogHost::RunModal(COrvaneUpdateDlg& dlg) {
    m_dlg = &dlg;
    m_sink->ending = false;
    INT_PTR result = DialogBoxParamA(m_instance, MAKEINTRESOURCEA(ids::kDialogMain), nullptr,
                                     MainProc, reinterpret_cast<LPARAM>(this));
    // The window is gone: a worker that is still running must not send to it any more.
    m_sink->ending = true;
    return result;
}

INT_PTR CALLBACK CWin32DialogHost::MainProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* host = reinterpret_cast<CWin32DialogHost*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
        host->m_window = window;
        host->m_sink->window = window;
        SetPropA(window, kUpdateWindowProperty, UpdateWindowMark());
        return host->Handle(message, wParam, lParam);
    }
    auto* host = reinterpret_cast<CWin32DialogHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (host == nullptr || host->m_dlg == nullptr) return FALSE;
    return host->Handle(message, wParam, lParam);
}

INT_PTR CWin32DialogHost::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    COrvaneUpdateDlg& dlg = *m_dlg;
    switch (message) {
        case WM_INITDIALOG: {
            const bool focusFirst = dlg.OnInitDialog();
            CentreOnScreen();
            return focusFirst ? TRUE : FALSE;
        }
        case ids::kMessageTransferNotice: {
            // A notice that was already under way when the dialog began to end is answered
            // without being handled: the next image must not start in a closing window.
            const intptr_t result =
                m_sink->ending ? 0 : dlg.OnTransferNotice(static_cast<uintptr_t>(wParam),
                                                    static_cast<intptr_t>(lParam));
            SetWindowLongPtrA(m_window, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_SYSCOMMAND:
            // FALSE hands every other command (move, close, ...) to the default handling.
            return dlg.OnSysCommand(static_cast<unsigned>(wParam)) ? TRUE : FALSE;
        case WM_PAINT:
            Paint();
            return TRUE;
        case WM_QUERYDRAGICON:
            // One of the messages whose result is the dialog procedure's own return value.
            return static_cast<INT_PTR>(dlg.OnQueryDragIcon());
        case WM_COMMAND:
            if (LOWORD(wParam) == ids::kStartUpdate && HIWORD(wParam) == BN_CLICKED) {
                dlg.OnStartUpdate();
                return TRUE;
            }
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                // Exit is IDOK; Escape and the close box (through WM_CLOSE) give IDCANCEL.
                history::SetEndCause(LOWORD(wParam) == IDOK ? history::EndCause::Exit
                                                            : history::EndCause::Escape);
                m_sink->ending = true;
                EndDialog(m_window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_TIMER:
            dlg.OnPresenceTimer(static_cast<unsigned>(wParam));
            return TRUE;
        case WM_CLOSE:
            history::SetEndCause(history::EndCause::CloseBox);
            return FALSE;  // the default handling turns it into IDCANCEL
        case WM_ENDSESSION:
            // The user logs off, or the system shuts down, with the window open: the process
            // may be ended at any moment once this returns, and the window's own end never
            // comes. No further image is started; a running transfer needs no unpacked file.
            if (wParam != FALSE) {
                history::SetEndCause(history::EndCause::LogOff);
                m_sink->ending = true;
                dlg.DeleteUnpackedFiles();
            }
            return TRUE;
        case WM_DESTROY:
            m_sink->ending = true;
            RemovePropA(m_window, kUpdateWindowProperty);
            return FALSE;
        default:
            return FALSE;
    }
}

void CWin32DialogHost::Paint() {
    PAINTSTRUCT ps;
    HDC paintDc = BeginPaint(m_window, &ps);
    if (IsIconic(m_window)) {
        CGdiDrawingContext dc(paintDc, m_window);
        m_dlg->OnPaint(dc, true);
    } else {
        // The logo is drawn through a context for the whole client area, not the paint
        // context, so that it is clipped only by the client area. BeginPaint has already
        // erased the background and validated the region, which is all the dialog's own
        // painting does.
        HDC clientDc = GetDC(m_window);
        if (clientDc != nullptr) {
            CGdiDrawingContext dc(clientDc, m_window);
            m_dlg->OnPaint(dc, false);
            ReleaseDC(m_window, clientDc);
        }
    }
    EndPaint(m_window, &ps);
}

void CWin32DialogHost::CentreOnScreen() {
    RECT outer;
    if (!GetWindowRect(m_window, &outer)) return;
    RECT work;
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    int x = work.left + (work.right - work.left - width) / 2;
    int y = work.top + (work.bottom - work.top - height) / 2;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32DialogHost::BindProgressBar(int) {
    // The bar objects reach their controls by number through this host; nothing to attach.
}

bool CWin32DialogHost::AppendAboutItem(unsigned command, const std::string& text) {
    HMENU menu = GetSystemMenu(m_window, FALSE);
    if (menu == nullptr) return false;
    return AppendMenuA(menu, MF_SEPARATOR, 0, nullptr) != 0 &&
           AppendMenuA(menu, MF_STRING, command, text.c_str()) != 0;
}

std::string CWin32DialogHost::LoadString(int id) {
    char buffer[kStringBufferSize];
    const int n = LoadStringA(m_instance, static_cast<UINT>(id), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

intptr_t CWin32DialogHost::LoadIcon(int id) {
    // A shared icon from the module's resources: the system frees it with the module.
    return reinterpret_cast<intptr_t>(LoadIconA(m_instance, MAKEINTRESOURCEA(id)));
}

void CWin32DialogHost::SetIcon(intptr_t icon, bool big) {
    SendMessageA(m_window, WM_SETICON, big ? ICON_BIG : ICON_SMALL, static_cast<LPARAM>(icon));
}

void CWin32DialogHost::SetTitle(const std::string& text) { SetWindowTextA(m_window, text.c_str()); }

void CWin32DialogHost::SetControlText(int id, const std::string& text) {
    SetDlgItemTextA(m_window, id, text.c_str());
}

void CWin32DialogHost::ShowControl(int id, bool show) {
    ShowWindow(GetDlgItem(m_window, id), show ? SW_SHOW : SW_HIDE);
}

void CWin32DialogHost::EnableControl(int id, bool enable) {
    HWND control = GetDlgItem(m_window, id);
    // Windows takes the focus from a control that is disabled and gives it to nobody; then no
    // key reaches the dialog, and Escape and Enter do nothing until a click. So the focus goes
    // to Exit first, through the dialog manager, which also gives Exit back its default-button
    // look.
    if (!enable && control != nullptr && GetFocus() == control) {
        HWND exit = GetDlgItem(m_window, ids::kExit);
        if (exit != nullptr && exit != control) {
            SendMessageA(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(exit), TRUE);
        }
    }
    EnableWindow(control, enable ? TRUE : FALSE);
}

void CWin32DialogHost::MoveControl(int id, const HostRect& place) {
    MoveWindow(GetDlgItem(m_window, id), place.x, place.y, place.width, place.height, TRUE);
}

void CWin32DialogHost::SetProgressRange(int id, int low, int high) {
    SendDlgItemMessageA(m_window, id, PBM_SETRANGE, 0,
                        MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
}

void CWin32DialogHost::SetProgressPos(int id, int pos) {
    SendDlgItemMessageA(m_window, id, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

HostRect CWin32DialogHost::ClientRect() {
    RECT r{};
    GetClientRect(m_window, &r);
    return {0, 0, r.right - r.left, r.bottom - r.top};
}

HostRect CWin32DialogHost::WindowRect() {
    RECT r{};
    GetWindowRect(m_window, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void CWin32DialogHost::ResizeWindow(int width, int height) {
    SetWindowPos(m_window, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWin32DialogHost::ControlPlace(int id, HostRect& place, bool& shown) {
    HWND control = GetDlgItem(m_window, id);
    RECT r{};
    if (control == nullptr || !GetWindowRect(control, &r)) return false;
    MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&r), 2);
    place = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    // The style, not IsWindowVisible: the window itself is not shown during the initialisation.
    shown = (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
    return true;
}

HostDpi CWin32DialogHost::Dpi() {
    HostDpi dpi;
    HDC dc = GetDC(m_window);
    if (dc == nullptr) return dpi;
    // A program without DPI awareness is told 96 by Windows 8.1 and later, which then scales
    // the whole window; Windows 7, XP-style scaling and Wine report the real resolution.
    dpi.x = GetDeviceCaps(dc, LOGPIXELSX);
    dpi.y = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(m_window, dc);
    return dpi;
}

bool CWin32DialogHost::DialogUnitsToPixels(HostRect& rect) {
    RECT r{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    if (!MapDialogRect(m_window, &r)) return false;
    rect = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    return true;
}

void CWin32DialogHost::MessageBox(const std::string& text, const std::string& caption,
                                  MessageIcon icon) {
    const UINT type =
        MB_OK | (icon == MessageIcon::Information ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
    MessageBoxA(m_window, text.c_str(), caption.empty() ? kApplicationName : caption.c_str(),
                type);
}

void CWin32DialogHost::SetTimer(unsigned id, unsigned periodMs) {
    m_timers[id] = periodMs;
    ::SetTimer(m_window, id, periodMs, nullptr);
}

void CWin32DialogHost::RunAboutBox() {
    DialogBoxParamA(m_instance, MAKEINTRESOURCEA(ids::kDialogAbout), m_window, AboutProc, 0);
}

INT_PTR CALLBACK CWin32DialogHost::AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void CWin32DialogHost::UpdateWindow() {
    RedrawWindow(m_window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// How often the pause looks at the stop request (the console's Ctrl+C and close events).
constexpr DWORD kPauseSliceMs = 10;

void CWin32DialogHost::Pause(unsigned ms) {
    // The window neither repaints nor takes input meanwhile. What the system and other threads
    // send to it is answered, so a log-off (WM_ENDSESSION) is seen and ends the pause, as a
    // stop request does.
    const DWORD begun = GetTickCount();
    while (!Ending()) {
        const DWORD waited = GetTickCount() - begun;
        if (waited >= ms) break;
        const DWORD slice = ms - waited < kPauseSliceMs ? ms - waited : kPauseSliceMs;
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_SENDMESSAGE) ==
            WAIT_OBJECT_0) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }
    // The input that came meanwhile is taken now: Escape, Exit or the close box end the dialog
    // before a further image begins. Start Update takes no click meanwhile (the update is
    // still under way).
    HWND start = GetDlgItem(m_window, ids::kStartUpdate);
    const bool startWasEnabled = start != nullptr && IsWindowEnabled(start) != FALSE;
    if (startWasEnabled) EnableWindow(start, FALSE);
    // A timer tick that fell due meanwhile is dropped: the probe would answer for the time
    // before the next image. Setting the timer again starts its period afresh, so its next
    // tick comes one period after the pause, as after any other tick.
    MSG msg;
    while (!Ending() && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.message == WM_TIMER && msg.hwnd == m_window) continue;
        if (!IsDialogMessageA(m_window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (!Ending()) {
        for (const auto& [id, periodMs] : m_timers) ::SetTimer(m_window, id, periodMs, nullptr);
    }
    if (startWasEnabled && IsWindow(start)) EnableWindow(start, TRUE);
}

bool CWin32DialogHost::Ending() {
    return m_sink->ending || platform::StopRequested();
}

void CWin32DialogHost::ForgetEndedWorkers() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (WaitForSingleObject(reinterpret_cast<HANDLE>(it->NativeHandle()), 0) == WAIT_OBJECT_0) {
            it->Join();  // it has ended: returns at once
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool CWin32DialogHost::StartWorker(std::function<void()> fn) {
    ForgetEndedWorkers();
    platform::Thread worker;
    if (!worker.Start(std::move(fn))) return false;
    m_workers.push_back(std::move(worker));
    return true;
}

// A worker may be blocked in SendMessageA to this thread when the window closes, and it cannot
// end before that send returns. So the wait pumps the messages sent to this thread: each one is
// answered (the window procedure drops notices once the dialog is ending, and a send to the
// destroyed window fails at once), and the worker goes on to its end. SendMessageTimeout on the
// worker's side would also avoid the deadlock, but a notice of a running window would then be
// dropped after the timeout, e.g. during the 4000 ms pause between two images.
bool CWin32DialogHost::JoinWorkersFor(unsigned limitMs) {
    m_sink->ending = true;
    const DWORD start = GetTickCount();
    while (!m_workers.empty()) {
        const DWORD count = m_workers.size() < MAXIMUM_WAIT_OBJECTS - 1
                                ? static_cast<DWORD>(m_workers.size())
                                : MAXIMUM_WAIT_OBJECTS - 1;
        HANDLE handles[MAXIMUM_WAIT_OBJECTS - 1];
        for (DWORD i = 0; i < count; ++i) {
            handles[i] = reinterpret_cast<HANDLE>(m_workers[i].NativeHandle());
        }
        const DWORD waited = GetTickCount() - start;
        if (waited > limitMs) return false;
        const DWORD r =
            MsgWaitForMultipleObjects(count, handles, FALSE, limitMs - waited, QS_SENDMESSAGE);
        if (r == WAIT_TIMEOUT) return false;
        if (r < WAIT_OBJECT_0 + count) {
            m_workers[r - WAIT_OBJECT_0].Join();  // it has ended: returns at once
            m_workers.erase(m_workers.begin() + (r - WAIT_OBJECT_0));
        } else if (r == WAIT_OBJECT_0 + count) {
            MSG msg;
            // Peeking delivers the sent messages; nothing posted is taken from the queue.
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else {
            return false;  // the wait failed: leave the workers to end with the process
        }
    }
    return true;
}

std::shared_ptr<INoticeSink> CWin32DialogHost::NoticeSink() {
    return m_sink;
}

void CWin32DialogHost::WindowNoticeSink::Send(uintptr_t kind, intptr_t value) {
    const HWND target = window;
    if (ending || target == nullptr) return;
    SendMessageA(target, ids::kMessageTransferNotice, static_cast<WPARAM>(kind),
                 static_cast<LPARAM>(value));
}

bool BringRunningUpdateToFront() {
    UpdateWindowSearch search{UpdateWindowMark()};
    EnumWindows(FindUpdateWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return false;
    if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}
