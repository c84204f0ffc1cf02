/*
 * Implements the locks, waits, threads and clocks of platform/threads.h on POSIX threads. Mutex
 * and Condition build their pthread objects inside their own byte storage, and later calls reach
 * them there through AsMutex and AsCondition. A started thread enters at ThreadEntry, which owns
 * the Body it was given and brackets its run with the crash set-up and release. Timed waits and
 * MonotonicMs share CLOCK_MONOTONIC, so deadlines reckoned on one hold for the other.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "platform/fatal_signal.h"

namespace platform {
namespace {

static_assert(sizeof(pthread_mutex_t) <= kMutexBytes);
static_assert(sizeof(pthread_cond_t) <= kConditionBytes);
// handle_ keeps the pthread_t as a uintptr_t, and Join and Detach cast it back, so it must fit.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));

pthread_mutex_t* AsMutex(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

pthread_cond_t* AsCondition(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_cond_t*>(storage));
}

void* ThreadEntry(void* parameter) {
    std::unique_ptr<Thread::Body> start(static_cast<Thread::Body*>(parameter));
    // A crash on this thread, a stack overflow too, still runs the crash clean-up.
    PrepareThreadForCrash();
    start->fn();
    // Destroys fn and what it captured while the crash stack is still in place, since those
    // destructors may run code of their own.
    start.reset();
    ReleaseThreadCrashStack();
    return nullptr;
}

}  // namespace

uint64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

uint64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void YieldThread() {
    sched_yield();
}

// A default mutex or condition cannot fail to be made on Linux (no resources are taken); one
// that could not would be unusable, so that ends the program as a lost lock would.
Mutex::Mutex() {
    if (pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr) != 0) std::terminate();
}

Mutex::~Mutex() {
    pthread_mutex_destroy(AsMutex(storage_));
}

void Mutex::Lock() {
    pthread_mutex_lock(AsMutex(storage_));
}

void Mutex::Unlock() {
    pthread_mutex_unlock(AsMutex(storage_));
}

Condition::Condition() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Timed waits count on the monotonic clock, as MonotonicMs does.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int made = pthread_cond_init(new (storage_) pthread_cond_t, &attributes);
    pthread_condattr_destroy(&attributes);
    if (made != 0) std::terminate();
}

Condition::~Condition() {
    pthread_cond_destroy(AsCondition(storage_));
}

void Condition::NotifyOne() {
    pthread_cond_signal(AsCondition(storage_));
}

void Condition::NotifyAll() {
    pthread_cond_broadcast(AsCondition(storage_));
}

void Condition::Wait(MutexLock& lock) {
    pthread_cond_wait(AsCondition(storage_), AsMutex(lock.mutex_.storage_));
}

bool Condition::WaitFor(MutexLock& lock, uint32_t ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000u);
    until.tv_nsec += static_cast<long>(ms % 1000u) * 1'000'000L;
    // The timed wait takes an absolute time and rejects nanoseconds of a full second or more. With
    // 1500 ms from 10 s 700,000,000 ns, the sum is 11 s 1,200,000,000 ns, carried to 12 s
    // 200,000,000 ns.
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_nsec -= 1'000'000'000L;
        ++until.tv_sec;
    }
    // True also covers a wake-up without a notice, so the caller must check its condition again.
    return pthread_cond_timedwait(AsCondition(storage_), AsMutex(lock.mutex_.storage_), &until) !=
           ETIMEDOUT;
}

bool Thread::Launch(Body* start) {
    pthread_t thread{};
    // After success the new thread owns start and may already have deleted it, so it must not be
    // touched here.
    if (pthread_create(&thread, nullptr, ThreadEntry, start) != 0) return false;
    handle_ = static_cast<uintptr_t>(thread);
    return true;
}

void Thread::Join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    // The pthread_t is no longer valid once joined; clearing both fields makes a second Join or a
    // later Detach do nothing.
    handle_ = 0;
    started_ = false;
}

void Thread::Detach() {
    if (!started_) return;
    pthread_detach(static_cast<pthread_t>(handle_));
    handle_ = 0;
    started_ = false;
}

}  // namespace platform
