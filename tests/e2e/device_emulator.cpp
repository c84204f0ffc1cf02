#include "tests/e2e/device_emulator.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace e2e {
namespace {

constexpr const char* kSocketVariable = "ORVANE_DEVICE_SOCKET";
// Guards against a hang, in steps of 10 ms: the emulator is up, and has read the last write,
// long before they run out.
constexpr useconds_t kWaitStepUs = 10'000;
constexpr int kSocketWaitSteps = 500;
constexpr int kTransferWaitSteps = 3000;

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The value of key=value in a report line; empty when the line has no such field. Values hold
// no blanks, but the file path is the last field and is taken to the end of the line.
std::string Field(const std::string& line, const std::string& key) {
    const std::string marker = " " + key + "=";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    const size_t from = at + marker.size();
    const size_t end = key == "file" ? line.size() : line.find(' ', from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The emulator's report lines, one per transfer, printed when the transfer ends:
//   transfer N end=closed|cut bytes=... length=ok|MISMATCH ... file=PATH
std::vector<std::string> TransferLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("transfer ", 0) == 0) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

size_t DeviceEmulator::TransfersEnded() const {
    return TransferLines(ReadFileBytes(log_)).size();
}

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
        ::usleep(kWaitStepUs);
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

long long DeviceEmulator::Receiving() {
    const std::string answer = log_ + ".status";
    ::unlink(answer.c_str());
    if (RunToEnd({EmulatorPath(), "--socket", socket_, "--control", "status"}, answer) != 0) {
        return -1;
    }
    const std::string text = ReadFileBytes(answer);
    const size_t at = text.find("receiving=");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 10);
}

bool DeviceEmulator::Unplug() {
    return Control("unplug");
}
bool DeviceEmulator::Replug() {
    return Control("replug");
}

EmulatorReport DeviceEmulator::Stop(size_t transfers) {
    EmulatorReport report;
    for (int i = 0; i < kTransferWaitSteps && TransfersEnded() < transfers; ++i) {
        if (process_.Ended()) break;
        ::usleep(kWaitStepUs);
    }
    if (process_.Running()) {
        process_.Signal(SIGTERM);
        report.exitCode = process_.Wait();
    }
    report.text = ReadFileBytes(log_);

    for (const std::string& line : TransferLines(report.text)) {
        ReceivedImage image;
        image.path = Field(line, "file");
        image.complete = Field(line, "length") == "ok";
        image.pipeClosed = Field(line, "end") == "closed";
        report.images.push_back(image);
    }
    return report;
}

}  // namespace e2e
