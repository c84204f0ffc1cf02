// A dialog host without a window: it records every call in order and keeps the state of each
// control, so tests of the logic can look at what the window would show. Worker threads are
// real; their transfer notices are queued and delivered on the test's thread by Pump().
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "window/dialog_host.h"

class COrvaneUpdateDlg;

struct TestControl {
    std::string text;
    bool visible = true;
    bool enabled = true;
    HostRect place;
    int rangeLow = 0, rangeHigh = 100;
    int pos = 0;
};

struct TestMessage {
    std::string text;
    std::string caption;
    MessageIcon icon;
};

class TestDialogHost : public IDialogHost {
public:
    // Controls start with the texts and places of template 102 laid out for a font of these
    // base units (average character width, height in pixels), as Windows converts dialog units;
    // the client area is the template's size, the frame 6 pixels wide and 30 high. The default,
    // 8 x 16, is two pixels per dialog unit each way: a client area of 570 x 642.
    explicit TestDialogHost(int baseX = 8, int baseY = 16);
    ~TestDialogHost() override;

    void SetDialog(COrvaneUpdateDlg* dlg) { dlg_ = dlg; }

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
    HostRect ClientRect() override { return client_; }
    HostRect WindowRect() override { return window_; }
    void ResizeWindow(int width, int height) override;
    bool ControlPlace(int id, HostRect& place, bool& shown) override;
    HostDpi Dpi() override { return dpi; }
    bool DialogUnitsToPixels(HostRect& rect) override;
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void RunAboutBox() override;
    void Pause(unsigned ms) override;
    bool StartWorker(std::function<void()> fn) override;
    bool JoinWorkersFor(unsigned limitMs) override;
    void SendTransferNotice(uintptr_t kind, intptr_t value) override;

    // Delivers queued transfer notices to the dialog on this thread until done() is true or
    // timeoutMs passes. Returns done().
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
    // Delivers notices until every worker has ended (or the timeout).
    bool PumpUntilWorkersEnd(int timeoutMs = 20000);
    // Marks the window closed: notices are no longer delivered and senders return at once.
    void Close();

    // What was recorded.
    std::vector<std::string> calls;  // one line per call, e.g. "text 1000 USB : O (connected)"
    std::map<int, TestControl> controls;
    std::string title = "OrvaneUpdate";
    std::vector<TestMessage> messages;
    std::vector<unsigned> pauses;
    std::map<unsigned, unsigned> timers;  // id -> period
    std::vector<std::pair<unsigned, std::string>> menuItems;
    std::vector<std::pair<uintptr_t, intptr_t>> notices;  // every notice delivered, in order
    int aboutBoxRuns = 0;
    bool hasSystemMenu = true;
    // What Dpi() reports; set it before the layout runs.
    HostDpi dpi;
    // Called for every delivered notice before the dialog handles it (to inject events).
    std::function<void(uintptr_t, intptr_t)> onNotice;
    // When false, Pause() returns at once instead of sleeping.
    bool realPauses = false;
    int workersStarted = 0;

private:
    struct Notice {
        uintptr_t kind;
        intptr_t value;
        bool handled = false;
    };
    COrvaneUpdateDlg* dlg_ = nullptr;
    int baseX_, baseY_;
    HostRect client_;
    HostRect window_;
    platform::Mutex mutex_;
    platform::Condition cv_;
    std::deque<Notice*> queue_;
    bool closed_ = false;
    std::vector<platform::Thread> workers_;
    std::atomic<int> running_{0};
};
