// Threads, locks and waits of the updater, on the system's own primitives: POSIX threads, and on
// Windows the kernel's threads, slim reader/writer locks and condition variables. The Windows
// build has no C++ thread library (its threads would come from a POSIX emulation that imports
// functions the program never calls), so every thread, lock and wait of code that runs there
// goes through these.
//
// Waits are measured on MonotonicMs, which no change of the system clock moves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since some fixed moment (the system's start); never goes back.
uint64_t MonotonicMs();
// Microseconds on a clock that never goes back, for spans shorter than a millisecond (a wait
// without sleeping around a hand-over between two threads).
uint64_t MonotonicMicros();
// Lets another thread that is ready to run have the processor for the rest of this thread's
// time slice; returns at once when there is none.
void YieldThread();

// MonotonicMs as a std::chrono clock. The Windows build's std::chrono::steady_clock is the wall
// clock, which a change of the system time moves; deadlines are reckoned on this one.
struct SteadyClock {
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SteadyClock>;
    static constexpr bool is_steady = true;
    static time_point now() { return time_point(duration(static_cast<rep>(MonotonicMs()))); }
};

// The storage of the system's lock and condition objects, kept here so that the header needs
// no system header: an SRWLOCK and a CONDITION_VARIABLE are a pointer each; a pthread_mutex_t
// and a pthread_cond_t fit in 64 bytes (checked where they are made).
#ifdef _WIN32
inline constexpr size_t kMutexBytes = sizeof(void*);
inline constexpr size_t kConditionBytes = sizeof(void*);
#else
inline constexpr size_t kMutexBytes = 64;
inline constexpr size_t kConditionBytes = 64;
#endif

// A lock that one thread holds at a time; not recursive.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();

private:
    friend class Condition;
    alignas(std::max_align_t) unsigned char storage_[kMutexBytes];
};

// Holds a mutex from its construction to its destruction (or Unlock).
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() {
        if (held_) mutex_.Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets go before the end of the scope; the destructor then does nothing.
    void Unlock() {
        if (held_) mutex_.Unlock();
        held_ = false;
    }

private:
    friend class Condition;
    Mutex& mutex_;
    bool held_ = true;
};

// Threads waiting, under a mutex, until another thread changes what they wait for.
class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void NotifyOne();
    void NotifyAll();

    // Lets go of the lock's mutex while waiting and takes it again before returning. The wait
    // can end without a notice, so callers wait for a condition (the forms below).
    void Wait(MutexLock& lock);
    // The same, for at most ms milliseconds. False when the time ran out.
    bool WaitFor(MutexLock& lock, uint32_t ms);

    // Waits until done() is true.
    template <typename Done>
    void Wait(MutexLock& lock, Done done) {
        while (!done()) Wait(lock);
    }
    // Waits until done() is true, at most ms milliseconds; returns done() at the end.
    template <typename Done>
    bool WaitFor(MutexLock& lock, uint32_t ms, Done done) {
        const uint64_t deadline = MonotonicMs() + ms;
        while (!done()) {
            const uint64_t now = MonotonicMs();
            if (now >= deadline) return done();
            WaitFor(lock, static_cast<uint32_t>(deadline - now));
        }
        return true;
    }

private:
    alignas(std::max_align_t) unsigned char storage_[kConditionBytes];
};

// One thread of the process. A Thread that has started is joined or detached before it goes;
// one that is destroyed while it may still run is detached (it ends with the process).
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs fn on a new thread at normal priority. False, with nothing started, when this object
    // holds a thread already or the system cannot start one (or fn cannot be copied for it).
    bool Start(std::function<void()> fn);
    // True from a successful Start until Join or Detach.
    bool Joinable() const { return started_; }
    // Waits until the thread has ended. Nothing when it is not joinable.
    void Join();
    // Lets the thread run on without this object; its resources go when it ends.
    void Detach();
    // The system's thread: POSIX the pthread_t, Windows the thread's HANDLE (for a wait on
    // several objects); 0 when not joinable. It stays this object's.
    uintptr_t NativeHandle() const { return handle_; }

    // What the new thread runs; it deletes it when fn returns.
    struct Body {
        std::function<void()> fn;
    };

private:
    // The system's part of Start: a thread that runs start->fn and then deletes start. False,
    // with start still the caller's, when none can be made.
    bool Launch(Body* start);

    uintptr_t handle_ = 0;
    bool started_ = false;
};

}  // namespace platform
