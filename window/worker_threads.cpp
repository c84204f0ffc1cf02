/*
 * Keeps a shared count of running threads, so one condition wait bounds the wait for all of them
 * and joining starts only at zero.
 */
#include "window/worker_threads.h"

#include <new>

WorkerThreads::~WorkerThreads() {
    // If even one still runs, JoinFor joins none, so ended threads are detached here too.
    if (!JoinFor(0)) {
        for (platform::Thread& thread : threads_) thread.Detach();
    }
}

bool WorkerThreads::Start(std::function<void()> fn) {
    std::shared_ptr<Count> count = count_;
    {
        platform::MutexLock lock(count->mutex);
        // Counted before the thread exists; otherwise a quick worker could take the count to -1
        // first.
        ++count->running;
    }
    bool started = false;
    try {
        std::function<void()> body = [count, fn = std::move(fn)] {
            fn();
            platform::MutexLock lock(count->mutex);
            --count->running;
            count->ended.NotifyAll();
        };
        threads_.emplace_back();
        started = threads_.back().Start(std::move(body));
        if (!started) threads_.pop_back();
    } catch (const std::bad_alloc&) {
        started = false;
    }
    // No body will count itself out, so without this JoinFor would never see 0 again.
    if (!started) {
        platform::MutexLock lock(count->mutex);
        --count->running;
    }
    return started;
}

bool WorkerThreads::JoinFor(unsigned limitMs) {
    {
        platform::MutexLock lock(count_->mutex);
        if (!count_->ended.WaitFor(lock, limitMs, [this] { return count_->running == 0; })) {
            return false;
        }
    }
    // Each has counted itself out as its last act, so these joins return at once.
    for (platform::Thread& thread : threads_) thread.Join();
    threads_.clear();
    return true;
}
