// The transfer notice as a synchronous send: a worker hands its notice to the window's thread
// and waits until that thread has handled it. The Qt, the console and the test host deliver
// their notices through one NoticeQueue; the Win32 host sends a window message instead.
//
// A worker holds its sink through a shared pointer that it took when it started, so the sink
// outlives every worker that can reach it, also one that its host left behind: once the host
// has closed it, the sink refuses every notice and touches nothing of the host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/threads.h"

// Where a worker sends its transfer notices.
class INoticeSink {
public:
    virtual ~INoticeSink() = default;
    // Worker's thread: delivers the notice to the window's thread and waits until it has been
    // handled. Once the sink is closed it returns at once without delivering anything.
    virtual void Send(uintptr_t kind, intptr_t value) = 0;
};

class NoticeQueue : public INoticeSink {
public:
    // wake: makes the window's thread call Deliver soon (an event for its loop). It is called
    // with the queue's lock held, and never after Close; false means the thread cannot be
    // woken, and the notice is then given up.
    explicit NoticeQueue(std::function<bool()> wake);
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    void Send(uintptr_t kind, intptr_t value) override;

    // Handles a notice on the window's thread; returns false to stop delivering after it.
    using Handler = std::function<bool(uintptr_t kind, intptr_t value)>;
    // Window's thread: hands the queued notices to handle, oldest first, and waits a little for
    // the next one while they come fast (see the spans below). Notices taken after Close are
    // answered without being handed over. Returns after budget at the latest (and wakes the
    // thread again for what is left), when none is left, or when handle returned false.
    // handle may run a modal loop in which Deliver is entered again: each sender waits for its
    // own notice only. Returns how many notices were taken.
    int Deliver(const Handler& handle, std::chrono::microseconds budget = kDeliveryBudget);

    // Any thread: from now on notices are refused; a sender whose notice was not yet taken
    // returns at once. A notice already taken is still finished with.
    void Close();
    bool Closed() const;
    // Any thread: notices sent and not yet taken.
    bool Pending() const;

    // A wake-up of the window's thread through its loop and one of the sender cost tens of
    // microseconds each, as much as a fast device takes for a chunk. So each side first waits
    // a little without sleeping: the sender for its notice to be handled, the window's thread,
    // after a notice, for the next one, but only while notices came that fast so far. Both
    // waits are short and happen only around notices, so an idle window never spins.
    static constexpr std::chrono::microseconds kSenderSpin{100};
    static constexpr std::chrono::microseconds kWindowSpin{150};
    // The longest the window's thread hands over notices at a stretch before its loop paints
    // and takes input again.
    static constexpr std::chrono::microseconds kDeliveryBudget{5000};

private:
    // Lives in the sender's frame; the window's thread writes it under mutex_.
    struct State {
        bool taken = false;  // the window's thread has taken the notice and is handling it
        // And is done with it. Also read without the lock by the sender while it spins; once it
        // is set the window's thread touches the state no more.
        std::atomic<bool> handled{false};
        bool sleeping = false;  // the sender waits on handled_ and must be woken
    };
    struct Notice {
        uintptr_t kind;
        intptr_t value;
        State* state;
    };
    // With mutex_ held: takes the oldest notice; deliver tells whether it goes to the handler.
    bool Pop(Notice& notice, bool& deliver);
    // The same, and with await and none queued first waits a little for the next one.
    bool Take(Notice& notice, bool& deliver, bool await);

    const std::function<bool()> wake_;
    mutable platform::Mutex mutex_;
    platform::Condition handled_;
    bool closed_ = false;
    std::deque<Notice> notices_;  // sent, not yet taken, oldest first
    // The window's thread is looking for the next notice itself: a sender need not wake it.
    bool awaiting_ = false;
    // Counts the notices ever queued; read without the lock while the window's thread waits.
    std::atomic<uint64_t> queued_{0};
    // Window's thread only: when it last finished with a notice (platform::MonotonicMicros).
    uint64_t lastHandled_ = 0;
};
