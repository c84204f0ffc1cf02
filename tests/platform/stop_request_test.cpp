// Requests to end the program and the wake-up of a loop: a termination signal (POSIX) or the
// console's events (Windows) must reach the loop's wait, must not end the process, and must
// stay noted until they are handled.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "platform/stop_request.h"
#include "platform/system.h"
#include "platform/threads.h"

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#else
#include <poll.h>
#endif

namespace {

using platform::WaitResult;

class StopRequestTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::InstallStopHandlers());
        platform::ClearStopRequest();
    }
    void TearDown() override { platform::ClearStopRequest(); }
};

#ifndef _WIN32
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Each signal is caught (the process goes on), noted with its number, makes the descriptor
// readable and ends a wait, until it is cleared.
TEST_P(StopRequestTest, SignalIsNotedAndEndsTheWait) {
    const int signal = GetParam();
    platform::WakeEvent wake;
    ASSERT_FALSE(Readable(platform::StopRequestDescriptor()));

    ASSERT_EQ(std::raise(signal), 0);

    EXPECT_TRUE(platform::StopRequested());
    EXPECT_EQ(platform::StopRequestCode(), signal);
    EXPECT_TRUE(Readable(platform::StopRequestDescriptor()));
    wake.Set();  // a stop wins over a wake-up
    EXPECT_EQ(wake.Wait(10'000), WaitResult::Stop);
    EXPECT_EQ(wake.Wait(10'000), WaitResult::Stop) << "it stays noted";

    platform::ClearStopRequest();
    EXPECT_FALSE(platform::StopRequested());
    EXPECT_FALSE(Readable(platform::StopRequestDescriptor()));
    EXPECT_EQ(wake.Wait(0), WaitResult::Woken) << "the wake-up was kept";
}

// Every signal whose default action would end the process, but for a crash's.
INSTANTIATE_TEST_SUITE_P(Signals, StopRequestTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
                                           SIGSTKFLT, SIGIO, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX));

// A file that grows past the size limit (ulimit -f) is a write that fails: the signal neither
// ends the process nor asks it to stop.
TEST_F(StopRequestTest, FileSizeLimitSignalIsNoRequest) {
    ASSERT_EQ(std::raise(SIGXFSZ), 0);
    EXPECT_FALSE(platform::StopRequested());
    EXPECT_FALSE(Readable(platform::StopRequestDescriptor()));
}

// A second signal before the first is handled keeps the first one's number.
TEST_F(StopRequestTest, TheFirstRequestIsTheOneNoted) {
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(platform::StopRequestCode(), SIGTERM);
}
#else
// The console's Ctrl+C event is 0: it must count as a request all the same.
TEST_P(StopRequestTest, ConsoleEventIsNotedAndEndsTheWait) {
    platform::WakeEvent wake;
    platform::RequestStop(GetParam());
    EXPECT_TRUE(platform::StopRequested());
    EXPECT_EQ(platform::StopRequestCode(), GetParam());
    EXPECT_EQ(wake.Wait(10'000), WaitResult::Stop);
    platform::ClearStopRequest();
    EXPECT_FALSE(platform::StopRequested());
    EXPECT_EQ(wake.Wait(0), WaitResult::Timeout);
}

INSTANTIATE_TEST_SUITE_P(Events, StopRequestTest,
                         ::testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT));
#endif

TEST(WakeEvent, ASetFromAnotherThreadEndsTheWaitAndIsTakenOnce) {
    platform::ClearStopRequest();
    platform::WakeEvent wake;
    EXPECT_EQ(wake.Wait(0), WaitResult::Timeout);
    platform::Thread setter;
    ASSERT_TRUE(setter.Start([&wake] {
        platform::SleepMs(50);
        wake.Set();
    }));
    // A hang guard, not a measure: the Set comes long before it.
    EXPECT_EQ(wake.Wait(30'000), WaitResult::Woken);
    setter.Join();
    EXPECT_EQ(wake.Wait(0), WaitResult::Timeout);
    wake.Set();  // before the wait: not lost
    EXPECT_EQ(wake.Wait(0), WaitResult::Woken);
}

}  // namespace
