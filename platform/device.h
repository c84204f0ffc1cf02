// The device handles that the USB access library hands out: a HANDLE on Windows, a file
// descriptor elsewhere, carried as a pointer-sized integer, -1 meaning failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace platform {

using DeviceHandle = intptr_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

// What a device write reports: the count of bytes it moved, 0 to n, or kWriteFailed.
using DeviceWriteResult = ptrdiff_t;
inline constexpr DeviceWriteResult kWriteFailed = -1;

// One synchronous write of up to n bytes (n may be 0). Returns how many bytes the system says it
// moved, which may be fewer than n (a driver that takes part of a write, a non-blocking handle,
// a full disk), or kWriteFailed when the write failed. A write that a signal or a cancellation
// interrupted before it moved anything fails (it is not started again here, so that the caller
// sees a stop request at once).
DeviceWriteResult DeviceWrite(DeviceHandle handle, const void* data, size_t n);

// What became of the bytes already written when a drain ends.
enum class DrainResult {
    Drained,      // everything has left this side and the receiver is still there
    Undelivered,  // bytes are still waiting, the receiver has gone, or the drain failed
    Stopped,      // the caller asked to stop while bytes were still waiting
};

// Waits until every byte written to the handle has left the sender, at most limitMs, and asks
// stopRequested() between its checks (a DeviceWriterThread interrupt ends the wait too). Each
// kind of handle is asked the way it queues, and the answer counts only while the receiver is
// there (a receiver that goes drops what it had not taken, even when its queue reads empty):
//   a socket   the send queue (SIOCOUTQ) is empty; Undelivered when the peer has hung up;
//   a pipe or FIFO  the reader has read everything (FIONREAD on the write end reads 0);
//              Undelivered when the reader has closed its end;
//   a terminal or serial line  its driver's output queue (TIOCOUTQ) is empty, looked at every
//              few milliseconds (never tcdrain, which waits without a bound); Undelivered when
//              the line has hung up;
//   anything else (a regular file, a character device that reports none of these) keeps no
//              queue of its own and counts as drained.
// Windows: a COM port (a handle that is not a pipe and answers ClearCommError) until its output
// queue count is 0, looked at in the same way; any other handle with FlushFileBuffers, which for
// a pipe returns once the other end has read everything; a handle that supports neither counts
// as drained.
DrainResult DeviceDrain(DeviceHandle handle, uint32_t limitMs,
                        const std::function<bool()>& stopRequested);

// Closes the handle.
void DeviceClose(DeviceHandle handle);

// The thread that writes to a device, as another thread sees it: Interrupt() makes a write or a
// drain that blocks on that thread return at once as a failure. POSIX: a signal to the thread
// whose handler does nothing and that is installed without SA_RESTART; Windows:
// CancelSynchronousIo. The writing thread must still run while Interrupt() is called; an
// interrupt that comes before the thread blocks is lost, so callers repeat it until the thread
// has ended.
class DeviceWriterThread {
public:
    // The calling thread.
    static DeviceWriterThread Current();
    DeviceWriterThread() = default;
    ~DeviceWriterThread();
    DeviceWriterThread(DeviceWriterThread&& other) noexcept;
    DeviceWriterThread& operator=(DeviceWriterThread&& other) noexcept;
    DeviceWriterThread(const DeviceWriterThread&) = delete;
    DeviceWriterThread& operator=(const DeviceWriterThread&) = delete;

    bool Valid() const { return valid_; }
    // Any other thread. Nothing happens when this names no thread.
    void Interrupt() const;

private:
    bool valid_ = false;
#ifdef _WIN32
    void* thread_ = nullptr;  // a handle of the thread with the right to cancel its I/O
#else
    pthread_t thread_{};
#endif
};

}  // namespace platform
