// The transfer through the real Qt window against a plain loop of the same writes to the same
// device end, and the round trip of one transfer notice in that window.
//
// The window is the real QtDialogHost with a COrvaneUpdateDlg, shown on the offscreen platform
// (QT_QPA_PLATFORM=offscreen unless the environment names another) and running its event loop;
// the worker is the real TransferWorkerProc. Only the device is made up here, see Receiver.
//
//   BM_Update/<µs per write>/<acknowledges>   one update of one image: plain loop, window, console
//   BM_NoticeRoundTrip/<µs between notices>   20000 notices (2000 when spaced)
//   BM_BareWakeUp/<µs between notices>        the same round trip to a bare sleeping thread
//   BM_IdleWindow                             the window's processor time once notices stop
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/qt_window_bench.h"
#include "bench/transfer_bench_common.h"
#include "device/transfer.h"
#include "device/transfer_worker.h"
#include "platform/device.h"
#include "window/console/console_dialog_host.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/qt/qt_dialog_host.h"

namespace {

using namespace transfer_bench;

// The send buffer that the emulator's KavoUSB.dll gives its download pipe: the smallest that
// the system allows (it raises a smaller request to its minimum).
constexpr int kPipeSendBuffer = 1;
// Other work on the machine moves single runs by several per cent: each is run this often and
// the median reported.
constexpr int kRepetitions = 3;

// The device end: a SOCK_SEQPACKET pair, as the emulator's link, whose writer end has the
// emulator library's send buffer. A thread takes one message at a time and spends
// `micros` on each before it takes the next. With `acknowledges` it answers every message with
// one byte after that time, and the write (Write below) waits for the answer: such a write
// returns only when the device has taken the data, as a USB write or the emulator's Windows
// pipe does, so no buffer hides the time between two writes.
class Receiver {
public:
    Receiver(uint32_t micros, bool acknowledges) {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
        (void)::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &kPipeSendBuffer,
                           sizeof kPipeSendBuffer);
        reader_ = std::thread([this, micros, acknowledges] {
            std::vector<char> buffer(device::kChunkBytes);
            const char ack = 1;
            for (;;) {
                const ssize_t n = ::recv(fds_[1], buffer.data(), buffer.size(), 0);
                if (n <= 0) break;  // the writer closed its end (no write here is empty)
                received_ += static_cast<size_t>(n);
                Spend(std::chrono::microseconds(micros));
                if (acknowledges && ::send(fds_[1], &ack, 1, MSG_NOSIGNAL) != 1) break;
            }
        });
    }
    ~Receiver() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        WaitUntilDrained();
        ::close(fds_[1]);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // The writer's end; whoever takes it closes it when done.
    platform::DeviceHandle TakeWriterEnd() { return std::exchange(fds_[0], -1); }
    // Returns once the writer's end is closed and every message before it was taken.
    size_t WaitUntilDrained() {
        if (reader_.joinable()) reader_.join();
        return received_;
    }

    // The device write for this receiver: platform::DeviceWrite, and with `acknowledges` the
    // wait for the device's answer.
    static device::PipeWriteFn Write(bool acknowledges) {
        if (!acknowledges) return platform::DeviceWrite;
        return [](platform::DeviceHandle handle, const void* data,
                  size_t n) -> platform::DeviceWriteResult {
            const platform::DeviceWriteResult moved = platform::DeviceWrite(handle, data, n);
            if (moved < 0) return moved;
            char ack = 0;
            return ::recv(static_cast<int>(handle), &ack, 1, 0) == 1 ? moved
                                                                     : platform::kWriteFailed;
        };
    }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    size_t received_ = 0;
};

// The process's peak resident memory since the last ResetPeakMemory, in MB (VmHWM).
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The real window, opened once for the whole program.
using bench_window::Window;
std::unique_ptr<Window> g_window;

struct Run {
    double seconds = 0;
    double peakMegabytes = 0;
    size_t received = 0;
};

