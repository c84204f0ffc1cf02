#include "device/transfer_worker.h"

#include <algorithm>

#include "device/transfer.h"
#include "window/controls.h"
#include "window/dialog_host.h"

namespace {

// Writes the bytes, trying again after pauseMs until attemptsLeft runs out. Every failed attempt
// is followed by the pause. False when no attempt succeeded or a stop was requested.
bool WriteWithRetries(const device::TransferJob& job, const device::TransferState& state,
                      const unsigned char* data, size_t n, uint32_t pauseMs) {
    for (int attempt = 0; attempt < device::kWriteAttempts; ++attempt) {
        if (state.StopRequested()) return false;
        if (job.seams.write(job.pipe.Get(), data, n)) return true;
        job.seams.sleep(pauseMs);
    }
    return false;
}

}  // namespace

unsigned TransferWorkerProc(IDialogHost* window) {
    device::TransferState& state = device::Transfer();
    device::TransferJob job = state.Take();

    // Hand() refuses images shorter than their header, so the data part is never negative.
    const uint32_t dataLength = job.imageLength - device::kImageHeaderBytes;
    const uint32_t progressStep = std::max<uint32_t>(dataLength / 100, 1);
    const unsigned char* image = job.image.get();

    // A header command that does not get through is not fatal: the device may still take the
    // data part, so it is sent all the same.
    WriteWithRetries(job, state, image, device::kHeaderCommandBytes, device::kHeaderRetryPauseMs);

    intptr_t result = ids::kFinishComplete;
    // The first chunk is always written, a write of 0 bytes when there is no data part.
    do {
        const uint32_t chunk = std::min(device::kChunkBytes, dataLength - job.bytesSent);
        if (!WriteWithRetries(job, state, image + device::kImageHeaderBytes + job.bytesSent, chunk,
                              device::kChunkRetryPauseMs)) {
            result = ids::kFinishFailed;
            break;
        }
        job.bytesSent += chunk;
        if (state.StopRequested()) break;
        window->SendTransferNotice(ids::kNoticeProgress,
                                   static_cast<intptr_t>(job.bytesSent / progressStep));
    } while (job.bytesSent < dataLength);

    const bool stopped = state.StopRequested();
    job.Release();
    // From here on the state is free for the next image, which the window may start from within
    // the handling of the finish notice below while this thread still waits in the send.
    state.Finished();
    if (!stopped) window->SendTransferNotice(ids::kNoticeFinish, result);
    return 0;
}
