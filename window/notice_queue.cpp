#include "window/notice_queue.h"

namespace {

uint64_t Micros(std::chrono::microseconds span) {
    return static_cast<uint64_t>(span.count());
}

// Polls done() until it holds or the span has passed; returns its last answer. It yields
// between two polls: the system often wakes the other side on this thread's processor, where
// it could not run before the span had passed.
template <class Done>
bool SpinFor(std::chrono::microseconds span, Done done) {
    const uint64_t end = platform::MonotonicMicros() + Micros(span);
    while (!done()) {
        if (platform::MonotonicMicros() >= end) return done();
        platform::YieldThread();
    }
    return true;
}

}  // namespace

NoticeQueue::NoticeQueue(std::function<bool()> wake) : wake_(std::move(wake)) {}

void NoticeQueue::Send(uintptr_t kind, intptr_t value) {
    State state;
    {
        platform::MutexLock lock(mutex_);
        if (closed_) return;
        notices_.push_back({kind, value, &state});
        queued_.fetch_add(1, std::memory_order_release);
        // A window's thread that is looking for this notice itself needs no wake-up. If it
        // cannot be woken nobody would handle the notice.
        if (!awaiting_ && !wake_()) {
            notices_.pop_back();
            return;
        }
    }
    // A window's thread that was waiting for the notice, or idle in its loop, has handled it
    // within a few microseconds: waiting for that without sleeping spares this thread's
    // wake-up. Once `handled` is set the window's thread is done with `state`.
    if (SpinFor(kSenderSpin, [&] { return state.handled.load(std::memory_order_acquire); })) {
        return;
    }
    platform::MutexLock lock(mutex_);
    state.sleeping = true;
    // Once the window has taken the notice it will also finish with it (it writes into this
    // frame), so only a notice not yet taken is abandoned when the queue closes.
    handled_.Wait(lock, [&] {
        return state.handled.load(std::memory_order_relaxed) || (closed_ && !state.taken);
    });
    for (auto it = notices_.begin(); it != notices_.end(); ++it) {
        if (it->state == &state) {
            notices_.erase(it);
            break;
        }
    }
}

void NoticeQueue::Close() {
    {
        platform::MutexLock lock(mutex_);
        closed_ = true;
    }
    handled_.NotifyAll();
}

bool NoticeQueue::Closed() const {
    platform::MutexLock lock(mutex_);
    return closed_;
}

bool NoticeQueue::Pending() const {
    platform::MutexLock lock(mutex_);
    return !notices_.empty();
}

bool NoticeQueue::Pop(Notice& notice, bool& deliver) {
    if (notices_.empty()) return false;
    notice = notices_.front();
    notices_.pop_front();
    notice.state->taken = true;
    deliver = !closed_;
    return true;
}

bool NoticeQueue::Take(Notice& notice, bool& deliver, bool await) {
    platform::MutexLock lock(mutex_);
    if (Pop(notice, deliver)) return true;
    if (!await || closed_) return false;
    const uint64_t queued = queued_.load(std::memory_order_relaxed);
    awaiting_ = true;
    lock.Unlock();
    SpinFor(kWindowSpin, [&] { return queued_.load(std::memory_order_acquire) != queued; });
    platform::MutexLock again(mutex_);
    // From here on a sender wakes the window's thread through its loop again.
    awaiting_ = false;
    return Pop(notice, deliver);
}

int NoticeQueue::Deliver(const Handler& handle, std::chrono::microseconds budget) {
    const uint64_t budgetEnd = platform::MonotonicMicros() + Micros(budget);
    int taken = 0;
    Notice notice{};
    bool deliver = false;
    bool more = Take(notice, deliver, false);
    while (more) {
        ++taken;
        // Waiting for the next notice pays only while each came soon after the one before.
        const bool awaitNext = platform::MonotonicMicros() - lastHandled_ <= Micros(kWindowSpin);
        const bool goOn = !deliver || handle(notice.kind, notice.value);
        bool sleeping = false;
        {
            platform::MutexLock lock(mutex_);
            sleeping = notice.state->sleeping;
            notice.state->handled.store(true, std::memory_order_release);
        }
        if (sleeping) handled_.NotifyAll();
        lastHandled_ = platform::MonotonicMicros();
        if (!goOn || lastHandled_ >= budgetEnd) {
            // Let the loop paint and take input, and come back for what is left.
            platform::MutexLock lock(mutex_);
            if (!notices_.empty() && !closed_) wake_();
            return taken;
        }
        more = Take(notice, deliver, awaitNext);
    }
    return taken;
}
