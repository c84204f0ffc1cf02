// The transfer pipeline: the worker writing a 100 MB image in 2048-byte writes to a
// SOCK_SEQPACKET socket, with a synchronous progress notice after every write that the window's
// thread handles, against a plain loop of the same writes; the round trip of one notice; and
// the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device/transfer.h"
#include "device/transfer_worker.h"
#include "platform/device.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"

namespace {

constexpr uint32_t kDataBytes = 100u * 1024 * 1024;
constexpr uint32_t kImageBytes = device::kImageHeaderBytes + kDataBytes;

// A window without a toolkit: every window operation does nothing, the worker's notices are
// handed to the thread that runs Pump(), which waits for them like a message loop.
class BenchHost : public IDialogHost {
public:
    void BindProgressBar(int) override {}
    bool AppendAboutItem(unsigned, const std::string&) override { return false; }
    std::string LoadString(int) override { return {}; }
    intptr_t LoadIcon(int) override { return 0; }
    void SetIcon(intptr_t, bool) override {}
    void SetTitle(const std::string&) override {}
    void SetControlText(int, const std::string&) override {}
    void ShowControl(int, bool) override {}
    void EnableControl(int, bool) override {}
    void MoveControl(int, const HostRect&) override {}
    void SetProgressRange(int, int, int) override {}
    void SetProgressPos(int, int pos) override { lastPos = pos; }
    HostRect ClientRect() override { return {}; }
    HostRect WindowRect() override { return {}; }
    void ResizeWindow(int, int) override {}
    void MessageBox(const std::string&, const std::string&, MessageIcon) override {}
    void SetTimer(unsigned, unsigned) override {}
    void RunAboutBox() override {}
    void Pause(unsigned) override {}
    bool StartWorker(std::function<void()> fn) override {
        worker_ = std::thread(std::move(fn));
        return true;
    }
    void JoinWorkers() override {
        if (worker_.joinable()) worker_.join();
    }
    void SendTransferNotice(uintptr_t kind, intptr_t value) override {
        if (spinning) {
            kind_ = kind;
            value_ = value;
            spinPending_.store(true, std::memory_order_release);
            while (spinPending_.load(std::memory_order_acquire)) std::this_thread::yield();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        pending_ = true;
        kind_ = kind;
        value_ = value;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !pending_; });
    }

    // Handles notices on this thread until the finish notice.
    void PumpUntilFinish(COrvaneUpdateDlg& dlg) {
        while (spinning) {
            while (!spinPending_.load(std::memory_order_acquire)) std::this_thread::yield();
            const uintptr_t kind = kind_;
            dlg.OnTransferNotice(kind, value_);
            spinPending_.store(false, std::memory_order_release);
            if (kind == ids::kNoticeFinish) return;
        }
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return pending_; });
            const uintptr_t kind = kind_;
            dlg.OnTransferNotice(kind, value_);
            pending_ = false;
            cv_.notify_all();
            if (kind == ids::kNoticeFinish) return;
        }
    }

    int lastPos = 0;
    // Both sides wait by yielding instead of sleeping on the condition: no wake-up latency, at
    // the price of two busy cores. Shows what the handover itself costs.
    bool spinning = false;

private:
    std::atomic<bool> spinPending_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    uintptr_t kind_ = 0;
    intptr_t value_ = 0;
    std::thread worker_;
};

// The device end: a SOCK_SEQPACKET pair whose far end a reader drains until it has seen
// `expected` bytes.
struct SocketDevice {
    int fds[2] = {-1, -1};
    std::thread reader;
    size_t received = 0;

    explicit SocketDevice(size_t expected) {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        reader = std::thread([this, expected] {
            std::vector<char> buffer(device::kChunkBytes);
            while (received < expected) {
                ssize_t n = ::recv(fds[1], buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                received += static_cast<size_t>(n);
            }
        });
    }
    ~SocketDevice() {
        reader.join();
        if (fds[0] >= 0) ::close(fds[0]);
        ::close(fds[1]);
    }
};

std::unique_ptr<unsigned char[]> MakeImage() {
    std::unique_ptr<unsigned char[]> image(new unsigned char[kImageBytes]);
    std::memset(image.get(), 0x5A, kImageBytes);
    image[0] = '$';
    image[1] = 1;
    return image;
}

double PeakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_PlainWriteLoop(benchmark::State& state) {
    auto image = MakeImage();
    for (auto _ : state) {
        SocketDevice device(device::kHeaderCommandBytes + kDataBytes);
        platform::DeviceWrite(device.fds[0], image.get(), device::kHeaderCommandBytes);
        for (uint32_t sent = 0; sent < kDataBytes; sent += device::kChunkBytes) {
            const uint32_t chunk = std::min(device::kChunkBytes, kDataBytes - sent);
            platform::DeviceWrite(device.fds[0], image.get() + device::kImageHeaderBytes + sent,
                                  chunk);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
}
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 0 the window's thread sleeps on a condition between notices, 1 both sides yield.
void BM_TransferPipeline(benchmark::State& state) {
    BenchHost host;
    host.spinning = state.range(0) == 1;
    COrvaneUpdateDlg dlg(host, "");
    dlg.m_firmwareBar.Attach(&host, ids::kFirmwareBar);
    for (auto _ : state) {
        state.PauseTiming();
        dlg.m_updateMode = 4;
        dlg.m_step = 1;
        device::TransferJob job;
        job.image = MakeImage();
        job.imageLength = kImageBytes;
        auto* peer = new SocketDevice(device::kHeaderCommandBytes + kDataBytes);
        job.pipe = device::DevicePipe(peer->fds[0]);
        peer->fds[0] = -1;  // the job owns it now
        if (!device::Transfer().Hand(std::move(job))) state.SkipWithError("state busy");
        state.ResumeTiming();

        IDialogHost* window = &host;
        host.StartWorker([window] { TransferWorkerProc(window); });
        host.PumpUntilFinish(dlg);
        host.JoinWorkers();
        delete peer;  // waits until the device end has read everything
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataBytes);
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["image_MB"] = kImageBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_TransferPipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One synchronous notice from a worker thread to the window's thread and back.
void BM_NoticeRoundTrip(benchmark::State& state) {
    BenchHost host;
    host.spinning = state.range(0) == 1;
    COrvaneUpdateDlg dlg(host, "");
    dlg.m_firmwareBar.Attach(&host, ids::kFirmwareBar);
    dlg.m_updateMode = 4;
    constexpr int kNotices = 20000;
    std::vector<double> nanos(kNotices);
    for (auto _ : state) {
        dlg.m_step = 2;  // the finish notice ends the update
        IDialogHost* window = &host;
        host.StartWorker([window, &nanos] {
            for (int i = 0; i < kNotices; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                window->SendTransferNotice(ids::kNoticeProgress, i % 100);
                nanos[static_cast<size_t>(i)] =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                        .count();
            }
            window->SendTransferNotice(ids::kNoticeFinish, ids::kFinishComplete);
        });
        host.PumpUntilFinish(dlg);
        host.JoinWorkers();
    }
    std::nth_element(nanos.begin(), nanos.begin() + kNotices / 2, nanos.end());
    state.counters["median_round_trip_ns"] = nanos[kNotices / 2];
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNotices);
}
BENCHMARK(BM_NoticeRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
