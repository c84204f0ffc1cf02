#include "device/transfer_worker.h"

#include <zlib.h>

#include <algorithm>

#include "device/transfer.h"
#include "window/controls.h"
#include "window/dialog_host.h"

namespace {

// Writes all n bytes, the rest after a write that moved only part of them, in at most
// kWriteAttempts writes. A write that fails, or moves nothing of bytes that are left, is followed
// by the pause. n may be 0: one write of 0 bytes. False when the attempts ran out or a stop was
// requested. The count of bytes that the writes moved (always the first of the n), and the writes
// that failed, are added to outcome.
bool WriteAll(const device::TransferJob& job, const device::TransferState& state,
              const unsigned char* data, size_t n, uint32_t pauseMs,
              history::ImageOutcome& outcome) {
    size_t moved = 0;
    for (int attempt = 0; attempt < device::kWriteAttempts; ++attempt) {
        if (state.StopRequested()) return false;
        const size_t rest = n - moved;
        const platform::DeviceWriteResult r = job.seams.write(job.pipe.Get(), data + moved, rest);
        if (r < 0 || (r == 0 && rest > 0)) {  // failed, or moved nothing
            ++outcome.failedAttempts;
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

unsigned TransferWorkerProc(IDialogHost* window) {
    device::TransferState& state = device::Transfer();
    device::TransferJob job = state.Take();
    state.Enter();

    // Hand() refuses images shorter than their header, so the data part is never negative.
    const uint32_t dataLength = job.imageLength - device::kImageHeaderBytes;
    const uint32_t progressStep = std::max<uint32_t>(dataLength / 100, 1);
    const unsigned char* image = job.image.get();
    history::ImageOutcome outcome;

    // The data part is sent even when the header command did not get through, but the device
    // did not take it as an image then: the image has failed.
    intptr_t result = WriteAll(job, state, image, device::kHeaderCommandBytes,
                               device::kHeaderRetryPauseMs, outcome)
                          ? ids::kFinishComplete
                          : ids::kFinishFailed;
    if (result == ids::kFinishFailed) outcome.result = history::ImageResult::HeaderNeverThrough;
    const uint32_t headerSent = outcome.bytesSent;
    // The first chunk is always written, a write of 0 bytes when there is no data part.
    do {
        const uint32_t chunk = std::min(device::kChunkBytes, dataLength - job.bytesSent);
        if (!WriteAll(job, state, image + device::kImageHeaderBytes + job.bytesSent, chunk,
                      device::kChunkRetryPauseMs, outcome)) {
            if (result == ids::kFinishComplete) outcome.result = history::ImageResult::RefusedWrite;
            result = ids::kFinishFailed;
            break;
        }
        job.bytesSent += chunk;
        if (state.StopRequested()) break;
        window->SendTransferNotice(ids::kNoticeProgress,
                                   static_cast<intptr_t>(job.bytesSent / progressStep));
    } while (job.bytesSent < dataLength);

    // The system may hold written bytes in a buffer of its own: the image is complete only once
    // they have left for the device.
    if (result == ids::kFinishComplete && !state.StopRequested() &&
        job.seams.drain(job.pipe.Get(), device::kDrainLimitMs, [&state] {
            return state.StopRequested();
        }) != platform::DrainResult::Drained) {
        result = ids::kFinishFailed;
        outcome.result = history::ImageResult::Drain;
    }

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
    if (!stopped) window->SendTransferNotice(ids::kNoticeFinish, result);
    return 0;
}
