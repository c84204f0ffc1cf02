// The presence probe of the real Qt window beside its floor, and what the idle window costs.
// The floor is what every probe must do: load the USB access library, call open_dev, close
// the handle, unload, here in a process with Qt's libraries loaded and a window open. The
// window's probe is a tick of its presence timer as the window's event loop runs it, with
// everything it leads to (the status text, a repaint, the history's bookkeeping) until the
// loop is idle again. Both run against the substitute library with the device present, in
// alternating rounds, so that other work on the machine weighs on both alike.
//   bench_idle_window                   the probe beside its floor, and 5 s of the idle window
//   bench_idle_window --idle_seconds=60 a full minute of the idle window
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/qt_window_bench.h"
#include "device/usb_library.h"
#include "platform/device.h"
#include "platform/library.h"
#include "window/controls.h"
#include "window/orvane_update_dlg.h"
#include "window/qt/qt_dialog_host.h"

namespace {

int g_idleSeconds = 5;
constexpr int kRounds = 21;          // alternating rounds; the median is reported
constexpr int kProbesPerRound = 100;

double ProcessCpuMicros() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double WallMicros() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The real window on the Qt host, shown, with the substitute library in its temp folder.
using bench_window::Window;
std::unique_ptr<Window> g_window;

// The floor: load, find open_dev, call it, close the handle, unload.
bool FloorProbe(const std::string& library) {
    platform::LibraryHandle handle = platform::LoadLibraryAt(library, nullptr);
    if (handle == nullptr) return false;
    void* address = platform::FindExport(handle, device::kOpenDevExport);
    bool present = false;
    if (address != nullptr) {
        device::OpenDevFn openDev;
        std::memcpy(&openDev, &address, sizeof openDev);
        const platform::DeviceHandle device = openDev();
        platform::UnloadLibrary(handle);
        handle = nullptr;
        present = device != platform::kInvalidDevice;
        if (present) platform::DeviceClose(device);
    }
    if (handle != nullptr) platform::UnloadLibrary(handle);
    return present;
}

// One tick of the presence timer as the window's event loop delivers it, and the loop's work
// until it is idle again.
void WindowProbe(Window& w) {
    w.dlg.OnPresenceTimer(ids::kTimerPresence);
    QApplication::processEvents();
}

struct PerProbe {
    double wall = 0, cpu = 0;  // µs
};

template <class Probe>
PerProbe TimeRound(Probe probe) {
    const double wall0 = WallMicros(), cpu0 = ProcessCpuMicros();
    for (int i = 0; i < kProbesPerRound; ++i) probe();
    return {(WallMicros() - wall0) / kProbesPerRound, (ProcessCpuMicros() - cpu0) / kProbesPerRound};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ProbeBesideFloor(benchmark::State& state) {
    Window& w = *g_window;
    for (auto _ : state) {
        std::vector<double> floorWall, floorCpu, windowWall, windowCpu;
        bool answered = true;
        auto floorRound = [&] {
            const PerProbe p = TimeRound([&] { answered = FloorProbe(w.library) && answered; });
            floorWall.push_back(p.wall);
            floorCpu.push_back(p.cpu);
        };
        auto windowRound = [&] {
            const PerProbe p = TimeRound([&] { WindowProbe(w); });
            windowWall.push_back(p.wall);
            windowCpu.push_back(p.cpu);
        };
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                floorRound();
                windowRound();
            } else {
                windowRound();
                floorRound();
            }
        }
        if (!answered || w.dlg.m_devicePresent != 1) {
            state.SkipWithError("the substitute library did not answer");
            return;
        }
        state.counters["floor_us"] = Median(floorWall);
        state.counters["floor_cpu_us"] = Median(floorCpu);
        state.counters["window_us"] = Median(windowWall);
        state.counters["window_cpu_us"] = Median(windowCpu);
        state.counters["ratio"] = Median(windowWall) / Median(floorWall);
        state.counters["cpu_ratio"] = Median(windowCpu) / Median(floorCpu);
    }
}
BENCHMARK(BM_ProbeBesideFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs the event loop for seconds; the processor time of the whole process (every thread) per
// second of it, in ms.
double LoopCpuMsPerSecond(int seconds) {
    const double cpu0 = ProcessCpuMicros(), wall0 = WallMicros();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return (ProcessCpuMicros() - cpu0) / 1e3 / ((WallMicros() - wall0) / 1e6);
}

// The open window idle, its presence timer ticking every 500 ms, beside the floor idle (the
// window's timer held, a timer of the same period running only the floor's probe) and beside
// the bare tick (the same timer doing nothing): rounds of g_idleSeconds each, in turn; the
// medians, per second and per probe. A probe is cold here, as in the window's life: the caches
// have long forgotten the last one, which costs it several times what a probe costs in a loop.
void BM_IdleWindow(benchmark::State& state) {
    Window& w = *g_window;
    constexpr int kIdleRounds = 3;
    for (auto _ : state) {
        std::vector<double> tickCpu, floorCpu, windowCpu;
        // A round with the window's timer held and a timer of its period that does `work`.
        auto heldRound = [&w](std::vector<double>& into, std::function<void()> work) {
            QTimer timer;
            QObject::connect(&timer, &QTimer::timeout, std::move(work));
            w.host.SetTimer(ids::kTimerPresence, 0x7FFFFFFF);
            timer.start(static_cast<int>(ids::kPresencePeriodMs));
            into.push_back(LoopCpuMsPerSecond(g_idleSeconds));
            timer.stop();
            w.host.SetTimer(ids::kTimerPresence, ids::kPresencePeriodMs);
        };
        auto rounds = std::vector<std::function<void()>>{
            [&] { heldRound(tickCpu, [] {}); },
            [&] { heldRound(floorCpu, [&w] { FloorProbe(w.library); }); },
            [&] { windowCpu.push_back(LoopCpuMsPerSecond(g_idleSeconds)); },
        };
        for (int round = 0; round < kIdleRounds; ++round) {
            // Each kind of round first, second and last in turn.
            for (size_t k = 0; k < rounds.size(); ++k) rounds[(k + round) % rounds.size()]();
        }
        const double probesPerSecond = 1000.0 / ids::kPresencePeriodMs;
        const double tick = Median(tickCpu) * 1e3 / probesPerSecond;
        const double floorProbe = Median(floorCpu) * 1e3 / probesPerSecond;
        const double windowProbe = Median(windowCpu) * 1e3 / probesPerSecond;
        state.counters["tick_only_idle_cpu_ms_per_s"] = Median(tickCpu);
        state.counters["floor_idle_cpu_ms_per_s"] = Median(floorCpu);
        state.counters["window_idle_cpu_ms_per_s"] = Median(windowCpu);
        // Per probe, the event loop's wake-up for the tick taken off.
        state.counters["floor_cold_probe_us"] = floorProbe - tick;
        state.counters["window_cold_probe_us"] = windowProbe - tick;
        state.counters["ratio"] = (windowProbe - tick) / (floorProbe - tick);
    }
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) {
            g_idleSeconds = std::max(1, std::atoi(argv[i] + 15));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_window = std::make_unique<Window>();
    benchmark::RunSpecifiedBenchmarks();
    g_window.reset();  // closes the window and removes its temp folder
    benchmark::Shutdown();
    return 0;
}