// The plain loop: the header command and the data part in writes of 2048 bytes, nothing else.
Run PlainLoop(uint32_t micros, bool acknowledges, uint32_t dataBytes) {
    ResetPeakMemory();
    Receiver receiver(micros, acknowledges);
    const device::PipeWriteFn write = Receiver::Write(acknowledges);
    auto image = MakeImage(device::kImageHeaderBytes + dataBytes);
    const platform::DeviceHandle pipe = receiver.TakeWriterEnd();
    const auto start = Clock::now();
    bool ok = write(pipe, image.get(), device::kHeaderCommandBytes);
    for (uint32_t sent = 0; ok && sent < dataBytes; sent += device::kChunkBytes) {
        const uint32_t chunk = std::min(device::kChunkBytes, dataBytes - sent);
        ok = write(pipe, image.get() + device::kImageHeaderBytes + sent, chunk);
    }
    platform::DeviceClose(pipe);
    Run run;
    run.received = receiver.WaitUntilDrained();
    run.seconds = Seconds(Clock::now() - start);
    image.reset();
    run.peakMegabytes = PeakMegabytes();
    return run;
}

// Makes the window object ready for the last image of its update and hands the transfer an
// image of dataBytes for the receiver's pipe. False when the transfer state refuses it.
bool HandImage(COrvaneUpdateDlg& dlg, Receiver& receiver, bool acknowledges, uint32_t dataBytes) {
    dlg.m_updateMode = kBenchMode;
    dlg.m_step = kLastStep;
    dlg.m_busy = 1;
    device::TransferState& transfer = device::Transfer();
    transfer.seams.write = Receiver::Write(acknowledges);
    device::TransferJob job;
    job.image = MakeImage(device::kImageHeaderBytes + dataBytes);
    job.imageLength = device::kImageHeaderBytes + dataBytes;
    job.pipe = device::DevicePipe(receiver.TakeWriterEnd());
    return transfer.Hand(std::move(job));
}

// The same image sent by TransferWorkerProc, its notices handled by the window.
Run WindowUpdate(uint32_t micros, bool acknowledges, uint32_t dataBytes) {
    ResetPeakMemory();
    Receiver receiver(micros, acknowledges);
    Run run;
    if (!HandImage(g_window->dlg, receiver, acknowledges, dataBytes)) return run;
    std::shared_ptr<INoticeSink> window = g_window->host.NoticeSink();
    const auto start = Clock::now();
    g_window->RunWorker([window] { TransferWorkerProc(window.get()); });
    run.received = receiver.WaitUntilDrained();
    run.seconds = Seconds(Clock::now() - start);
    run.peakMegabytes = PeakMegabytes();
    return run;
}

