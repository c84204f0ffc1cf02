#include "device/transfer.h"

#include <limits>
#include <new>
#include <utility>

#include "device/usb_library.h"
#include "platform/file.h"
#include "window/orvane_update_dlg.h"

namespace device {

DevicePipe& DevicePipe::operator=(DevicePipe&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, platform::kInvalidDevice);
    }
    return *this;
}

void DevicePipe::Close() {
    if (IsOpen()) platform::DeviceClose(std::exchange(handle_, platform::kInvalidDevice));
}

bool TransferState::Hand(TransferJob job) {
    if (Active() || !job.image || job.imageLength < kImageHeaderBytes) return false;
    job.seams = seams;
    pending_ = std::move(job);
    stop_.store(false, std::memory_order_release);
    active_.store(true, std::memory_order_release);
    return true;
}

void TransferState::Drop() {
    pending_.Release();
    Finished();
}

TransferJob TransferState::Take() {
    return std::move(pending_);
}

void TransferState::Enter() {
    platform::DeviceWriterThread self = platform::DeviceWriterThread::Current();
    platform::MutexLock lock(writerMutex_);
    writer_ = std::move(self);
}

void TransferState::Leave() {
    platform::DeviceWriterThread gone;
    platform::MutexLock lock(writerMutex_);
    std::swap(gone, writer_);
}

void TransferState::RequestStop() {
    stop_.store(true, std::memory_order_release);
    InterruptWorker();
}

void TransferState::InterruptWorker() {
    platform::MutexLock lock(writerMutex_);
    writer_.Interrupt();
}

TransferState& Transfer() {
    static TransferState* const state = new TransferState;
    return *state;
}

namespace {

// Loads the image file whole into the job. False when it cannot be opened, is shorter than its
// header (it has no data part to send), cannot be held in memory or is not read in full; the
// job then holds no block.
bool LoadImage(const std::string& path, TransferJob& job) {
    platform::File file;
    if (!file.OpenRead(path, platform::Share::Read)) return false;
    try {
        const int64_t length = file.Size();
        static_assert(sizeof(size_t) >= sizeof(uint32_t));
        if (length < kImageHeaderBytes || length > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        const auto bytes = static_cast<size_t>(length);
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
        if (!block) return false;
        if (file.Read(block.get(), bytes) != bytes) return false;
        job.image = std::move(block);
        job.imageLength = static_cast<uint32_t>(bytes);
    } catch (const platform::FileError&) {
        return false;
    }
    return true;
}

}  // namespace
}  // namespace device

int COrvaneUpdateDlg::PrepareTransfer() {
    device::TransferState& transfer = device::Transfer();
    if (transfer.Active()) return 0;  // the single state still belongs to a worker

    const device::UsbCallResult opened = device::OpenPipe(m_tempFolder);
    if (opened.status != device::UsbCallStatus::Called ||
        opened.handle == platform::kInvalidDevice) {
        ShowMessage("Can't open USB device.\n", "Error", MessageIcon::Information);
        return 0;
    }
    device::TransferJob job;
    job.pipe = device::DevicePipe(opened.handle);
    if (!device::LoadImage(m_imagePath, job)) return 0;  // the job closes the pipe
    job.bytesSent = 0;
    job.stallLimitMs = m_stallLimitMs;
    return transfer.Hand(std::move(job)) ? 1 : 0;
}

bool COrvaneUpdateDlg::StopTransfer() {
    // The worker stops retrying and sends nothing more, and a write or drain it blocks in is
    // interrupted; the host no longer delivers notices once the window has closed, so a worker
    // waiting in a send returns and ends. A device that stops taking data must not keep the
    // program from ending: after the bound the worker is left to end with the process. It holds
    // only the image memory and the pipe, nothing that the clean-up removes.
    device::TransferState& transfer = device::Transfer();
    transfer.RequestStop();
    const uint64_t deadline = platform::MonotonicMs() + device::kStopLimitMs;
    bool ended = true;
    while (!Host().JoinWorkersFor(device::kStopRepeatMs)) {
        if (platform::MonotonicMs() >= deadline) {
            ended = false;
            break;
        }
        // An interrupt that came just before the worker began to block was lost.
        transfer.InterruptWorker();
    }
    // An image cut by the stop: its worker sent no finish notice, but the history says how far
    // it got (nothing is known of a worker that still blocks).
    if (history::ImageUnderWay()) {
        history::ImageOutcome outcome = ended ? transfer.Outcome() : history::ImageOutcome{};
        outcome.result = history::ImageResult::Stopped;
        history::ImageFinished(outcome);
    }
    return ended;
}
