// The presence probe: one load-call-unload of the USB access library, and what probing every
// 500 ms costs an idle machine. Runs against the substitute library with the device present.
//   bench_probe                      the probe, and 5 s of idle probing
//   bench_probe --idle_seconds=60    a full minute of idle probing
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "device/usb_library.h"
#include "platform/system.h"
#include "window/controls.h"

namespace {

int g_idleSeconds = 5;

// A temp folder holding the substitute library, as the package start-up would leave it.
const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::copy_file(ORVANE_FAKE_USB_LIBRARY, pattern + "/KavoUSB.dll");
        ::setenv("ORVANE_FAKE_DEVICE", "present", 1);
        return pattern + "/";
    }();
    return folder;
}

// One probe as the presence timer runs it; true when the device answered.
bool Probe() {
    const device::UsbCallResult r = device::OpenDevice(Folder());
    if (r.status != device::UsbCallStatus::Called || r.handle == platform::kInvalidDevice) {
        return false;
    }
    platform::DeviceClose(r.handle);
    return true;
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_Probe(benchmark::State& state) {
    for (auto _ : state) {
        if (!Probe()) state.SkipWithError("the substitute library did not answer");
    }
}
BENCHMARK(BM_Probe)->Unit(benchmark::kMicrosecond);

// Probes every 500 ms for g_idleSeconds and reports the share of one core that it used.
void BM_IdleProbing(benchmark::State& state) {
    for (auto _ : state) {
        const double cpuBefore = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int ticks = g_idleSeconds * 1000 / static_cast<int>(ids::kPresencePeriodMs);
        for (int i = 0; i < ticks; ++i) {
            Probe();
            platform::SleepMs(ids::kPresencePeriodMs);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (CpuSeconds() - cpuBefore) / wall;
        state.counters["probes"] = ticks;
    }
}
BENCHMARK(BM_IdleProbing)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--idle_seconds=", 15) == 0) {
            g_idleSeconds = std::atoi(argv[i] + 15);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
