// The threads, locks and waits of platform/threads.h, on each build's own primitives.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/system.h"

namespace {

using platform::Condition;
using platform::Mutex;
using platform::MutexLock;
using platform::Thread;

// A hang guard for waits that a working primitive ends long before; never a measure.
constexpr uint32_t kHangGuardMs = 30'000;

// The counter comes out right only if the mutex lets one thread at a time through the whole read
// and write below.
TEST(Mutex, KeepsConcurrentIncrementsFromLosingAny) {
    // A lock that does not exclude loses some of these read-modify-writes.
    constexpr int kThreads = 4;
    constexpr int kEach = 50'000;
    Mutex mutex;
    long counter = 0;  // plain on purpose: only the lock guards it
    // The vector gets its full size up front, so no Thread object has to move while its thread is
    // running.
    std::vector<Thread> threads(kThreads);
    for (Thread& t : threads) {
        ASSERT_TRUE(t.Start([&] {
            for (int i = 0; i < kEach; ++i) {
                MutexLock lock(mutex);
                // The read and the write are separate steps on purpose: two threads let in
                // together could both read 7 and both store 8, which loses one increment.
                const long seen = counter;
                counter = seen + 1;
            }
        }));
    }
    // The count is read below without the lock, which is sound only after each thread has been
    // joined.
    for (Thread& t : threads) t.Join();
    EXPECT_EQ(counter, long{kThreads} * kEach);
}

TEST(MutexLock, UnlockLetsAnotherThreadInBeforeTheScopeEnds) {
    Mutex mutex;
    std::atomic<bool> entered{false};
    // Taken before the other thread starts, so that thread must block on its own lock until
    // Unlock() below.
    MutexLock lock(mutex);
    Thread other;
    ASSERT_TRUE(other.Start([&] {
        MutexLock inner(mutex);
        entered = true;
    }));
    lock.Unlock();
    other.Join();  // hangs if Unlock kept the mutex
    EXPECT_TRUE(entered);
}

TEST(Condition, AWaiterSeesTheChangeThatWasNotifiedUnderTheLock) {
    struct Case {
        const char* what;
        bool all;
        int waiters;
    };
    const Case cases[] = {
        {"NotifyOne, one waiter", false, 1},
        {"NotifyAll, three waiters", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mutex mutex;
        Condition changed;
        // Both ready and go are read and written only with the mutex held; woke is read after the
        // joins.
        int ready = 0;
        bool go = false;
        std::atomic<int> woke{0};
        std::vector<Thread> waiters(static_cast<size_t>(c.waiters));
        for (Thread& t : waiters) {
            ASSERT_TRUE(t.Start([&] {
                MutexLock lock(mutex);
                ++ready;
                // The main thread and the earlier waiters share this one condition. NotifyOne
                // could wake a waiter, which finds go still false, and leave the main thread
                // asleep.
                changed.NotifyAll();
                if (changed.WaitFor(lock, kHangGuardMs, [&] { return go; })) ++woke;
            }));
        }
        {
            MutexLock lock(mutex);
            // A waiter counts itself and starts to wait under one hold of the lock. So once ready
            // reaches 3 here, all three have let go of the mutex inside WaitFor, and the
            // notification below cannot come too early for any of them.
            ASSERT_TRUE(changed.WaitFor(lock, kHangGuardMs, [&] { return ready == c.waiters; }));
            go = true;
            if (c.all) {
                changed.NotifyAll();
            } else {
                // One wake-up is enough: the main thread is no longer waiting, so the single
                // waiter is the only one left to receive it.
                changed.NotifyOne();
            }
        }
        for (Thread& t : waiters) t.Join();
        // A waiter that ran into the time limit gets false and does not count itself, so a lost
        // notification shows up as a smaller number.
        EXPECT_EQ(woke.load(), c.waiters);
    }
}

TEST(Condition, TimedWaitForAConditionThatNeverComesReturnsFalseWithTheLockHeld) {
    Mutex mutex;
    Condition never;
    MutexLock lock(mutex);
    const uint64_t before = platform::MonotonicMs();
    EXPECT_FALSE(never.WaitFor(lock, 30, [] { return false; }));
    // It did not give up early: the time is reckoned on the clock that this reads.
    EXPECT_GE(platform::MonotonicMs() - before, 30u);
    // The lock is held again: another thread cannot take it until it is let go.
    std::atomic<bool> taken{false};
    Thread other;
    ASSERT_TRUE(other.Start([&] {
        MutexLock inner(mutex);
        taken = true;
    }));
    // Gives the other thread time to reach the mutex. If it is slow to start, the check below
    // still passes, so a busy machine causes no false failure.
    platform::SleepMs(20);
    EXPECT_FALSE(taken);
    // This must come before Join(): the other thread needs the mutex to finish, and joining it
    // while holding the lock would hang.
    lock.Unlock();
    other.Join();
    EXPECT_TRUE(taken);
}

TEST(Condition, TimedWaitReturnsTrueAtOnceWhenTheConditionAlreadyHolds) {
    Mutex mutex;
    Condition unused;
    MutexLock lock(mutex);
    // With a limit of 0 ms, true can only come from looking at the condition before giving up on
    // time.
    EXPECT_TRUE(unused.WaitFor(lock, 0, [] { return true; }));
}

TEST(Thread, JoinWaitsForTheFunctionAndSeesWhatItWrote) {
    Thread thread;
    EXPECT_FALSE(thread.Joinable());
    // A plain int is enough, because the thread writes it before Join() returns and this thread
    // reads it only afterwards.
    int written = 0;
    ASSERT_TRUE(thread.Start([&written] {
        platform::SleepMs(20);
        written = 42;
    }));
    EXPECT_TRUE(thread.Joinable());
    thread.Join();
    EXPECT_FALSE(thread.Joinable());
    EXPECT_EQ(written, 42);
    thread.Join();  // nothing left to wait for
}

TEST(Thread, AStartedObjectRefusesASecondStartUntilJoined) {
    Thread thread;
    std::atomic<int> runs{0};
    ASSERT_TRUE(thread.Start([&runs] { ++runs; }));
    // The refused function must not run either: had it run, the total below would be 102 and not
    // 2.
    EXPECT_FALSE(thread.Start([&runs] { runs += 100; }));
    thread.Join();
    ASSERT_TRUE(thread.Start([&runs] { ++runs; }));
    thread.Join();
    EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, ADetachedThreadRunsToItsEndWithoutItsObject) {
    struct Shared {
        Mutex mutex;
        Condition ended;
        bool done = false;
    };
    // Owned jointly by the test and the thread's function, so the mutex and condition outlive
    // whichever of the two ends first.
    auto shared = std::make_shared<Shared>();
    {
        Thread thread;
        ASSERT_TRUE(thread.Start([shared] {
            platform::SleepMs(20);
            MutexLock lock(shared->mutex);
            shared->done = true;
            shared->ended.NotifyAll();
        }));
        thread.Detach();
        EXPECT_FALSE(thread.Joinable());
    }
    // A detached thread cannot be joined, so its end is learnt from done. If it was set before
    // this point, the wait returns at once.
    MutexLock lock(shared->mutex);
    EXPECT_TRUE(shared->ended.WaitFor(lock, kHangGuardMs, [&] { return shared->done; }));
}

TEST(Thread, AMovedThreadIsJoinedThroughItsNewObject) {
    std::atomic<bool> ran{false};
    Thread first;
    ASSERT_TRUE(first.Start([&ran] { ran = true; }));
    Thread second(std::move(first));
    EXPECT_FALSE(first.Joinable());
    ASSERT_TRUE(second.Joinable());
    second.Join();
    EXPECT_TRUE(ran);
}

TEST(MonotonicMs, NeverGoesBackAndMovesWhileTheThreadSleeps) {
    const uint64_t start = platform::MonotonicMs();
    uint64_t last = start;
    for (int i = 0; i < 10'000; ++i) {
        const uint64_t now = platform::MonotonicMs();
        // Equal readings are allowed, since many calls fall within the same millisecond.
        ASSERT_GE(now, last);
        last = now;
    }
    platform::SleepMs(30);
    EXPECT_GT(platform::MonotonicMs(), start);
    const auto a = platform::SteadyClock::now();
    const auto b = platform::SteadyClock::now();
    EXPECT_LE(a, b);
}

}  // namespace