// The same image sent by TransferWorkerProc to the console host (--console), its notices
// handled by the console's loop on this thread, as ConsoleDialogHost::Run handles them.
Run ConsoleUpdate(uint32_t micros, bool acknowledges, uint32_t dataBytes) {
    Receiver receiver(micros, acknowledges);
    const console_host::TextOut quiet = [](std::string_view) {};
    console_host::ConsoleDialogHost host(quiet, quiet, false);
    COrvaneUpdateDlg dlg(host, "");
    host.Attach(dlg);
    Run run;
    if (!HandImage(dlg, receiver, acknowledges, dataBytes)) return run;
    std::shared_ptr<INoticeSink> sink = host.NoticeSink();
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    host.StartWorker([sink, &done] {
        TransferWorkerProc(sink.get());
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) host.WaitAndDeliver(10);
    run.received = receiver.WaitUntilDrained();
    run.seconds = Seconds(Clock::now() - start);
    host.JoinWorkers();
    return run;
}

// range(0): µs that the device spends on each write; range(1): 1 when each write waits for the
// device's answer. Counters: the three times (plain loop, window, console), the window's and
// the console's ratio to the plain loop, the window's extra time per write, and the peak
// memory of the window's run beside the image's size.
void BM_Update(benchmark::State& state) {
    const auto micros = static_cast<uint32_t>(state.range(0));
    const bool acknowledges = state.range(1) != 0;
    const uint32_t dataBytes = DataBytesFor(micros);
    const uint32_t writes = WritesFor(dataBytes);
    const size_t expected = device::kHeaderCommandBytes + dataBytes;
    for (auto _ : state) {
        const Run plain = PlainLoop(micros, acknowledges, dataBytes);
        const Run window = WindowUpdate(micros, acknowledges, dataBytes);
        const Run console = ConsoleUpdate(micros, acknowledges, dataBytes);
        if (plain.received != expected || window.received != expected ||
            console.received != expected) {
            state.SkipWithError("the device did not receive the whole image");
            return;
        }
        state.SetIterationTime(window.seconds);
        state.counters["plain_ms"] = plain.seconds * 1e3;
        state.counters["window_ms"] = window.seconds * 1e3;
        state.counters["console_ms"] = console.seconds * 1e3;
        state.counters["ratio"] = window.seconds / plain.seconds;
        state.counters["console_ratio"] = console.seconds / plain.seconds;
        state.counters["extra_us_per_write"] = (window.seconds - plain.seconds) * 1e6 / writes;
        state.counters["image_MB"] = (device::kImageHeaderBytes + dataBytes) / (1024.0 * 1024.0);
        state.counters["plain_peak_MB"] = plain.peakMegabytes;
        state.counters["window_peak_MB"] = window.peakMegabytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dataBytes);
}
BENCHMARK(BM_Update)
    ->ArgNames({"us_per_write", "acknowledges"})
    ->ArgsProduct({{0, 50, 1700}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The gaps and runs of both round-trip measurements.
void RoundTripRuns(benchmark::internal::Benchmark* b) {
    b->ArgName("gap_us")
        ->Arg(0)
        ->Arg(50)
        ->Arg(1000)
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void SetRoundTripCounters(benchmark::State& state, const RoundTrips& r) {
    state.counters["median_us"] = r.median;
    state.counters["mean_us"] = r.mean;
    state.counters["p90_us"] = r.p90;
    state.counters["p99_us"] = r.p99;
}

// One progress notice from a worker to the window and back, timed in the worker. range(0): µs
// the worker spends between two notices: 0 back to back, 50 as with a device at 40 MB/s, 1000
// lets the window's thread fall asleep in its event loop before each notice.
void BM_NoticeRoundTrip(benchmark::State& state) {
    const std::chrono::microseconds gap(state.range(0));
    const int notices = gap.count() > 0 ? kSpacedRoundTrips : kRoundTrips;
    RoundTrips trips;
    for (auto _ : state) {
        COrvaneUpdateDlg& dlg = g_window->dlg;
        dlg.m_updateMode = kBenchMode;
        dlg.m_step = kLastStep;
        std::shared_ptr<INoticeSink> window = g_window->host.NoticeSink();
        g_window->RunWorker([window, gap, notices, &trips] {
            // Climbing from 0 to 100 as in a transfer: the bar changes every 1 % only.
            trips = TimeRoundTrips(notices, gap, [&](int i) {
                window->Send(ids::kNoticeProgress, i / (notices / 100));
            });
            window->Send(ids::kNoticeFinish, ids::kFinishComplete);
        });
    }
    SetRoundTripCounters(state, trips);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * notices);
}
BENCHMARK(BM_NoticeRoundTrip)->Apply(RoundTripRuns);

// Not the window: the floor under a round trip to a window's thread that sleeps. A bare thread
// sleeps in poll() on an eventfd, as the event loop does, and answers each wake-up through an
// atomic flag for which the sender spins. Same gaps and counters as BM_NoticeRoundTrip.
void BM_BareWakeUp(benchmark::State& state) {
    const std::chrono::microseconds gap(state.range(0));
    const int notices = gap.count() > 0 ? kSpacedRoundTrips : kRoundTrips;
    RoundTrips trips;
    for (auto _ : state) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        std::atomic<int> answered{0};
        std::thread sleeper([&] {
            for (int i = 0; i < notices; ++i) {
                pollfd wait{fd, POLLIN, 0};
                ::poll(&wait, 1, -1);
                uint64_t count = 0;
                (void)!::read(fd, &count, sizeof count);
                answered.store(i + 1, std::memory_order_release);
            }
        });
        trips = TimeRoundTrips(notices, gap, [&](int i) {
            const uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
            while (answered.load(std::memory_order_acquire) != i + 1) {
            }
        });
        sleeper.join();
        ::close(fd);
    }
    SetRoundTripCounters(state, trips);
}
BENCHMARK(BM_BareWakeUp)->Apply(RoundTripRuns);

// The window's thread's processor time over one second of its event loop after an update:
// whatever it waits for between notices must not go on once they stop.
void BM_IdleWindow(benchmark::State& state) {
    for (auto _ : state) {
        // One quick update first, so that the window has just handled notices.
        const Run update = WindowUpdate(0, false, kSlowDataBytes);
        if (update.received != device::kHeaderCommandBytes + kSlowDataBytes) {
            state.SkipWithError("the device did not receive the whole image");
            return;
        }
        timespec before{}, after{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        state.counters["idle_cpu_ms_per_s"] =
            static_cast<double>(after.tv_sec - before.tv_sec) * 1e3 +
            static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6;
    }
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_window = std::make_unique<Window>();
    benchmark::RunSpecifiedBenchmarks();
    g_window.reset();  // closes the window, joins its workers, removes its temp folder
    benchmark::Shutdown();
    return 0;
}
