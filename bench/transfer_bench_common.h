// What the two transfer benchmarks share: the sizes they send, the pace of the made-up devices,
// the image, and the timing of a run of notices.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#ifdef _WIN32
#include "platform/win32/win32_api.h"
#endif
#include <vector>

#include "device/transfer.h"

namespace transfer_bench {

#ifdef _WIN32
// The Windows build's steady_clock is the wall clock, a few milliseconds a tick: the
// performance counter instead, which counts to the microsecond and never goes back.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        const int64_t seconds = count.QuadPart / frequency.QuadPart;
        const int64_t rest = count.QuadPart % frequency.QuadPart;
        return time_point(
            duration(seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency.QuadPart));
    }
};
#else
using Clock = std::chrono::steady_clock;
#endif

// One update sends a 100 MB image; at 1.7 ms per write that would take 87 s a run, so the slow
// receivers get 8 MB (4096 writes), which is plenty to see a difference per write.
inline constexpr uint32_t kLargeDataBytes = 100u * 1024 * 1024;
inline constexpr uint32_t kSlowDataBytes = 8u * 1024 * 1024;
inline constexpr int64_t kSlowMicros = 1000;
// Round trips timed back to back, and with a gap before each.
inline constexpr int kRoundTrips = 20000;
inline constexpr int kSpacedRoundTrips = 2000;
// Mode 4, step 2: the database image, the last of the update, so its finish notice ends the
// update at once (no 4000 ms pause and no next image).
inline constexpr int32_t kBenchMode = 4;
inline constexpr uint16_t kLastStep = 2;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline uint32_t DataBytesFor(int64_t microsPerWrite) {
    return microsPerWrite >= kSlowMicros ? kSlowDataBytes : kLargeDataBytes;
}

// Writes of the header command and of the data part.
inline uint32_t WritesFor(uint32_t dataBytes) {
    return 1 + (dataBytes + device::kChunkBytes - 1) / device::kChunkBytes;
}

// Busy, so that the pace holds to the microsecond (a sleep of 50 µs takes far longer).
inline void Spend(std::chrono::microseconds span) {
    if (span.count() == 0) return;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
    }
}

// What a worker does between two notices: busy for short gaps (as in a write to a fast device),
// asleep for long ones (a write to a slow one).
inline void Gap(std::chrono::microseconds gap) {
    if (gap.count() >= kSlowMicros) {
        std::this_thread::sleep_for(gap);
    } else {
        Spend(gap);
    }
}

// An image of the given length whose header passes the sequencer's check.
inline std::unique_ptr<unsigned char[]> MakeImage(uint32_t imageBytes) {
    std::unique_ptr<unsigned char[]> image(new unsigned char[imageBytes]);
    std::memset(image.get(), 0x5A, imageBytes);
    image[0] = '$';
    image[1] = 2;
    return image;
}

struct RoundTrips {
    double median = 0, mean = 0, p90 = 0, p99 = 0;  // µs
};

// Times send(i) for i = 0 .. count-1, each after the gap. Median, mean (what a transfer pays
// per chunk) and tail.
template <class Send>
RoundTrips TimeRoundTrips(int count, std::chrono::microseconds gap, Send send) {
    std::vector<double> micros(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Gap(gap);
        const auto t0 = Clock::now();
        send(i);
        micros[static_cast<size_t>(i)] = Seconds(Clock::now() - t0) * 1e6;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](size_t percent) { return micros[micros.size() * percent / 100]; };
    double sum = 0;
    for (double m : micros) sum += m;
    return {at(50), sum / static_cast<double>(micros.size()), at(90), at(99)};
}

}  // namespace transfer_bench
