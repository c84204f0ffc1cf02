// The transfer worker: writes the image that PrepareTransfer loaded to the download pipe and
// reports to the window through synchronous transfer notices.
#pragma once

#include <cstdint>

class INoticeSink;

// The worker's thread function. Takes the job from the transfer state, writes the 20-byte
// header command, then the data part from offset 1024 on in chunks of at most 2048 bytes, each
// written whole (the rest of a short write goes on in the next), with a progress notice (value:
// bytes sent / progress step) once a chunk has moved whole. At the end it waits (bounded) until
// the written bytes have left for the device. It releases the image and the pipe, and then
// sends the finish notice: ids::kFinishComplete when the header command and every chunk moved
// whole and reached the device, ids::kFinishFailed when the header command or a chunk ran out
// of attempts, bytes were left undelivered, or a write or the drain did not return within the
// job's stall limit (it is then interrupted). After a stop request, which also interrupts a
// write or drain in progress, it stops retrying and sends nothing more. window: where the
// notices go; the caller keeps it alive until this returns. Returns 0, the thread's exit code.
unsigned TransferWorkerProc(INoticeSink* window);
