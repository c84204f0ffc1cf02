#include "platform/stop_request.h"

#include "platform/win32/win32_api.h"

#include <atomic>

namespace platform {
namespace {

// Set once a request has come (manual reset: it stays set).
HANDLE g_stopEvent = nullptr;
// Set by the program once its clean-up is done, for the events after which Windows ends the
// process as soon as the handler returns.
HANDLE g_handledEvent = nullptr;
// CTRL_C_EVENT is 0, so the event alone cannot say whether one came.
std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopCode{0};

// Windows gives a console program about five seconds after a close before it ends it.
constexpr DWORD kCloseCleanupWaitMs = 4000;

void NoteStop(int code) {
    if (!g_stopRequested.exchange(true)) g_stopCode.store(code);
    if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            NoteStop(static_cast<int>(event));
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            NoteStop(static_cast<int>(event));
            WaitForSingleObject(g_handledEvent, kCloseCleanupWaitMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool InstallStopHandlers() {
    // Once per process: a second caller waits until the first has finished.
    static const bool installed = [] {
        g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_handledEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return g_stopEvent != nullptr && g_handledEvent != nullptr &&
               SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    }();
    return installed;
}

bool StopRequested() {
    return g_stopRequested.load();
}

int StopRequestCode() {
    return g_stopCode.load();
}

int StopRequestDescriptor() {
    return -1;
}

void StopRequestHandled() {
    if (g_handledEvent != nullptr) SetEvent(g_handledEvent);
}

void RequestStop(int code) {
    InstallStopHandlers();
    NoteStop(code);
}

void ClearStopRequest() {
    g_stopRequested.store(false);
    g_stopCode.store(0);
    if (g_stopEvent != nullptr) ResetEvent(g_stopEvent);
}

WakeEvent::WakeEvent()
    : handle_(reinterpret_cast<intptr_t>(CreateEventA(nullptr, FALSE, FALSE, nullptr))) {}

WakeEvent::~WakeEvent() {
    if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void WakeEvent::Set() {
    SetEvent(reinterpret_cast<HANDLE>(handle_));
}

WaitResult WakeEvent::Wait(uint32_t timeoutMs) {
    HANDLE handles[2] = {reinterpret_cast<HANDLE>(handle_), g_stopEvent};
    const DWORD count = g_stopEvent != nullptr ? 2 : 1;
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (StopRequested()) return WaitResult::Stop;
    return r == WAIT_OBJECT_0 ? WaitResult::Woken : WaitResult::Timeout;
}

}  // namespace platform
