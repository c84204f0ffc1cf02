// The emulated detector's Windows side under Wine, reached through its KavoUSB.dll as the updater
// reaches it: the library loaded for one call and unloaded, the download pipe written with the
// updater's own device write, the detector plugged and unplugged with its control command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/win32/win32_api.h"
#include "tests/package/scratch_folder.h"
#include "tests/win32/windows_path.h"

namespace {

using testing_support::ScratchFolder;

constexpr size_t kHeaderCommandBytes = 20;
constexpr size_t kImageHeaderBytes = 1024;
constexpr size_t kChunkBytes = 2048;
constexpr size_t kBlocksOffset = 8;
// The detector answers within milliseconds; the bounds only keep a broken one from hanging.
constexpr int kWaitSteps = 1000;
constexpr DWORD kWaitStepMs = 10;
constexpr DWORD kProcessEndMs = 30000;

using testing_support::WindowsPath;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A child process whose output goes to a file; ended when the object goes.
class Process {
public:
    Process() = default;
    ~Process() {
        if (info_.hProcess != nullptr) {
            if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(info_.hProcess, 1);
            CloseHandle(info_.hProcess);
            CloseHandle(info_.hThread);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the command line with its output (and errors) appended to log. False when it does
    // not start.
    bool Start(std::string commandLine, const std::string& log) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileA(log.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return false;
        STARTUPINFOA start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = nullptr;
        start.hStdOutput = out;
        start.hStdError = out;
        const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW, nullptr, nullptr, &start, &info_);
        CloseHandle(out);
        return started != 0;
    }
    // Its exit code once it has ended; -1 when it does not end in time.
    int Wait() {
        if (WaitForSingleObject(info_.hProcess, kProcessEndMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<int>(code);
    }
    bool Running() const {
        return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
    }

private:
    PROCESS_INFORMATION info_{};
};

// The library as the updater uses it: loaded for one call, unloaded before the result is used.
intptr_t CallLibrary(const char* exportName, char* argument) {
    HMODULE library = LoadLibraryA(WindowsPath(ORVANE_KAVOUSB).c_str());
    if (library == nullptr) {
        ADD_FAILURE() << "cannot load " << ORVANE_KAVOUSB;
        return platform::kInvalidDevice;
    }
    const FARPROC symbol = GetProcAddress(library, exportName);
    EXPECT_NE(symbol, nullptr) << exportName;
    intptr_t handle = platform::kInvalidDevice;
    if (symbol != nullptr && argument == nullptr) {
        handle = reinterpret_cast<intptr_t(__cdecl*)()>(reinterpret_cast<void*>(symbol))();
    } else if (symbol != nullptr) {
        handle =
            reinterpret_cast<intptr_t(__cdecl*)(char*)>(reinterpret_cast<void*>(symbol))(argument);
    }
    FreeLibrary(library);
    return handle;
}

bool DevicePresent() {
    const intptr_t handle = CallLibrary("open_dev", nullptr);
    if (handle == platform::kInvalidDevice) return false;
    platform::DeviceClose(handle);
    return true;
}

intptr_t OpenPipe() {
    char name[32] = "PIPE00";  // the updater passes a writable 32-byte buffer
    return CallLibrary("open_file", name);
}

// An image file: '$', the kind, the declared blocks at bytes 8-9, then a data part whose bytes
// differ from write to write.
std::string MakeImage(size_t dataLength) {
    std::string image(kImageHeaderBytes + dataLength, '\0');
    image[0] = '$';
    image[2] = 1;
    const size_t blocks = dataLength / 256;
    image[kBlocksOffset] = static_cast<char>(blocks & 0xFF);
    image[kBlocksOffset + 1] = static_cast<char>(blocks >> 8);
    for (size_t i = 0; i < dataLength; ++i) {
        image[kImageHeaderBytes + i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return image;
}

// What the device must receive of an image: the header command and the data part.
std::string SentPart(const std::string& image) {
    return image.substr(0, kHeaderCommandBytes) + image.substr(kImageHeaderBytes);
}

// Writes an image as the transfer worker does; false at the first write that fails.
bool SendImage(intptr_t pipe, const std::string& image) {
    if (platform::DeviceWrite(pipe, image.data(), kHeaderCommandBytes) !=
        static_cast<ptrdiff_t>(kHeaderCommandBytes))
        return false;
    size_t at = kImageHeaderBytes;
    do {
        const size_t n = std::min(kChunkBytes, image.size() - at);
        if (platform::DeviceWrite(pipe, image.data() + at, n) != static_cast<ptrdiff_t>(n))
            return false;
        at += n;
    } while (at < image.size());
    return true;
}

// The emulator under a pipe name of this test's own, with its output in the scratch folder.
class EmulatorWin32Test : public ::testing::Test {
protected:
    EmulatorWin32Test() {
        address_ = "\\\\.\\pipe\\orvane-emulator-test-" + std::to_string(GetCurrentProcessId());
        SetEnvironmentVariableA("ORVANE_DEVICE_SOCKET", address_.c_str());
    }
    ~EmulatorWin32Test() override {
        if (emulator_.Running()) {
            Control("quit");
            emulator_.Wait();
        }
        SetEnvironmentVariableA("ORVANE_DEVICE_SOCKET", nullptr);
    }

    // Starts the detector and waits until its control pipe answers.
    void Start(const std::string& options) {
        const std::string commandLine = "\"" + WindowsPath(ORVANE_EMULATOR) + "\" --out \"" +
                                        (folder_ / "received") + "\" --report \"" +
                                        (folder_ / "report.txt") + "\" " + options;
        ASSERT_TRUE(emulator_.Start(commandLine, folder_ / "emulator.log"));
        for (int i = 0; i < kWaitSteps && emulator_.Running(); ++i) {
            if (Control("status").code == 0) return;
            Sleep(kWaitStepMs);
        }
        FAIL() << "the detector does not answer: " << ReadAll(folder_ / "emulator.log");
    }

    struct Answer {
        int code;
        std::string text;
    };
    // Runs a control command of the emulator; its exit code and its answer.
    Answer Control(const std::string& command) {
        const std::string out = folder_ / ("control-" + std::to_string(++controls_) + ".txt");
        Process process;
        if (!process.Start("\"" + WindowsPath(ORVANE_EMULATOR) + "\" " + command, out))
            return {-1, {}};
        const int code = process.Wait();
        const std::vector<std::string> lines = Lines(ReadAll(out));
        return {code, lines.empty() ? std::string() : lines.front()};
    }

    // The report line of transfer number (1, 2, ...), waited for; empty when it does not come.
    std::string Report(unsigned number) {
        const std::string prefix = "transfer " + std::to_string(number) + " ";
        for (int i = 0; i < kWaitSteps; ++i) {
            for (const std::string& line : Lines(ReadAll(folder_ / "report.txt"))) {
                if (line.rfind(prefix, 0) == 0) return line;
            }
            Sleep(kWaitStepMs);
        }
        ADD_FAILURE() << "no report of transfer " << number;
        return {};
    }
    // Waits until the detector's status answer holds text.
    bool StatusShows(const std::string& text) {
        std::string seen;
        for (int i = 0; i < kWaitSteps; ++i) {
            seen = Control("status").text;
            if (seen.find(text) != std::string::npos) return true;
            Sleep(kWaitStepMs);
        }
        ADD_FAILURE() << "the status never showed '" << text << "', last: " << seen;
        return false;
    }
    std::string Received(unsigned number) {
        char name[32];
        std::snprintf(name, sizeof name, "transfer-%03u.bin", number);
        return ReadAll(folder_ / ("received/" + std::string(name)));
    }

    ScratchFolder folder_;
    std::string address_;
    Process emulator_;
    unsigned controls_ = 0;
};

TEST_F(EmulatorWin32Test, AWholeImageArrivesAsTheHeaderCommandAndTheDataPart) {
    Start("");
    ASSERT_TRUE(DevicePresent());
    const std::string image = MakeImage(3 * kChunkBytes + 512);
    const intptr_t pipe = OpenPipe();
    ASSERT_NE(pipe, platform::kInvalidDevice);
    EXPECT_TRUE(SendImage(pipe, image));
    platform::DeviceClose(pipe);
    const std::string report = Report(1);
    EXPECT_EQ(report.rfind("transfer 1 end=closed bytes=6676 header=20 data=6656 "
                           "declared=6656 length=ok writes=5 sizes=20,2048x3,512 ",
                           0),
              0u)
        << report;
    EXPECT_TRUE(Received(1) == SentPart(image));
}

// A download pipe that does not wait: a write that a slow detector is not ready for moves
// nothing, as a driver's non-blocking handle, and goes through when written again.
TEST_F(EmulatorWin32Test, APipeThatDoesNotWaitMovesNothingUntilTheDetectorReads) {
    Start("--slow 20");
    SetEnvironmentVariableA("ORVANE_DEVICE_NO_WAIT", "1");
    const intptr_t pipe = OpenPipe();
    SetEnvironmentVariableA("ORVANE_DEVICE_NO_WAIT", nullptr);
    ASSERT_NE(pipe, platform::kInvalidDevice);
    const std::string image = MakeImage(8 * kChunkBytes);
    int nothingMoved = 0;
    const auto writeWhole = [&](size_t at, size_t n) {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            const platform::DeviceWriteResult r = platform::DeviceWrite(pipe, image.data() + at, n);
            if (r == static_cast<platform::DeviceWriteResult>(n)) return true;
            if (r == 0) ++nothingMoved;
            Sleep(1);
        }
        return false;
    };
    ASSERT_TRUE(writeWhole(0, kHeaderCommandBytes));
    for (size_t at = kImageHeaderBytes; at < image.size(); at += kChunkBytes) {
        ASSERT_TRUE(writeWhole(at, kChunkBytes));
    }
    platform::DeviceClose(pipe);
    EXPECT_GT(nothingMoved, 0);
    const std::string report = Report(1);
    EXPECT_NE(report.find(" length=ok writes=9 "), std::string::npos) << report;
    EXPECT_TRUE(Received(1) == SentPart(image));
}

// A detector that stops reading keeps the pipe open until the updater closes it; a write that
// it never takes blocks.
TEST_F(EmulatorWin32Test, StallAfterStopsReadingUntilThePipeIsClosed) {
    Start("--stall-after 4000");
    const intptr_t pipe = OpenPipe();
    ASSERT_NE(pipe, platform::kInvalidDevice);
    const std::string image = MakeImage(8 * kChunkBytes);
    ASSERT_EQ(platform::DeviceWrite(pipe, image.data(), kHeaderCommandBytes), 20);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(platform::DeviceWrite(pipe, image.data() + kImageHeaderBytes + i * kChunkBytes,
                                        kChunkBytes),
                  2048);
    }
    EXPECT_TRUE(StatusShows("plugged transfers=1 receiving=4116"));
    // The third chunk is not taken; the write would block, so it is written without waiting.
    DWORD noWait = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
    ASSERT_TRUE(SetNamedPipeHandleState(reinterpret_cast<HANDLE>(pipe), &noWait, nullptr, nullptr));
    EXPECT_EQ(platform::DeviceWrite(pipe, image.data() + kImageHeaderBytes + 2 * kChunkBytes,
                                    kChunkBytes),
              0);
    EXPECT_TRUE(DevicePresent());
    platform::DeviceClose(pipe);
    const std::string report = Report(1);
    EXPECT_EQ(report.rfind("transfer 1 end=closed bytes=4116 ", 0), 0u) << report;
}

// Plugged and unplugged with the control command, and the fault modes of the command line.
struct PlugCase {
    const char* what;
    const char* options;
    bool presentAtStart;
    bool pipeOpens;
    bool unplugByControl;   // unplugged by the control command after the first chunk
    const char* cutReport;  // the start of the cut transfer's report; null: no transfer
    bool pipeAfterPlug;     // the pipe opens once the device is plugged in (again)
};

class EmulatorPlugTest : public EmulatorWin32Test,
                         public ::testing::WithParamInterface<PlugCase> {};

TEST_P(EmulatorPlugTest, DeviceAndPipeFollowThePlugAndAPlugInMakesTheDeviceWhole) {
    const PlugCase& c = GetParam();
    Start(c.options);
    EXPECT_EQ(DevicePresent(), c.presentAtStart);
    const std::string image = MakeImage(12 * kChunkBytes);
    const intptr_t pipe = OpenPipe();
    EXPECT_EQ(pipe != platform::kInvalidDevice, c.pipeOpens);
    if (pipe != platform::kInvalidDevice) {
        if (c.unplugByControl) {
            ASSERT_EQ(platform::DeviceWrite(pipe, image.data(), kHeaderCommandBytes),
                      static_cast<ptrdiff_t>(kHeaderCommandBytes));
            ASSERT_EQ(platform::DeviceWrite(pipe, image.data() + kImageHeaderBytes, kChunkBytes),
                      static_cast<ptrdiff_t>(kChunkBytes));
            ASSERT_TRUE(
                StatusShows("receiving=" + std::to_string(kHeaderCommandBytes + kChunkBytes)));
            const Answer unplugged = Control("unplug");
            EXPECT_EQ(unplugged.code, 0);
            EXPECT_EQ(unplugged.text.rfind("unplugged transfers=1", 0), 0u) << unplugged.text;
        }
        // As a removed USB device's: the writes fail at once instead of waiting.
        EXPECT_FALSE(SendImage(pipe, image));
        platform::DeviceClose(pipe);
        const std::string report = Report(1);
        EXPECT_EQ(report.rfind(c.cutReport, 0), 0u) << report;
        EXPECT_FALSE(DevicePresent());
        EXPECT_EQ(OpenPipe(), platform::kInvalidDevice);
        // The cut transfer is over: nothing is being received any more.
        EXPECT_EQ(Control("status").text, "unplugged transfers=1");
    }

    const Answer plugged = Control("plug");
    EXPECT_EQ(plugged.code, 0);
    EXPECT_EQ(plugged.text.rfind("plugged transfers=", 0), 0u) << plugged.text;
    EXPECT_TRUE(DevicePresent());
    const intptr_t again = OpenPipe();
    ASSERT_EQ(again != platform::kInvalidDevice, c.pipeAfterPlug);
    if (again == platform::kInvalidDevice) return;
    EXPECT_TRUE(SendImage(again, image));
    platform::DeviceClose(again);
    const unsigned number = pipe != platform::kInvalidDevice ? 2 : 1;
    const std::string report = Report(number);
    EXPECT_NE(report.find(" end=closed "), std::string::npos) << report;
    EXPECT_NE(report.find(" length=ok "), std::string::npos) << report;
    EXPECT_TRUE(Received(number) == SentPart(image));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorPlugTest,
    ::testing::Values(PlugCase{"UnplugByControl", "", true, true, true,
                               "transfer 1 end=cut bytes=2068 ", true},
                      PlugCase{"UnplugAfter0", "--unplug-after 0", true, true, false,
                               "transfer 1 end=cut bytes=20 header=20 data=0 ", true},
                      PlugCase{"UnplugAfter5000", "--unplug-after 5000", true, true, false,
                               "transfer 1 end=cut bytes=6164 header=20 data=6144 ", true},
                      PlugCase{"StartUnplugged", "--unplugged", false, false, false, nullptr, true},
                      PlugCase{"RefusePipe", "--refuse-pipe", true, false, false, nullptr, false}),
    [](const ::testing::TestParamInfo<PlugCase>& plugCase) {
        return std::string(plugCase.param.what);
    });

TEST_F(EmulatorWin32Test, ControlCommandsAnswerAndQuitStopsTheDetector) {
    Start("");
    EXPECT_EQ(Control("status").text, "plugged transfers=0");
    const Answer wrong = Control("--control dance");
    EXPECT_NE(wrong.code, 0);
    const Answer quit = Control("quit");
    EXPECT_EQ(quit.code, 0);
    EXPECT_EQ(quit.text, "stopping");
    EXPECT_EQ(emulator_.Wait(), 0);
    // Nobody answers any more: the device is gone with the detector.
    EXPECT_NE(Control("status").code, 0);
    EXPECT_FALSE(DevicePresent());
}

}  // namespace
