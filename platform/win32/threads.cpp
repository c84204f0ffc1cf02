/*
 * Builds the clocks, mutex, condition variable and thread on Win32 primitives. The lock objects
 * live inside byte arrays of the portable classes, reached through AsLock and AsCondition, and a
 * wait releases the caller's mutex while it sleeps. A started thread owns its Body, while its
 * handle stays with Thread until Join or Detach closes it.
 */
#include "platform/threads.h"

#include "platform/win32/win32_api.h"

#include <process.h>

#include <memory>
#include <new>
#include <utility>

namespace platform {
namespace {

static_assert(sizeof(SRWLOCK) <= kMutexBytes);
static_assert(sizeof(CONDITION_VARIABLE) <= kConditionBytes);
static_assert(sizeof(HANDLE) <= sizeof(uintptr_t));

SRWLOCK* AsLock(unsigned char* storage) {
    return std::launder(reinterpret_cast<SRWLOCK*>(storage));
}

CONDITION_VARIABLE* AsCondition(unsigned char* storage) {
    return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

unsigned __stdcall ThreadEntry(void* parameter) {
    // Takes ownership, so the Body is freed once fn returns.
    std::unique_ptr<Thread::Body> start(static_cast<Thread::Body*>(parameter));
    start->fn();
    return 0;
}

}  // namespace

uint64_t MonotonicMs() {
    return GetTickCount64();
}

uint64_t MonotonicMicros() {
    LARGE_INTEGER frequency{};  // fixed at boot, and cheap to ask
    QueryPerformanceFrequency(&frequency);
    const auto perSecond = static_cast<uint64_t>(frequency.QuadPart);
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    const auto ticks = static_cast<uint64_t>(count.QuadPart);
    // Whole seconds and the remainder are scaled apart, because ticks * 1,000,000 would overflow
    // 64 bits at large counts. At 10,000,000 ticks per second, 25,000,000 ticks give 2,000,000 +
    // 500,000 = 2,500,000.
    return ticks / perSecond * 1'000'000u + ticks % perSecond * 1'000'000u / perSecond;
}

void YieldThread() {
    SwitchToThread();
}

// Slim locks and condition variables take no kernel object: making them cannot fail, and
// there is nothing to free.
Mutex::Mutex() {
    InitializeSRWLock(new (storage_) SRWLOCK);
}

Mutex::~Mutex() = default;

void Mutex::Lock() {
    AcquireSRWLockExclusive(AsLock(storage_));
}

void Mutex::Unlock() {
    ReleaseSRWLockExclusive(AsLock(storage_));
}

Condition::Condition() {
    InitializeConditionVariable(new (storage_) CONDITION_VARIABLE);
}

Condition::~Condition() = default;

void Condition::NotifyOne() {
    WakeConditionVariable(AsCondition(storage_));
}

void Condition::NotifyAll() {
    WakeAllConditionVariable(AsCondition(storage_));
}

void Condition::Wait(MutexLock& lock) {
    // The caller must hold the lock exclusively; wake-ups can be spurious, so the awaited state
    // needs checking again afterwards.
    SleepConditionVariableSRW(AsCondition(storage_), AsLock(lock.mutex_.storage_), INFINITE, 0);
}

bool Condition::WaitFor(MutexLock& lock, uint32_t ms) {
    // INFINITE is 0xFFFFFFFF: the longest finite wait is one millisecond less.
    const DWORD limit = ms == INFINITE ? INFINITE - 1 : ms;
    // The lock is held again on return, even after a timeout, which gives false.
    return SleepConditionVariableSRW(AsCondition(storage_), AsLock(lock.mutex_.storage_), limit,
                                     0) != 0;
}

bool Thread::Launch(Body* start) {
    // _beginthreadex rather than CreateThread: the thread uses the C runtime (allocation).
    const uintptr_t thread = _beginthreadex(nullptr, 0, ThreadEntry, start, 0, nullptr);
    // No thread was created, so start still belongs to the caller.
    if (thread == 0) return false;
    handle_ = thread;
    return true;
}

void Thread::Join() {
    if (!started_) return;
    WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = 0;
    started_ = false;
}

void Thread::Detach() {
    if (!started_) return;
    // Closing the handle does not stop the thread.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = 0;
    started_ = false;
}

}  // namespace platform
