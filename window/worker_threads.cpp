#include "window/worker_threads.h"

#include <chrono>
#include <system_error>

WorkerThreads::~WorkerThreads() {
    if (!JoinFor(0)) {
        for (std::thread& thread : threads_) thread.detach();
    }
}

bool WorkerThreads::Start(std::function<void()> fn) {
    std::shared_ptr<Count> count = count_;
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        ++count->running;
    }
    try {
        threads_.emplace_back([count, fn = std::move(fn)] {
            fn();
            std::lock_guard<std::mutex> lock(count->mutex);
            --count->running;
            count->ended.notify_all();
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(count->mutex);
        --count->running;
        return false;
    }
    return true;
}

bool WorkerThreads::JoinFor(unsigned limitMs) {
    {
        std::unique_lock<std::mutex> lock(count_->mutex);
        if (!count_->ended.wait_for(lock, std::chrono::milliseconds(limitMs),
                                    [this] { return count_->running == 0; })) {
            return false;
        }
    }
    // Each has counted itself out as its last act, so these joins return at once.
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
    return true;
}
