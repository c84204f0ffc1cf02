// The transfer worker: writes the image that PrepareTransfer loaded to the download pipe and
// reports to the window through synchronous transfer notices.
#pragma once

#include <cstdint>

class IDialogHost;

// The worker's thread function. Takes the job from the transfer state, writes the 20-byte
// header command, then the data part from offset 1024 on in writes of at most 2048 bytes, with
// a progress notice (value: bytes sent / progress step) after each written chunk. It releases
// the image and the pipe, and then sends the finish notice: ids::kFinishComplete when every
// chunk was written, ids::kFinishFailed when it gave up on one. After a stop request it stops
// retrying and sends nothing more. Returns 0, the thread's exit code.
unsigned TransferWorkerProc(IDialogHost* window);
