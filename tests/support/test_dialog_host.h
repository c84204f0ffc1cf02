// A dialog host without a window: it records every call in order and keeps the state of each
// control, so tests of the logic can look at what the window would show. Worker threads are
// real; their transfer notices go through the window's NoticeQueue and are delivered on the
// test's thread by PumpUntil().
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "window/dialog_host.h"
#include "window/notice_queue.h"
#include "window/worker_threads.h"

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
    void UpdateWindow() override;
    void Pause(unsigned ms) override;
    // True once Close() was called or a stop was requested (platform/stop_request.h).
    bool Ending() override;
    bool StartWorker(std::function<void()> fn) override;
    bool JoinWorkersFor(unsigned limitMs) override;
    std::shared_ptr<INoticeSink> NoticeSink() override;

    // Delivers queued transfer notices to the dialog on this thread until done() is true or
    // timeoutMs passes. Returns done().
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);
    // Delivers notices until every worker has ended (or the timeout).
    bool PumpUntilWorkersEnd(int timeoutMs = 20000);
    // Marks the window closed: notices are no longer delivered and senders return at once.
    void Close();
    // Workers started here that have not ended yet.
    int RunningWorkers() const { return running_->load(); }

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
    // Called at the start of every Pause, on the window's thread (to close the window or ask
    // for a stop during the pause).
    std::function<void()> onPause;
    int workersStarted = 0;
    // Called on the worker's thread before each notice reaches the queue, to hold a worker
    // there. The sink of every worker started from now on keeps its own copy, which may run
    // after this host is gone: it must reach nothing that the host owns.
    std::function<void()> beforeSend;
    // False: the destruction leaves workers that still run to end with the process, as the
    // real hosts do (WorkerThreads), instead of waiting for them.
    bool waitForWorkersOnDestruction = true;

private:
    // Wakes PumpUntil when a notice comes or a worker ends.
    struct Wake {
        platform::Mutex mutex;
        platform::Condition cv;
        bool woken = false;
        void Set() {
            {
                platform::MutexLock lock(mutex);
                woken = true;
            }
            cv.NotifyAll();
        }
    };
    COrvaneUpdateDlg* dlg_ = nullptr;
    int baseX_, baseY_;
    HostRect client_;
    HostRect window_;
    // Shared with the workers, which may outlive the host.
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    std::shared_ptr<NoticeQueue> notices_;
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
    WorkerThreads workers_;
};
