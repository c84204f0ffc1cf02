// The single transfer state: the image of one transfer and the pipe it goes to. The window's
// thread fills it (PrepareTransfer) and starts the worker; the worker takes the job out of it,
// owns the image block and the pipe from then on, and releases both before its finish notice.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "package/image_format.h"
#include "platform/device.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "window/orvane_update_dlg.h"
#include "window/update_history.h"

namespace device {

// What the device needs of an image file: a header (package/image_format.h) whose first 20
// bytes are the header command, then the data part, sent in writes of at most 2048 bytes.
inline constexpr uint32_t kImageHeaderBytes = package::kImageHeaderBytes;
inline constexpr uint32_t kHeaderCommandBytes = 20;
inline constexpr uint32_t kChunkBytes = 2048;
// The header command and every chunk get this many writes before the worker gives up on them,
// with a pause after every failed one: the device takes a while to come back after it refused a
// write. A write that moved only part of the bytes is one of them, and the rest goes on in the
// next.
inline constexpr int kWriteAttempts = 3002;
inline constexpr uint32_t kHeaderRetryPauseMs = 5;
inline constexpr uint32_t kChunkRetryPauseMs = 1;
// How long the worker waits at the end of an image for the bytes that the system took to leave
// for the device, before it calls the image failed.
inline constexpr uint32_t kDrainLimitMs = 3000;
// How long closing the window waits for a worker that was asked to stop, and how often it
// interrupts it again meanwhile. The program must end within 2 s whatever the device does, and
// the clean-up and the end of the process follow the wait.
inline constexpr unsigned kStopLimitMs = 1500;
inline constexpr unsigned kStopRepeatMs = 50;

// One synchronous write to the pipe (the count it moved, or platform::kWriteFailed), the wait
// for what was written to leave, and a pause. Tests put a fake device and a clock that does not
// sleep here.
using PipeWriteFn =
    std::function<platform::DeviceWriteResult(platform::DeviceHandle, const void*, size_t)>;
using PipeDrainFn = std::function<platform::DrainResult(
    platform::DeviceHandle, uint32_t limitMs, const std::function<bool()>& stopRequested)>;
using SleepFn = std::function<void(uint32_t ms)>;

struct TransferSeams {
    PipeWriteFn write = platform::DeviceWrite;
    PipeDrainFn drain = platform::DeviceDrain;
    SleepFn sleep = platform::SleepMs;
};

// The download pipe; closed when its owner lets it go.
class DevicePipe {
public:
    DevicePipe() = default;
    explicit DevicePipe(platform::DeviceHandle handle) : handle_(handle) {}
    ~DevicePipe() { Close(); }
    DevicePipe(DevicePipe&& other) noexcept : handle_(other.handle_) {
        other.handle_ = platform::kInvalidDevice;
    }
    DevicePipe& operator=(DevicePipe&& other) noexcept;
    DevicePipe(const DevicePipe&) = delete;
    DevicePipe& operator=(const DevicePipe&) = delete;

    platform::DeviceHandle Get() const { return handle_; }
    bool IsOpen() const { return handle_ != platform::kInvalidDevice; }
    void Close();

private:
    platform::DeviceHandle handle_ = platform::kInvalidDevice;
};

// One prepared transfer: the whole image in one block of exactly its length, and the open pipe.
// Whoever holds the job owns both; Release() gives them back (the destructor does it too).
struct TransferJob {
    DevicePipe pipe;
    std::unique_ptr<unsigned char[]> image;
    uint32_t imageLength = 0;
    uint32_t bytesSent = 0;
    // How long a write or drain may take to return before the transfer fails.
    uint32_t stallLimitMs = COrvaneUpdateDlg::kStallLimitMs;
    TransferSeams seams;

    void Release() {
        image.reset();
        pipe.Close();
    }
};

// The one transfer state of the program. Only one transfer can exist at a time: a job is
// handed over only while no other is prepared or held by a worker.
class TransferState {
public:
    // True from Hand() until the worker that took the job has released it (or Drop()).
    // Window's thread.
    bool Active() const { return active_.load(std::memory_order_acquire); }

    // Window's thread: stores the job for the next worker and marks the state active. Returns
    // false, and releases the job, when a transfer is active already or the image is shorter
    // than its header. Clears an earlier stop request.
    bool Hand(TransferJob job);
    // Window's thread: gives back a job that no worker took (the worker could not start).
    void Drop();

    // Worker: takes the job handed over last; the worker owns it from now on.
    TransferJob Take();
    // Worker: the job is released; a new one may be handed over. Nothing of the state is touched
    // after this by the worker that calls it.
    void Finished() { active_.store(false, std::memory_order_release); }

    // Worker, around its writes: from Enter() until Leave() a stop request also interrupts a
    // write or a drain that blocks on the worker's thread. Leave() comes before the pipe is
    // closed.
    void Enter();
    void Leave();

    // Any thread: asks the running worker to stop retrying and to send nothing more, and
    // interrupts the write or drain it is blocked in.
    void RequestStop();
    // Any thread: interrupts the worker's write or drain again. An interrupt that came just
    // before the worker blocked is lost, so whoever waits for the worker repeats it.
    void InterruptWorker();
    bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

    // What the last worker made of its image (for the history): the worker sets it before its
    // finish notice; the window's thread reads it while handling that notice.
    void SetOutcome(const history::ImageOutcome& outcome) {
        platform::MutexLock lock(outcomeMutex_);
        outcome_ = outcome;
    }
    history::ImageOutcome Outcome() {
        platform::MutexLock lock(outcomeMutex_);
        return outcome_;
    }

    // The write and sleep that the next handed-over job takes with it. Window's thread, and
    // only while no transfer is active.
    TransferSeams seams;

private:
    TransferJob pending_;
    std::atomic<bool> active_{false};
    std::atomic<bool> stop_{false};
    // The worker's thread while it writes; the lock keeps it from ending while it is interrupted.
    platform::Mutex writerMutex_;
    platform::DeviceWriterThread writer_;
    platform::Mutex outcomeMutex_;
    history::ImageOutcome outcome_;
};

// The program's transfer state. It is never destroyed: a worker that still blocks on a stalled
// device when the program ends may touch it until the process is gone.
TransferState& Transfer();

}  // namespace device
