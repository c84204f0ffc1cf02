// The Windows build's counterpart of bench_transfer, for Wine: the transfer through the real
// Win32 window (CWin32DialogHost, its notices sent with SendMessageA) against a plain loop of the
// same writes to the same device end, and the round trip of one notice. A plain program:
// Google Benchmark is not built for mingw.
//
//   wine bench_transfer_win32.exe [--quick]
//
// --quick sends 8 MB instead of 100 MB at the fast receivers. Prints one line per receiver and
// per round-trip measurement.
#include "platform/win32/win32_api.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/transfer_bench_common.h"
#include "device/transfer.h"
#include "device/transfer_worker.h"
#include "platform/device.h"
#include "platform/threads.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/win32/win32_dialog_host.h"

namespace {

// A thread the benchmark cannot go on without.
void StartOrAbort(platform::Thread& thread, std::function<void()> fn) {
    if (!thread.Start(std::move(fn))) std::abort();
}

using namespace transfer_bench;

// A buffered pipe takes this much before a write waits, as the emulator's POSIX link does.
constexpr DWORD kPipeBuffer = 16 * 1024;
// The window's thread looks for the next piece of work this often.
constexpr UINT kControllerTickMs = 10;

// The device end: a message-mode named pipe, read by a thread that takes one message at a time
// and spends `micros` on each. With `acknowledges` the pipe has no buffer, so a WriteFile returns
// only when the thread has taken the message, as a USB write and the emulator's Windows pipe do;
// without, it buffers 16 KiB.
class Receiver {
public:
    Receiver(uint32_t micros, bool acknowledges) {
        static std::atomic<int> serial{0};
        const std::string name = "\\\\.\\pipe\\orvane-bench-" + std::to_string(GetCurrentProcessId()) +
                                 "-" + std::to_string(serial++);
        server_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                   acknowledges ? 0 : kPipeBuffer, 0, nullptr);
        if (server_ == INVALID_HANDLE_VALUE) std::abort();
        client_ = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client_ == INVALID_HANDLE_VALUE) std::abort();
        StartOrAbort(reader_, [this, micros] {
            if (!ConnectNamedPipe(server_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            std::vector<char> buffer(device::kChunkBytes);
            for (;;) {
                DWORD got = 0;
                if (!ReadFile(server_, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                              nullptr)) {
                    break;  // the writer closed its end
                }
                received_ += got;
                Spend(std::chrono::microseconds(micros));
            }
        });
    }
    ~Receiver() {
        if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
        WaitUntilDrained();
        CloseHandle(server_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    platform::DeviceHandle TakeWriterEnd() {
        const auto handle = reinterpret_cast<platform::DeviceHandle>(client_);
        client_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    size_t WaitUntilDrained() {
        reader_.Join();
        return received_;
    }

private:
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
    platform::Thread reader_;
    size_t received_ = 0;
};

double PeakMegabytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

struct Row {
    uint32_t micros;
    bool acknowledges;
};
const Row kRows[] = {{0, false}, {50, false}, {1700, false},
                     {0, true},  {50, true},  {1700, true}};
const uint32_t kGaps[] = {0, 50, 1000};

// Everything runs from the window's thread, one piece at a time: each piece starts a thread and
// the controller's timer goes on with the next once that thread is done.
class Bench {
public:
    explicit Bench(bool quick) : m_host(GetModuleHandleA(nullptr)), m_dlg(m_host, ""), m_quick(quick) {
        for (const Row& row : kRows) {
            m_pieces.push_back([this, row] { StartPlain(row); });
            m_pieces.push_back([this, row] { StartWindowUpdate(row); });
        }
        for (uint32_t gap : kGaps) m_pieces.push_back([this, gap] { StartRoundTrips(gap); });
    }

    int Run() {
        s_bench = this;
        // A thread timer: its ticks reach Tick through the dialog's message loop.
        m_timer = SetTimer(nullptr, 0, kControllerTickMs, &Bench::TickProc);
        const INT_PTR result = m_host.RunModal(m_dlg);
        KillTimer(nullptr, m_timer);
        s_bench = nullptr;
        return result == -1 ? 1 : m_failed ? 1 : 0;
    }

private:
    static void CALLBACK TickProc(HWND, UINT, UINT_PTR, DWORD) {
        if (s_bench != nullptr) s_bench->Tick();
    }

    uint32_t DataBytes(const Row& row) const {
        return m_quick ? kSlowDataBytes : DataBytesFor(row.micros);
    }

    void Tick() {
        if (m_host.Window() == nullptr || m_busy.load()) return;
        if (!m_started) {
            // The presence probe would find no device library here and end the update: off.
            KillTimer(m_host.Window(), ids::kTimerPresence);
            m_started = true;
        }
        m_thread.Join();
        if (m_next == m_pieces.size()) {
            PostMessageA(m_host.Window(), WM_COMMAND, IDCANCEL, 0);
            return;
        }
        m_busy = true;
        m_pieces[m_next++]();
    }

    void StartPlain(const Row& row) {
        StartOrAbort(m_thread, [this, row] {
            const uint32_t dataBytes = DataBytes(row);
            Receiver receiver(row.micros, row.acknowledges);
            auto image = MakeImage(device::kImageHeaderBytes + dataBytes);
            const platform::DeviceHandle pipe = receiver.TakeWriterEnd();
            const auto start = Clock::now();
            bool ok = platform::DeviceWrite(pipe, image.get(), device::kHeaderCommandBytes) ==
                      static_cast<platform::DeviceWriteResult>(device::kHeaderCommandBytes);
            for (uint32_t sent = 0; ok && sent < dataBytes; sent += device::kChunkBytes) {
                const uint32_t chunk = std::min(device::kChunkBytes, dataBytes - sent);
                ok = platform::DeviceWrite(pipe, image.get() + device::kImageHeaderBytes + sent,
                                           chunk) == static_cast<platform::DeviceWriteResult>(chunk);
            }
            platform::DeviceClose(pipe);
            m_received = receiver.WaitUntilDrained();
            m_plainSeconds = Seconds(Clock::now() - start);
            m_busy = false;
        });
    }

    void StartWindowUpdate(const Row& row) {
        const uint32_t dataBytes = DataBytes(row);
        const size_t plainReceived = m_received;
        m_dlg.m_updateMode = kBenchMode;
        m_dlg.m_step = kLastStep;
        m_dlg.m_busy = 1;
        m_receiver = std::make_unique<Receiver>(row.micros, row.acknowledges);
        device::TransferJob job;
        job.image = MakeImage(device::kImageHeaderBytes + dataBytes);
        job.imageLength = device::kImageHeaderBytes + dataBytes;
        job.pipe = device::DevicePipe(m_receiver->TakeWriterEnd());
        if (!device::Transfer().Hand(std::move(job))) std::abort();
        IDialogHost* window = &m_host;
        const auto start = Clock::now();
        // The worker is the host's own; this thread only waits for the device to have it all.
        m_host.StartWorker([window] { TransferWorkerProc(window); });
        StartOrAbort(m_thread, [this, row, dataBytes, plainReceived, start] {
            const size_t received = m_receiver->WaitUntilDrained();
            const double seconds = Seconds(Clock::now() - start);
            const size_t expected = device::kHeaderCommandBytes + dataBytes;
            const uint32_t writes = WritesFor(dataBytes);
            if (received != expected || plainReceived != expected) m_failed = true;
            std::printf("update %4u us/write %-12s %3u MB: plain %9.1f ms, window %9.1f ms, "
                        "ratio %.3f, extra %7.2f us/write, peak %.1f MB%s\n",
                        row.micros, row.acknowledges ? "acknowledged" : "buffered",
                        dataBytes / (1024 * 1024), m_plainSeconds * 1e3, seconds * 1e3,
                        seconds / m_plainSeconds, (seconds - m_plainSeconds) * 1e6 / writes,
                        PeakMegabytes(),
                        received == expected && plainReceived == expected ? "" : "  INCOMPLETE");
            std::fflush(stdout);
            m_busy = false;
        });
    }

    void StartRoundTrips(uint32_t gapMicros) {
        m_dlg.m_updateMode = kBenchMode;
        m_dlg.m_step = kLastStep;
        std::shared_ptr<INoticeSink> window = m_host.NoticeSink();
        StartOrAbort(m_thread, [this, window, gapMicros] {
            const int notices = gapMicros > 0 ? kSpacedRoundTrips : kRoundTrips;
            const RoundTrips trips =
                TimeRoundTrips(notices, std::chrono::microseconds(gapMicros), [&](int i) {
                    window->Send(ids::kNoticeProgress, i / (notices / 100));
                });
            std::printf("round trip, %4u us between notices: median %.1f us, mean %.1f us, "
                        "p90 %.1f us, p99 %.1f us\n",
                        gapMicros, trips.median, trips.mean, trips.p90, trips.p99);
            std::fflush(stdout);
            m_busy = false;
        });
    }

    static Bench* s_bench;
    CWin32DialogHost m_host;
    COrvaneUpdateDlg m_dlg;
    bool m_quick;
    UINT_PTR m_timer = 0;
    bool m_started = false;
    std::atomic<bool> m_failed{false};
    std::vector<std::function<void()>> m_pieces;
    size_t m_next = 0;
    std::atomic<bool> m_busy{false};
    platform::Thread m_thread;
    std::unique_ptr<Receiver> m_receiver;
    double m_plainSeconds = 0;  // written by a piece's thread before m_busy clears
    size_t m_received = 0;
};
Bench* Bench::s_bench = nullptr;

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: %s [--quick]\n  --quick  8 MB instead of 100 MB at the "
                                 "fast receivers\n", argv[0]);
            return arg == "--help" ? 0 : 2;
        }
    }
    Bench bench(quick);
    return bench.Run();
}
