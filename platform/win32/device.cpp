#include "platform/device.h"

#include <utility>

#include "platform/win32/win32_api.h"

namespace platform {
namespace {

// How often a drain of a COM port looks at its output queue and the stop request.
constexpr DWORD kDrainPollMs = 5;

HANDLE AsHandle(DeviceHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The bytes waiting in a COM port's output queue; false when the handle is no COM port (or the
// port has gone: a USB serial adapter that was pulled out answers with an error).
bool CommOutputQueue(HANDLE handle, DWORD& waiting) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) return false;
    waiting = status.cbOutQue;
    return true;
}

// A COM port's drain: its output queue is looked at every few milliseconds until it is empty,
// at most limitMs, and the stop request between the looks. FlushFileBuffers would wait for the
// same without a bound of its own and without looking at the stop.
DrainResult DrainCommPort(HANDLE handle, uint32_t limitMs,
                          const std::function<bool()>& stopRequested) {
    const DWORD begun = GetTickCount();  // differences of it survive its wrap-around
    for (;;) {
        DWORD waiting = 0;
        if (!CommOutputQueue(handle, waiting)) return DrainResult::Undelivered;
        if (waiting == 0) return DrainResult::Drained;
        if (stopRequested && stopRequested()) return DrainResult::Stopped;
        if (GetTickCount() - begun >= limitMs) return DrainResult::Undelivered;
        Sleep(kDrainPollMs);
    }
}

// Cancels the synchronous I/O of one thread once, after a delay: the bound of a drain, since
// FlushFileBuffers itself has none.
class CancelTimer {
public:
    CancelTimer(HANDLE thread, uint32_t delayMs) : thread_(thread) {
        if (thread_ == nullptr || !CreateTimerQueueTimer(&timer_, nullptr, Fire, thread_, delayMs,
                                                         0, WT_EXECUTEONLYONCE)) {
            timer_ = nullptr;
        }
    }
    // Waits for a callback that is running, so that no cancel comes after the drain.
    ~CancelTimer() {
        if (timer_ != nullptr) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
    }
    CancelTimer(const CancelTimer&) = delete;
    CancelTimer& operator=(const CancelTimer&) = delete;

private:
    static VOID CALLBACK Fire(PVOID thread, BOOLEAN) { CancelSynchronousIo(thread); }

    HANDLE thread_;
    HANDLE timer_ = nullptr;
};

}  // namespace

DeviceWriteResult DeviceWrite(DeviceHandle handle, const void* data, size_t n) {
    if (handle == kInvalidDevice) return kWriteFailed;
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle), data, static_cast<DWORD>(n), &written, nullptr)) {
        return kWriteFailed;
    }
    return static_cast<DeviceWriteResult>(written);
}

DrainResult DeviceDrain(DeviceHandle handle, uint32_t limitMs,
                        const std::function<bool()>& stopRequested) {
    if (handle == kInvalidDevice) return DrainResult::Undelivered;
    if (stopRequested && stopRequested()) return DrainResult::Stopped;
    // A handle that is not a pipe and answers ClearCommError is a COM port, which says how much
    // it still holds.
    DWORD queued = 0;
    if (GetFileType(AsHandle(handle)) != FILE_TYPE_PIPE &&
        CommOutputQueue(AsHandle(handle), queued)) {
        return DrainCommPort(AsHandle(handle), limitMs, stopRequested);
    }
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        thread = nullptr;
    }
    BOOL flushed = FALSE;
    DWORD error = ERROR_SUCCESS;
    {
        CancelTimer bound(thread, limitMs);
        flushed = FlushFileBuffers(AsHandle(handle));
        if (!flushed) error = GetLastError();
    }  // the timer is gone, and its callback has run or never will
    if (thread != nullptr) CloseHandle(thread);
    if (flushed) {
        // A pipe whose other end has closed throws away what it had not read, and a flush then
        // finds nothing left. So the other end must still be there (a handle that cannot be
        // peeked at, such as one without read access or not a pipe, cannot tell and counts as
        // drained).
        DWORD waiting = 0;
        if (!PeekNamedPipe(AsHandle(handle), nullptr, 0, nullptr, &waiting, nullptr)) {
            switch (GetLastError()) {
                case ERROR_BROKEN_PIPE:
                case ERROR_PIPE_NOT_CONNECTED:
                case ERROR_NO_DATA:
                    return DrainResult::Undelivered;
                default:
                    break;
            }
        }
        return DrainResult::Drained;
    }
    switch (error) {
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER:
        case ERROR_ACCESS_DENIED:
            // A handle that keeps no buffer of its own (a driver that completes every write
            // synchronously, a handle opened without the right to flush) has nothing left over.
            return DrainResult::Drained;
        case ERROR_OPERATION_ABORTED:
            return stopRequested && stopRequested() ? DrainResult::Stopped
                                                    : DrainResult::Undelivered;
        default:
            return DrainResult::Undelivered;
    }
}

void DeviceClose(DeviceHandle handle) {
    if (handle != kInvalidDevice) CloseHandle(AsHandle(handle));
}

DeviceWriterThread DeviceWriterThread::Current() {
    DeviceWriterThread self;
    HANDLE thread = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
        self.thread_ = thread;
        self.valid_ = true;
    }
    return self;
}

DeviceWriterThread::~DeviceWriterThread() {
    if (valid_) CloseHandle(static_cast<HANDLE>(thread_));
}

DeviceWriterThread::DeviceWriterThread(DeviceWriterThread&& other) noexcept
    : valid_(std::exchange(other.valid_, false)), thread_(std::exchange(other.thread_, nullptr)) {}

DeviceWriterThread& DeviceWriterThread::operator=(DeviceWriterThread&& other) noexcept {
    if (this != &other) {
        if (valid_) CloseHandle(static_cast<HANDLE>(thread_));
        valid_ = std::exchange(other.valid_, false);
        thread_ = std::exchange(other.thread_, nullptr);
    }
    return *this;
}

void DeviceWriterThread::Interrupt() const {
    if (valid_) CancelSynchronousIo(static_cast<HANDLE>(thread_));
}

}  // namespace platform
