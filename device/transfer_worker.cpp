#include "device/transfer_worker.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "device/transfer.h"
#include "platform/threads.h"
#include "window/controls.h"
#include "window/notice_queue.h"

namespace {

// Watches the worker's writes and its drain from a thread of its own: once one of them has not
// returned for the limit, the transfer has stalled, and the write or drain that blocks is
// interrupted (again every kStopRepeatMs, since an interrupt that comes just before the worker
// blocks is lost) until the watch ends. Only a call that has not returned counts: a write that
// the system refused has returned, and its retries and their pauses take as long as they take.
// Neither does the time the worker waits in the window.
class StallWatch {
public:
    StallWatch(device::TransferState& state, uint32_t limitMs) : state_(state), limitMs_(limitMs) {
        // Without the watch a stalled device keeps the worker until the window closes.
        thread_.Start([this] { Run(); });
    }
    ~StallWatch() {
        {
            platform::MutexLock lock(mutex_);
            done_ = true;
        }
        wake_.NotifyAll();
        thread_.Join();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Worker: a write or the drain begins now.
    void Calling() {
        since_.store(platform::MonotonicMs(), std::memory_order_relaxed);
        calling_.store(true, std::memory_order_release);
    }
    // Worker: it has returned.
    void Returned() { calling_.store(false, std::memory_order_release); }
    bool Stalled() const { return stalled_.load(std::memory_order_acquire); }

private:
    void Run() {
        platform::MutexLock lock(mutex_);
        while (!done_) {
            // The flag first: a start read after it is at least that of the call it tells of.
            const bool calling = calling_.load(std::memory_order_acquire);
            const uint64_t due = since_.load(std::memory_order_relaxed) + limitMs_;
            const uint64_t now = platform::MonotonicMs();
            if (!calling || now < due) {
                const uint64_t wait = calling && now < due ? due - now : limitMs_;
                wake_.WaitFor(lock, static_cast<uint32_t>(wait), [this] { return done_; });
                continue;
            }
            stalled_.store(true, std::memory_order_release);
            state_.InterruptWorker();
            wake_.WaitFor(lock, device::kStopRepeatMs, [this] { return done_; });
        }
    }

    device::TransferState& state_;
    const uint64_t limitMs_;
    std::atomic<uint64_t> since_{0};
    std::atomic<bool> calling_{false};
    std::atomic<bool> stalled_{false};
    platform::Mutex mutex_;
    platform::Condition wake_;
    bool done_ = false;
    platform::Thread thread_;
};

// Writes all n bytes, the rest after a write that moved only part of them, in at most
// kWriteAttempts writes. A write that fails, or moves nothing of bytes that are left, is followed
// by the pause. n may be 0: one write of 0 bytes. False when the attempts ran out, the transfer
// stalled or a stop was requested. The count of bytes that the writes moved (always the first of
// the n), and the writes that failed, are added to outcome.
bool WriteAll(const device::TransferJob& job, const device::TransferState& state,
              StallWatch& watch, const unsigned char* data, size_t n, uint32_t pauseMs,
              history::ImageOutcome& outcome) {
    size_t moved = 0;
    for (int attempt = 0; attempt < device::kWriteAttempts; ++attempt) {
        if (state.StopRequested() || watch.Stalled()) return false;
        const size_t rest = n - moved;
        watch.Calling();
        const platform::DeviceWriteResult r = job.seams.write(job.pipe.Get(), data + moved, rest);
        watch.Returned();
        if (r < 0 || (r == 0 && rest > 0)) {  // failed, or moved nothing
            ++outcome.failedAttempts;
            if (watch.Stalled()) return false;
            job.seams.sleep(pauseMs);
            continue;
        }
        // A driver that claims more than it was given has still moved only what it was given.
        const size_t took = std::min(static_cast<size_t>(r), rest);
        outcome.bytesSent += static_cast<uint32_t>(took);
        moved += took;
        if (moved == n) return true;
    }
    return false;
}

}  // namespace

unsigned TransferWorkerProc(INoticeSink* window) {
    device::TransferState& state = device::Transfer();
    device::TransferJob job = state.Take();
    state.Enter();

    // Hand() refuses images shorter than their header, so the data part is never negative.
    const uint32_t dataLength = job.imageLength - device::kImageHeaderBytes;
    const uint32_t progressStep = std::max<uint32_t>(dataLength / 100, 1);
    const unsigned char* image = job.image.get();
    history::ImageOutcome outcome;

    intptr_t result = ids::kFinishFailed;
    uint32_t headerSent = 0;
    {
        StallWatch watch(state, job.stallLimitMs);
        // The data part is sent even when the header command did not get through, but the
        // device did not take it as an image then: the image has failed. A stalled device gets
        // nothing more.
        result = WriteAll(job, state, watch, image, device::kHeaderCommandBytes,
                          device::kHeaderRetryPauseMs, outcome)
                     ? ids::kFinishComplete
                     : ids::kFinishFailed;
        if (result == ids::kFinishFailed) outcome.result = history::ImageResult::HeaderNeverThrough;
        headerSent = outcome.bytesSent;
        // The first chunk is always written, a write of 0 bytes when there is no data part.
        do {
            if (watch.Stalled()) break;
            const uint32_t chunk = std::min(device::kChunkBytes, dataLength - job.bytesSent);
            if (!WriteAll(job, state, watch, image + device::kImageHeaderBytes + job.bytesSent,
                          chunk, device::kChunkRetryPauseMs, outcome)) {
                if (result == ids::kFinishComplete) {
                    outcome.result = history::ImageResult::RefusedWrite;
                }
                result = ids::kFinishFailed;
                break;
            }
            job.bytesSent += chunk;
            if (state.StopRequested()) break;
            window->Send(ids::kNoticeProgress, static_cast<intptr_t>(job.bytesSent / progressStep));
        } while (job.bytesSent < dataLength);

        // The system may hold written bytes in a buffer of its own: the image is complete only
        // once they have left for the device. The drain is held to the same stall limit.
        if (result == ids::kFinishComplete && !state.StopRequested()) {
            watch.Calling();
            const platform::DrainResult drained =
                job.seams.drain(job.pipe.Get(), device::kDrainLimitMs, [&state, &watch] {
                    return state.StopRequested() || watch.Stalled();
                });
            watch.Returned();
            if (drained != platform::DrainResult::Drained) {
                result = ids::kFinishFailed;
                outcome.result = history::ImageResult::Drain;
            }
        }
        if (watch.Stalled()) {
            result = ids::kFinishFailed;
            outcome.result = history::ImageResult::Stall;
        }
    }  // the watch ends here: nothing interrupts the worker after it has left

    state.Leave();
    const bool stopped = state.StopRequested();
    if (stopped) outcome.result = history::ImageResult::Stopped;
    // The writes moved the first bytes of the header command and of the data part: their CRC-32
    // is taken once here, not in the loop, where it would slow every chunk to a fast device.
    outcome.crc32 = static_cast<uint32_t>(crc32(0, image, headerSent));
    outcome.crc32 = static_cast<uint32_t>(crc32(outcome.crc32, image + device::kImageHeaderBytes,
                                                outcome.bytesSent - headerSent));
    // Read by the window's thread when it handles the finish notice below, which comes after.
    state.SetOutcome(outcome);
    job.Release();
    // From here on the state is free for the next image, which the window may start from within
    // the handling of the finish notice below while this thread still waits in the send.
    state.Finished();
    if (!stopped) window->Send(ids::kNoticeFinish, result);
    return 0;
}
