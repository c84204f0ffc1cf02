/*
 * Stands in for the dialog's window: the setters log a line in calls and write the result into
 * plain fields, so a test can check both the order of the calls and the final state. The
 * constructor lays the controls out from the template, and later layout calls work on those pixel
 * places. Worker threads share three heap objects with the host: the notice queue, the count of
 * running workers and the wake flag. Workers put notices into the queue, and nothing reaches the
 * dialog until the test's thread calls PumpUntil, which also runs the hooks. Closing the queue
 * ends delivery, and the destructor does this before it waits for the threads.
 */
#include "tests/support/test_dialog_host.h"

#include <algorithm>

#include "platform/stop_request.h"
#include "platform/system.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/templates.h"

namespace {

// du * base / units rounded to the nearest pixel, halves up (dialog units are never negative).
int Pixels(int du, int base, int units) { return (2 * du * base + units) / (2 * units); }

constexpr int kFrameWidth = 6;
constexpr int kFrameHeight = 30;

}  // namespace

TestDialogHost::TestDialogHost(int baseX, int baseY)
    : baseX_(baseX),
      baseY_(baseY),
      notices_(std::make_shared<NoticeQueue>([wake = wake_] {
          // The lambda holds its own copy of the shared pointer, so the queue can still call it
          // after the host is gone. wake_ is declared before notices_ and therefore exists when
          // this initializer copies it.
          wake->Set();
          return true;
      })) {
    const auto& dialog = templates::kMainDialog;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const auto& c = dialog.controls[i];
        TestControl& tc = controls[c.id];
        tc.text = std::string(c.text);
        tc.place = {c.x, c.y, c.width, c.height};
        DialogUnitsToPixels(tc.place);
    }
    client_ = {0, 0, dialog.width, dialog.height};
    DialogUnitsToPixels(client_);
    // With the default base units the client area is 570 x 642, so the window starts as 576 x 672.
    window_ = {100, 100, client_.width + kFrameWidth, client_.height + kFrameHeight};
}

// Looks the id up with find because operator[] would create a control that the template does not
// have. For an unknown id both outputs stay as they were.
bool TestDialogHost::ControlPlace(int id, HostRect& place, bool& shown) {
    const auto it = controls.find(id);
    if (it == controls.end()) return false;
    place = it->second.place;
    shown = it->second.visible;
    return true;
}

bool TestDialogHost::DialogUnitsToPixels(HostRect& r) {
    // Rounds the edges, not the sizes, so controls that touch in dialog units also touch in
    // pixels. With baseX 7, x 1 and width 1 give edges 2 and 4; the neighbour at x 2 with the same
    // width gets 4 and 5, one pixel narrower but without a gap.
    const int left = Pixels(r.x, baseX_, 4), right = Pixels(r.x + r.width, baseX_, 4);
    const int top = Pixels(r.y, baseY_, 8), bottom = Pixels(r.y + r.height, baseY_, 8);
    r = {left, top, right - left, bottom - top};
    return true;
}

TestDialogHost::~TestDialogHost() {
    // Must come before the join: no one pumps notices now, and closing makes senders return, so a
    // worker inside Send can finish.
    Close();
    if (waitForWorkersOnDestruction) JoinWorkers();
}

void TestDialogHost::BindProgressBar(int id) { calls.push_back("bind " + std::to_string(id)); }

bool TestDialogHost::AppendAboutItem(unsigned command, const std::string& text) {
    calls.push_back("menu " + std::to_string(command) + " " + text);
    // The attempt is logged even without a system menu, but menuItems then stays unchanged.
    if (!hasSystemMenu) return false;
    menuItems.emplace_back(command, text);
    return true;
}

std::string TestDialogHost::LoadString(int id) {
    calls.push_back("string " + std::to_string(id));
    return id == ids::kStringAboutItem ? std::string(templates::kAboutItemText) : std::string();
}

intptr_t TestDialogHost::LoadIcon(int id) {
    calls.push_back("loadicon " + std::to_string(id));
    // The id itself serves as the handle, so the later "icon big" and "icon small" lines show
    // which resource was set.
    return id;
}

void TestDialogHost::SetIcon(intptr_t icon, bool big) {
    calls.push_back(std::string("icon ") + (big ? "big " : "small ") + std::to_string(icon));
}

void TestDialogHost::SetTitle(const std::string& text) {
    calls.push_back("title " + text);
    title = text;
}

void TestDialogHost::SetControlText(int id, const std::string& text) {
    calls.push_back("text " + std::to_string(id) + " " + text);
    controls[id].text = text;
}

void TestDialogHost::ShowControl(int id, bool show) {
    calls.push_back(std::string(show ? "show " : "hide ") + std::to_string(id));
    controls[id].visible = show;
}

void TestDialogHost::EnableControl(int id, bool enable) {
    calls.push_back(std::string(enable ? "enable " : "disable ") + std::to_string(id));
    controls[id].enabled = enable;
}

void TestDialogHost::MoveControl(int id, const HostRect& place) {
    calls.push_back("move " + std::to_string(id) + " " + std::to_string(place.x) + "," +
                    std::to_string(place.y) + " " + std::to_string(place.width) + "x" +
                    std::to_string(place.height));
    controls[id].place = place;
}

