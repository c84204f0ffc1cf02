// GoogleTest's Notification for the Windows build, whose C++ runtime has no std::mutex or
// std::condition_variable (GoogleTest's own one is made of them). Force-included before
// GoogleTest's headers; GTEST_HAS_NOTIFICATION_ tells them that this one stands in. GoogleTest
// starts its threads with it only in tests of its own constructs, so a wait that yields until
// the flag is set serves.
#pragma once

// Force-included into the C stand-in libraries as well, which need none of it.
#ifdef __cplusplus

#include <atomic>
#include <thread>

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification() {
        while (!notified_.load(std::memory_order_acquire)) std::this_thread::yield();
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal

#endif  // __cplusplus
