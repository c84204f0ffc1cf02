// The emulated detector as a child process of an end-to-end test: started on a socket of the
// test's own, with the USB access library pointed at it through ORVANE_DEVICE_SOCKET, unplugged
// and replugged by its control command, and stopped with its report read back.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/child_process.h"

namespace e2e {

// One image as the emulator received it on its download pipe.
struct ReceivedImage {
    std::string path;         // the received bytes: the header command, then the data part
    bool complete = false;    // as many data bytes arrived as the header command declares
    bool pipeClosed = false;  // the updater closed the pipe (rather than the device vanishing)
};

struct EmulatorReport {
    int exitCode = -1;
    std::string text;                   // everything the emulator printed
    std::vector<ReceivedImage> images;  // in the order received
};

// Paths of the emulator program and its USB access library in the build.
std::string EmulatorPath();
std::string EmulatorLibraryPath();

class DeviceEmulator {
public:
    DeviceEmulator() = default;
    DeviceEmulator(const DeviceEmulator&) = delete;
    DeviceEmulator& operator=(const DeviceEmulator&) = delete;

    // Starts the emulator on socketPath, storing received images in outDir and its output in
    // logPath, with further options, waits until its socket is there and sets
    // ORVANE_DEVICE_SOCKET for this process. False (reason in Error()) when it does not start.
    bool Start(const std::string& socketPath, const std::string& outDir, const std::string& logPath,
               const std::vector<std::string>& options = {});
    // Plugs the device out or back in with the emulator's control command; false when the
    // command fails.
    bool Unplug();
    bool Replug();
    // The bytes of the open transfer that the detector has read so far (its status answer's
    // receiving=); -1 when no transfer is open or the detector does not answer.
    long long Receiving();
    // Waits until the emulator has reported the end of `transfers` transfers in all (it reports
    // each when the updater has closed its pipe and every write before has been read), or
    // until the guard of 30 s runs out, then stops the emulator and reads its report.
    EmulatorReport Stop(size_t transfers);
    const std::string& Error() const { return error_; }

private:
    bool Control(const std::string& command);
    size_t TransfersEnded() const;

    ChildProcess process_;
    std::string socket_;
    std::string outDir_;
    std::string log_;
    std::string error_;
};

}  // namespace e2e