void TestDialogHost::SetProgressRange(int id, int low, int high) {
    calls.push_back("range " + std::to_string(id) + " " + std::to_string(low) + "-" +
                    std::to_string(high));
    controls[id].rangeLow = low;
    controls[id].rangeHigh = high;
}

void TestDialogHost::SetProgressPos(int id, int pos) {
    calls.push_back("pos " + std::to_string(id) + " " + std::to_string(pos));
    controls[id].pos = pos;
}

void TestDialogHost::ResizeWindow(int width, int height) {
    calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    // The frame is taken from the old sizes, so this must run before window_ changes. From 576 x
    // 672 around 570 x 642, a resize to 676 x 700 leaves a client area of 670 x 670.
    int frameW = window_.width - client_.width;
    int frameH = window_.height - client_.height;
    window_.width = width;
    window_.height = height;
    client_.width = width - frameW;
    client_.height = height - frameH;
}

void TestDialogHost::MessageBox(const std::string& text, const std::string& caption,
                                MessageIcon icon) {
    calls.push_back("message " + text);
    messages.push_back({text, caption, icon});
}

void TestDialogHost::SetTimer(unsigned id, unsigned periodMs) {
    calls.push_back("timer " + std::to_string(id) + " " + std::to_string(periodMs));
    timers[id] = periodMs;
}

void TestDialogHost::RunAboutBox() {
    calls.push_back("about");
    ++aboutBoxRuns;
}

void TestDialogHost::UpdateWindow() { calls.push_back("update"); }

void TestDialogHost::Pause(unsigned ms) {
    calls.push_back("pause " + std::to_string(ms));
    pauses.push_back(ms);
    // The hook runs even when the sleep is switched off, and ahead of it, so a close or stop asked
    // for here is already in force when Pause returns.
    if (onPause) onPause();
    if (realPauses) platform::SleepMs(ms);
}

bool TestDialogHost::Ending() { return notices_->Closed() || platform::StopRequested(); }

bool TestDialogHost::StartWorker(std::function<void()> fn) {
    calls.push_back("worker");
    ++workersStarted;
    // Counted before the thread starts: a quick worker could otherwise lower the count first, and
    // PumpUntilWorkersEnd could see 0 too early.
    ++*running_;
    // Captures the shared objects and not this, because the worker may outlive the host.
    const bool started = workers_.Start([running = running_, wake = wake_, fn = std::move(fn)] {
        fn();
        // Lowered before the wake, so a pump that wakes up finds the new count.
        --*running;
        wake->Set();
    });
    // The function did not run, so nothing else takes this count back. workersStarted keeps the
    // failed attempt.
    if (!started) --*running_;
    return started;
}

bool TestDialogHost::JoinWorkersFor(unsigned limitMs) { return workers_.JoinFor(limitMs); }

namespace {

// A sink that runs the test's hook before each notice and then queues it.
class HookedSink : public INoticeSink {
public:
    HookedSink(std::function<void()> hook, std::shared_ptr<NoticeQueue> queue)
        : hook_(std::move(hook)), queue_(std::move(queue)) {}
    void Send(uintptr_t kind, intptr_t value) override {
        hook_();
        queue_->Send(kind, value);
    }

private:
    const std::function<void()> hook_;
    const std::shared_ptr<NoticeQueue> queue_;
};

}  // namespace

std::shared_ptr<INoticeSink> TestDialogHost::NoticeSink() {
    if (beforeSend) return std::make_shared<HookedSink>(beforeSend, notices_);
    return notices_;
}

bool TestDialogHost::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    // Between two looks at done() when nothing came: a worker's end wakes the wait early.
    constexpr uint64_t kLookMs = 10;
    while (!done()) {
        // Each notice is recorded, shown to the hook and then handed to the dialog, in that order.
        // The result turns false as soon as done() holds, so later notices can stay queued for the
        // next pump.
        const int delivered = notices_->Deliver([&](uintptr_t kind, intptr_t value) {
            notices.emplace_back(kind, value);
            if (onNotice) onNotice(kind, value);
            if (dlg_ != nullptr) dlg_->OnTransferNotice(kind, value);
            return !done();
        });
        if (delivered > 0) continue;
        const uint64_t now = platform::MonotonicMs();
        // The deadline is looked at only after a round that delivered nothing. done() gets a last
        // look, since it may have come true meanwhile.
        if (now >= deadline) return done();
        platform::MutexLock lock(wake_->mutex);
        // now is below deadline here, so the subtraction cannot wrap. The flag keeps a wake that
        // came between the delivery and this wait from being lost.
        wake_->cv.WaitFor(lock, static_cast<uint32_t>(std::min(deadline - now, kLookMs)),
                          [&] { return wake_->woken; });
        wake_->woken = false;
    }
    return true;
}

bool TestDialogHost::PumpUntilWorkersEnd(int timeoutMs) {
    return PumpUntil([this] { return running_->load() == 0; }, timeoutMs);
}

void TestDialogHost::Close() { notices_->Close(); }
