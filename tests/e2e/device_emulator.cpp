#include "tests/e2e/device_emulator.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tools/samples/sample_files.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketVariable = "ORVANE_DEVICE_SOCKET";
constexpr int kSocketWaitSteps = 500;  // of 10 ms: the emulator is up long before
constexpr useconds_t kSocketWaitStepUs = 10'000;

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Whether a received image holds as much as its header command promises: the 20 bytes of the
// command, then the data part, whose length bytes 8-9 give in 256-byte blocks.
bool HoldsWholeImage(const std::string& received) {
    if (received.size() < samples::kImageCommandBytes) return false;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(received[at]); };
    const size_t blocks =
        byte(samples::kImageBlocksOffset) | size_t{byte(samples::kImageBlocksOffset + 1)} << 8;
    return received.size() == samples::kImageCommandBytes + blocks * samples::kImageBlockBytes;
}

}  // namespace

std::string EmulatorPath() {
    return ORVANE_E2E_EMULATOR;
}
std::string EmulatorLibraryPath() {
    return ORVANE_E2E_EMULATOR_LIBRARY;
}

bool DeviceEmulator::Start(const std::string& socketPath, const std::string& outDir,
                           const std::string& logPath, const std::vector<std::string>& options) {
    socket_ = socketPath;
    outDir_ = outDir;
    log_ = logPath;
    std::vector<std::string> argv = {EmulatorPath(), "--socket", socketPath, "--out", outDir};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!process_.Start(argv, logPath)) {
        error_ = process_.Error();
        return false;
    }
    for (int i = 0; i < kSocketWaitSteps && !IsSocket(socketPath); ++i) {
        if (process_.Ended()) break;
        ::usleep(kSocketWaitStepUs);
    }
    if (!IsSocket(socketPath)) {
        error_ = "the emulator opened no socket: " + ReadFileBytes(logPath);
        return false;
    }
    ::setenv(kSocketVariable, socketPath.c_str(), 1);
    return true;
}

bool DeviceEmulator::Control(const std::string& command) {
    const int code = RunToEnd({EmulatorPath(), "--socket", socket_, "--control", command}, log_);
    if (code != 0) {
        error_ = "control command '" + command + "' ended with " + std::to_string(code) + ": " +
                 ReadFileBytes(log_);
        return false;
    }
    return true;
}

bool DeviceEmulator::Unplug() {
    return Control("unplug");
}
bool DeviceEmulator::Replug() {
    return Control("replug");
}

EmulatorReport DeviceEmulator::Stop() {
    EmulatorReport report;
    if (process_.Running()) {
        process_.Signal(SIGTERM);
        report.exitCode = process_.Wait();
    }
    report.text = ReadFileBytes(log_);

    std::vector<std::string> files;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(outDir_, ignored)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        ReceivedImage image;
        image.path = path;
        image.complete = HoldsWholeImage(ReadFileBytes(path));
        report.images.push_back(image);
    }
    return report;
}

}  // namespace e2e
