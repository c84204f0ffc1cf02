// The emulated detector run as a vendor runs it, reached through the built KavoUSB.dll as the
// updater reaches it: the library loaded for one call and unloaded, the pipe written with the
// updater's own device write.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "tests/e2e/child_process.h"
#include "tests/package/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

// Tells the library in this process where the detector listens. The emulator gets the same path
// through --socket, and the two must agree.
constexpr const char* kSocketVariable = "ORVANE_DEVICE_SOCKET";
// Of the 1024 header bytes only these first 20 are sent; the data part follows them directly on
// the pipe.
constexpr size_t kHeaderCommandBytes = 20;
constexpr size_t kImageHeaderBytes = 1024;
constexpr size_t kChunkBytes = 2048;
// Lies within the 20 bytes sent, so the detector learns the declared length from the header
// command.
constexpr size_t kBlocksOffset = 8;
// The emulator answers within milliseconds; the bound only keeps a broken one from hanging.
constexpr int kWaitSteps = 1000;
// 1000 steps of 10 ms bound the sleeping in one wait to about 10 seconds.
constexpr useconds_t kWaitStepUs = 10'000;

// The library as the updater uses it: loaded for one call, unloaded before the result is used.
template <typename Call>
intptr_t CallLibrary(const char* exportName, Call call) {
    // RTLD_NOW resolves the symbols while loading, so an unresolved function shows up here and not
    // in the middle of a call.
    void* library = ::dlopen(ORVANE_KAVOUSB, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << "cannot load " << ORVANE_KAVOUSB << ": " << ::dlerror();
        return platform::kInvalidDevice;
    }
    void* symbol = ::dlsym(library, exportName);
    EXPECT_NE(symbol, nullptr) << exportName;
    // The call has to end before the unload, since its code goes with the library. The handle
    // stays usable afterwards, which the later writes rely on. A missing export is reported above
    // and gives an invalid handle instead of a call through null.
    const intptr_t handle = symbol != nullptr ? call(symbol) : platform::kInvalidDevice;
    ::dlclose(library);
    return handle;
}

intptr_t OpenDev() {
    return CallLibrary("open_dev", [](void* f) { return reinterpret_cast<intptr_t (*)()>(f)(); });
}

intptr_t OpenFile(const std::string& name) {
    // Zeroed, and at most 63 characters are copied, so the name always ends with a null byte. A
    // longer name would be cut, but the longest used here has 40 characters.
    char buffer[64] = {};  // the updater passes a writable buffer
    name.copy(buffer, sizeof buffer - 1);
    return CallLibrary("open_file",
                       [&](void* f) { return reinterpret_cast<intptr_t (*)(char*)>(f)(buffer); });
}

// Whether open_dev finds the device; the handle is closed at once, as the presence probe does.
bool DevicePresent() {
    const intptr_t handle = OpenDev();
    if (handle == platform::kInvalidDevice) return false;
    platform::DeviceClose(handle);
    return true;
}

// An image file: the 1024-byte header ('$', the kind, the declared blocks at bytes 8-9), then
// the data part with bytes that differ from write to write.
std::string MakeImage(size_t dataLength, unsigned declaredBlocks) {
    // Bytes not set below stay zero, among them byte 1 and the part of the header that is not
    // sent.
    std::string image(kImageHeaderBytes + dataLength, '\0');
    image[0] = '$';
    image[2] = 1;
    // Fills bytes 3 to 19, so the block count must be written after this loop or it would be
    // overwritten.
    for (size_t i = 3; i < kHeaderCommandBytes; ++i) image[i] = static_cast<char>(0x40 + i);
    // Low byte first: 224 blocks become E0 00. The count is not checked against dataLength, which
    // lets a test declare a wrong length.
    image[kBlocksOffset] = static_cast<char>(declaredBlocks & 0xFF);
    image[kBlocksOffset + 1] = static_cast<char>(declaredBlocks >> 8);
    for (size_t i = 0; i < dataLength; ++i) {
        // i * 7 alone would repeat every 256 bytes, and all chunks would look alike. The i / 251
        // term shifts the pattern: the first chunk begins with 0 and the second, at 2048, with 8,
        // so a lost or swapped chunk shows.
        image[kImageHeaderBytes + i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return image;
}

// What the device must receive of an image: the header command and the data part.
std::string SentPart(const std::string& image) {
    // Needs an image of at least 1024 bytes. With exactly 1024 the second part is empty.
    return image.substr(0, kHeaderCommandBytes) + image.substr(kImageHeaderBytes);
}

// Writes an image as the transfer worker does: the header command in one write, then the data
// in writes of at most 2048 bytes (one write of 0 bytes when there is no data). Stops at the
// first write that fails; returns how many writes succeeded.
struct Sent {
    // Counts the header command too, so an image of 57344 data bytes makes 1 + 28 = 29 writes.
    size_t writes = 0;
    bool failed = false;
};
Sent SendImage(intptr_t pipe, const std::string& image) {
    Sent sent;
    // A short write counts as a failure as well, because the command must arrive in one piece.
    if (platform::DeviceWrite(pipe, image.data(), kHeaderCommandBytes) !=
        static_cast<ptrdiff_t>(kHeaderCommandBytes)) {
        sent.failed = true;
        return sent;
    }
    ++sent.writes;
    // Skips the rest of the header. The image must hold all 1024 bytes, or the subtraction in the
    // loop would wrap.
    size_t at = kImageHeaderBytes;
    // The test comes at the end, so an image without data still makes one pass with n = 0. That
    // empty write succeeds when the device returns 0.
    do {
        const size_t n = std::min(kChunkBytes, image.size() - at);
        if (platform::DeviceWrite(pipe, image.data() + at, n) != static_cast<ptrdiff_t>(n)) {
            sent.failed = true;
            return sent;
        }
        ++sent.writes;
        at += n;
    } while (at < image.size());
    return sent;
}

// The key=value fields of a report line.
std::map<std::string, std::string> Fields(const std::string& line) {
    // Words without an equals sign, such as "transfer" and the number, are dropped. The tests read
    // the result with at(), so a missing field throws and fails the test instead of being taken
    // for an empty value.
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

std::string Crc32Hex(const std::string& bytes) {
    // The inner call with a null buffer gives zlib's starting value. The text is padded to eight
    // digits, as the report is compared as text.
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                              static_cast<uInt>(bytes.size()));
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", crc);
    return text;
}

// The newline at the end of the text adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A short private folder for the socket: a socket path must fit in 108 bytes, which the
// scratch folders, named after their tests, do not always leave.
class SocketFolder {
public:
    SocketFolder() {
        // mkdtemp writes the final name into this array, so it cannot be a constant. The folder
        // belongs to this user alone, which matters because the emulator refuses a folder that
        // everyone may write to.
        char pattern[] = "/tmp/oemu-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "cannot make a folder in /tmp";
    }
    ~SocketFolder() {
        std::error_code ignored;
        // Without the check for an empty path, a failed creation would lead to a removal with no
        // folder of its own to remove.
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;
    std::string Socket() const { return path_ + "/d.sock"; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The emulator as a child process, its output in a log file of the test.
class Emulator {
public:
    Emulator(std::string socket, std::string log)
        : socket_(std::move(socket)), log_(std::move(log)) {}
    // Ends the child even when an assertion left the test early. After an earlier Stop or Wait
    // there is nothing left to do.
    ~Emulator() { Stop(); }

    // Starts it and waits for its "ready" line; false when it does not get there.
    bool Start(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {ORVANE_EMULATOR, "--socket", socket_};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!child_.Start(argv, log_)) return false;
        // Waiting for this line keeps a test from connecting before the socket is there.
        return !WaitForLine("ready").empty();
    }
    // Waits for the count-th line that begins with prefix; empty when it does not come.
    std::string WaitForLine(const std::string& prefix, size_t count = 1) {
        for (int i = 0; i < kWaitSteps; ++i) {
            size_t seen = 0;
            // Reads the log from its beginning each time, so a line printed before the call is
            // found as well. Callers end a prefix such as "transfer 1 " with a space to keep
            // transfer 10 from matching.
            for (const std::string& line : Lines(e2e::ReadFileBytes(log_))) {
                if (line.rfind(prefix, 0) == 0 && ++seen == count) return line;
            }
            // An ended child prints no more, so the rest of the wait would be lost time.
            if (child_.Ended()) break;
            ::usleep(kWaitStepUs);
        }
        // The missing line is itself a failure, so callers that need nothing from the line can
        // ignore the result.
        ADD_FAILURE() << "no line '" << prefix << "' (#" << count << ") in:\n" << Log();
        return {};
    }
    // Runs a control command; returns its exit code, its answer in answer.
    int Control(const std::string& command, std::string* answer = nullptr) {
        // Kept apart from the detector's log and removed first, so an old answer cannot be taken
        // for the new one.
        const std::string out = log_ + ".control";
        fs::remove(out);
        // Starts the same program a second time, now as a client of the detector that listens on
        // this socket.
        const int code = e2e::RunToEnd({ORVANE_EMULATOR, "--socket", socket_, command}, out);
        if (answer != nullptr) *answer = e2e::ReadFileBytes(out);
        return code;
    }
    // Waits until the status answer holds text: the detector has taken what was sent before.
    bool WaitForStatus(const std::string& text) {
        std::string answer;
        for (int i = 0; i < kWaitSteps; ++i) {
            // A write can return while its bytes still wait in the socket's buffer. Asking the
            // detector itself is how a test learns that they were read.
            if (Control("status", &answer) == 0 && answer.find(text) != std::string::npos) {
                return true;
            }
            ::usleep(kWaitStepUs);
        }
        ADD_FAILURE() << "the status never showed '" << text << "', last: " << answer;
        return false;
    }
    bool Signal(int number) { return child_.Signal(number); }
    // Stops it with SIGTERM; returns its exit code (-1 when it did not run).
    int Stop() {
        // Makes a second call harmless: the destructor can follow a Stop in the test.
        if (!child_.Running()) return -1;
        child_.Signal(SIGTERM);
        return child_.Wait();
    }
    int Wait() { return child_.Wait(); }
    std::string Log() const { return e2e::ReadFileBytes(log_); }

private:
    std::string socket_;
    std::string log_;
    e2e::ChildProcess child_;
};

class EmulatorTest : public ::testing::Test {
protected:
    EmulatorTest()
        : socket_(socketFolder_.Socket()),
          out_(scratch_ / "received"),
          emulator_(socket_, scratch_ / "emulator.log") {
        ::setenv(kSocketVariable, socket_.c_str(), 1);
    }
    // Also clears the variable when a test has pointed it at a socket of its own.
    ~EmulatorTest() override { ::unsetenv(kSocketVariable); }

    void StartEmulator(std::vector<std::string> options = {}) {
        // The folder for received data goes in front, and the test's own options follow. The
        // fixture does not start the detector by itself, because the tests need different options.
        options.insert(options.begin(), {"--out", out_});
        ASSERT_TRUE(emulator_.Start(options)) << emulator_.Log();
    }
    std::string Received(unsigned number) const {
        char name[32];
        // Transfers count from 1, so the first one is transfer-001.bin.
        std::snprintf(name, sizeof name, "transfer-%03u.bin", number);
        return e2e::ReadFileBytes((fs::path(out_) / name).string());
    }
    size_t ReceivedFiles() const {
        std::error_code ignored;
        // A folder that does not exist counts as no files, since iterating over it would throw.
        if (!fs::exists(out_, ignored)) return 0;
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(out_), fs::directory_iterator()));
    }

    ScratchFolder scratch_;
    SocketFolder socketFolder_;
    std::string socket_;
    std::string out_;
    // Declared last so that it is destroyed first: the detector stops before its socket folder and
    // its log are removed.
    Emulator emulator_;
};

TEST_F(EmulatorTest, EachTransferArrivesWholeAndIsReportedWithItsWritesAndLengthCheck) {
    struct Case {
        const char* what;
        size_t dataLength;
        unsigned declaredBlocks;
        const char* sizes;
        const char* length;
    };
    // A block is 256 bytes, and length is "ok" when the declared blocks match the data. 3 x 2048 +
    // 512 = 6656 bytes are 26 blocks, while 17 blocks declare 4352 bytes against the 4096 sent. In
    // sizes, a run of equal writes is folded: 28 chunks read "2048x28".
    const Case cases[] = {
        {"image of 1024 bytes: one write of 0 bytes", 0, 0, "20,0", "ok"},
        {"data of 150 bytes, declared 0 blocks", 150, 0, "20,150", "MISMATCH"},
        {"data of two blocks", 512, 2, "20,512", "ok"},
        {"chunks and a tail", 3 * kChunkBytes + 512, 26, "20,2048x3,512", "ok"},
        {"the firmware's size", 57344, 224, "20,2048x28", "ok"},
        {"one block more declared than sent", 2 * kChunkBytes, 17, "20,2048x2", "MISMATCH"},
    };
    StartEmulator({"--report", scratch_ / "report.txt"});
    // One detector serves all cases, so its transfer number goes up with them.
    unsigned number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        const std::string image = MakeImage(c.dataLength, c.declaredBlocks);
        const intptr_t pipe = OpenFile("PIPE00");
        ASSERT_NE(pipe, platform::kInvalidDevice);
        const Sent sent = SendImage(pipe, image);
        EXPECT_FALSE(sent.failed);
        // The report line is written when the pipe ends, so the close must come before the wait.
        platform::DeviceClose(pipe);

        const auto fields =
            Fields(emulator_.WaitForLine("transfer " + std::to_string(number) + " "));
        const std::string expected = SentPart(image);
        // Compared inside EXPECT_TRUE so that a failure does not print kilobytes of binary data.
        EXPECT_TRUE(Received(number) == expected) << "received bytes differ";
        EXPECT_EQ(fields.at("end"), "closed");
        EXPECT_EQ(fields.at("bytes"), std::to_string(expected.size()));
        EXPECT_EQ(fields.at("data"), std::to_string(c.dataLength));
        EXPECT_EQ(fields.at("declared"), std::to_string(c.declaredBlocks * 256));
        EXPECT_EQ(fields.at("length"), c.length);
        // Shows that the detector sees the same write boundaries as the sender, the empty write
        // included.
        EXPECT_EQ(fields.at("writes"), std::to_string(sent.writes));
        EXPECT_EQ(fields.at("sizes"), c.sizes);
        EXPECT_EQ(fields.at("crc32"), Crc32Hex(expected));
    }
    // The report file holds the same lines as the output.
    std::vector<std::string> printed;
    for (const std::string& line : Lines(emulator_.Log())) {
        if (line.rfind("transfer ", 0) == 0) printed.push_back(line);
    }
    // Compares the lines in order, which also shows that none is missing from the file or written
    // twice.
    EXPECT_EQ(Lines(e2e::ReadFileBytes(scratch_ / "report.txt")), printed);
    EXPECT_EQ(printed.size(), std::size(cases));
}

TEST_F(EmulatorTest, APipeOpenedBeforeTheHeaderCommandIsCompleteReportsNoDeclaredLength) {
    StartEmulator();
    const intptr_t pipe = OpenFile("PIPE00");
    ASSERT_NE(pipe, platform::kInvalidDevice);
    // Stops after 3 of the 20 command bytes. The block count at bytes 8 and 9 has not arrived, so
    // there is no declared length and nothing to match. The length is given explicitly, as the
    // bytes are not text.
    ASSERT_EQ(platform::DeviceWrite(pipe, "$\x01\x02", 3), static_cast<ptrdiff_t>(3));
    platform::DeviceClose(pipe);
    const auto fields = Fields(emulator_.WaitForLine("transfer 1 "));
    EXPECT_EQ(fields.at("header"), "3");
    EXPECT_EQ(fields.at("declared"), "none");
    EXPECT_EQ(fields.at("length"), "MISMATCH");
    EXPECT_EQ(Received(1), std::string("$\x01\x02", 3));
}

// Unplugged from outside, by the control command or by a signal.
struct Way {
    // Appears in the detector's own lines, as in "unplugged by=control", so it must be spelled as
    // the detector prints it.
    const char* name;
    const char* unplug;
    const char* plug;
    // 0 means that the command is used. In the signal case the commands are null and are not
    // touched.
    int unplugSignal;
    int plugSignal;
};
class PlugFromOutside : public EmulatorTest, public ::testing::WithParamInterface<Way> {
protected:
    // Returns once the command has been answered or the signal sent. A signal takes effect later,
    // so callers wait for the matching log line.
    void Do(const char* command, int signal) {
        if (signal != 0) {
            ASSERT_TRUE(emulator_.Signal(signal));
        } else {
            ASSERT_EQ(emulator_.Control(command), 0);
        }
    }
};

TEST_P(PlugFromOutside, UnplugCutsTheOpenPipeAndRefusesUntilPluggedAgain) {
    const Way& way = GetParam();
    StartEmulator();
    EXPECT_TRUE(DevicePresent());
    const std::string image = MakeImage(4 * kChunkBytes, 32);
    const intptr_t pipe = OpenFile("PIPE00");
    ASSERT_NE(pipe, platform::kInvalidDevice);
    ASSERT_EQ(platform::DeviceWrite(pipe, image.data(), kHeaderCommandBytes),
              static_cast<ptrdiff_t>(kHeaderCommandBytes));
    ASSERT_EQ(platform::DeviceWrite(pipe, image.data() + kImageHeaderBytes, kChunkBytes),
              static_cast<ptrdiff_t>(kChunkBytes));
    // Waits for 20 + 2048 = 2068 bytes to be read. Without this the cut could come first, and the
    // data count checked below would depend on timing.
    ASSERT_TRUE(
        emulator_.WaitForStatus("receiving=" + std::to_string(kHeaderCommandBytes + kChunkBytes)));

    Do(way.unplug, way.unplugSignal);
    // The write below must come after the cut, or it could still be accepted.
    emulator_.WaitForLine(std::string("unplugged by=") + way.name);
    // As a removed USB device's: the next write fails at once instead of waiting.
    EXPECT_EQ(platform::DeviceWrite(pipe, image.data() + kImageHeaderBytes, kChunkBytes),
              platform::kWriteFailed);
    platform::DeviceClose(pipe);
    // A cut transfer is reported and keeps what had arrived, so the received file is a prefix of
    // what was sent.
    const auto fields = Fields(emulator_.WaitForLine("transfer 1 "));
    EXPECT_EQ(fields.at("end"), "cut");
    EXPECT_EQ(fields.at("data"), std::to_string(kChunkBytes));
    EXPECT_TRUE(Received(1) == SentPart(image).substr(0, kHeaderCommandBytes + kChunkBytes));

    EXPECT_FALSE(DevicePresent());
    EXPECT_EQ(OpenFile("PIPE00"), platform::kInvalidDevice);
    emulator_.WaitForLine("refused pipe=PIPE00 reason=unplugged");
    std::string status;
    EXPECT_EQ(emulator_.Control("status", &status), 0);
    // The answer is compared whole: with no pipe open it has no "receiving=" part, and the refused
    // attempt did not raise the count.
    EXPECT_EQ(status, "unplugged transfers=1\n");

    Do(way.plug, way.plugSignal);
    // The prefix must start the line, so the earlier "unplugged by=" line does not match it.
    emulator_.WaitForLine(std::string("plugged by=") + way.name);
    EXPECT_TRUE(DevicePresent());
    EXPECT_EQ(emulator_.Control("status", &status), 0);
    EXPECT_EQ(status, "plugged transfers=1\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, PlugFromOutside,
                         ::testing::Values(Way{"control", "unplug", "plug", 0, 0},
                                           Way{"control", "unplug", "replug", 0, 0},
                                           Way{"signal", nullptr, nullptr, SIGUSR1, SIGUSR2}),
                         [](const ::testing::TestParamInfo<Way>& way) {
                             // Gives controlplug, controlreplug and signal. The command is part of
                             // the name because GoogleTest needs the names in a suite to differ.
                             return std::string(way.param.name) +
                                    (way.param.plug != nullptr ? way.param.plug : "");
                         });

TEST_F(EmulatorTest, StartsUnpluggedWhenAskedAndIsFoundOncePluggedIn) {
    StartEmulator({"--unplugged"});
    EXPECT_NE(emulator_.Log().find("ready socket=" + socket_ + " state=unplugged"),
              std::string::npos);
    // The detector is running and ready, so it is the unplugged state that hides the device and
    // not a missing socket.
    EXPECT_FALSE(DevicePresent());
    EXPECT_EQ(OpenFile("PIPE00"), platform::kInvalidDevice);
    ASSERT_EQ(emulator_.Control("plug"), 0);
    EXPECT_TRUE(DevicePresent());
}

TEST_F(EmulatorTest, UnplugAfterCutsTheFirstTransferAtThatManyDataBytesAndOnlyOnce) {
    struct Case {
        size_t after;
        size_t kept;  // data bytes kept: the write that reaches the limit is taken whole
    };
    // 0 cuts before any data is kept, and 4096 falls exactly on the end of the second chunk. 5000
    // lies inside the third chunk, so that write is kept whole and the count is 6144.
    const Case cases[] = {{0, 0}, {2 * kChunkBytes, 2 * kChunkBytes}, {5000, 3 * kChunkBytes}};
    const std::string image = MakeImage(12 * kChunkBytes, 96);
    for (const Case& c : cases) {
        SCOPED_TRACE("--unplug-after " + std::to_string(c.after));
        // Each case gets its own detector and folders, since the cut applies to the first transfer
        // of a run and the numbers must start at 1 again.
        ScratchFolder run;
        SocketFolder place;
        ::setenv(kSocketVariable, place.Socket().c_str(), 1);
        Emulator emulator(place.Socket(), run / "emulator.log");
        ASSERT_TRUE(
            emulator.Start({"--out", run / "received", "--unplug-after", std::to_string(c.after)}))
            << emulator.Log();

        const intptr_t pipe = OpenFile("PIPE00");
        ASSERT_NE(pipe, platform::kInvalidDevice);
        const Sent sent = SendImage(pipe, image);
        EXPECT_TRUE(sent.failed);
        // Once this line is there the pipe has been cut, so the extra write that follows must
        // fail.
        emulator.WaitForLine("unplugged by=unplug-after data=" + std::to_string(c.kept));
        EXPECT_EQ(platform::DeviceWrite(pipe, image.data() + kImageHeaderBytes, kChunkBytes),
                  platform::kWriteFailed);
        platform::DeviceClose(pipe);
        const auto cut = Fields(emulator.WaitForLine("transfer 1 "));
        EXPECT_EQ(cut.at("end"), "cut");
        EXPECT_EQ(cut.at("data"), std::to_string(c.kept));
        // The header declared 96 blocks, or 24576 bytes, and the cut kept fewer in all three
        // cases.
        EXPECT_EQ(cut.at("length"), "MISMATCH");
        EXPECT_TRUE(e2e::ReadFileBytes(run / "received/transfer-001.bin") ==
                    SentPart(image).substr(0, kHeaderCommandBytes + c.kept));
        EXPECT_FALSE(DevicePresent());

        // Plugged in again, the device takes the whole image.
        ASSERT_EQ(emulator.Control("plug"), 0);
        // The limit must be used up by now: the same image, well beyond it, has to pass in full.
        const intptr_t again = OpenFile("PIPE00");
        ASSERT_NE(again, platform::kInvalidDevice);
        EXPECT_FALSE(SendImage(again, image).failed);
        platform::DeviceClose(again);
        const auto whole = Fields(emulator.WaitForLine("transfer 2 "));
        EXPECT_EQ(whole.at("end"), "closed");
        EXPECT_EQ(whole.at("length"), "ok");
        EXPECT_TRUE(e2e::ReadFileBytes(run / "received/transfer-002.bin") == SentPart(image));
    }
}

TEST_F(EmulatorTest, StallAfterStopsReadingButKeepsThePipeUntilTheUpdaterClosesIt) {
    StartEmulator({"--stall-after", "5000"});
    const std::string image = MakeImage(64 * kChunkBytes, 128);
    const intptr_t pipe = OpenFile("PIPE00");
    ASSERT_NE(pipe, platform::kInvalidDevice);
    // Written without blocking, waiting whenever the buffers are full, until they stay full for
    // 300 ms: the detector has stopped taking data.
    ::fcntl(static_cast<int>(pipe), F_SETFL, ::fcntl(static_cast<int>(pipe), F_GETFL) | O_NONBLOCK);
    // 30 rounds of 10 ms give the 300 ms.
    constexpr int kFullRounds = 30;
    size_t at = 0;
    int fullRounds = 0;
    // The two parts to send, header command and data, by where they end in the image. The jump to
    // byte 1024 between them leaves out the unsent header bytes.
    const size_t ends[] = {kHeaderCommandBytes, image.size()};
    for (size_t part = 0; part < 2 && fullRounds < kFullRounds; ++part) {
        if (part == 1) at = kImageHeaderBytes;
        while (at < ends[part] && fullRounds < kFullRounds) {
            const size_t n = std::min(kChunkBytes, ends[part] - at);
            const platform::DeviceWriteResult r = platform::DeviceWrite(pipe, image.data() + at, n);
            // A negative result is taken as full buffers. at stays where it is, so the same bytes
            // are tried again after the pause.
            if (r < 0) {
                ++fullRounds;
                ::usleep(10'000);
                continue;
            }
            // A single success starts the count again, so a detector that is merely slow is not
            // taken for a stalled one.
            fullRounds = 0;
            at += static_cast<size_t>(r);
        }
    }
    const bool full = fullRounds == kFullRounds;
    EXPECT_TRUE(full) << "the stalled detector took the whole image";
    // The write that reached 5,000 data bytes was the last one read: 3 chunks.
    emulator_.WaitForLine("stalled transfer=1 data=" + std::to_string(3 * kChunkBytes));
    // Asks over the socket while the pipe is stuck: the detector must still answer and call itself
    // plugged, with 20 + 6144 bytes received.
    EXPECT_TRUE(emulator_.WaitForStatus("plugged transfers=1 receiving=" +
                                        std::to_string(kHeaderCommandBytes + 3 * kChunkBytes)));
    EXPECT_TRUE(DevicePresent());

    // The stall ends the reading but not the transfer, so the end is reported as closed and not as
    // cut.
    platform::DeviceClose(pipe);
    const auto report = Fields(emulator_.WaitForLine("transfer 1 "));
    EXPECT_EQ(report.at("end"), "closed");
    EXPECT_EQ(report.at("data"), std::to_string(3 * kChunkBytes));
    EXPECT_EQ(report.at("length"), "MISMATCH");
}

TEST_F(EmulatorTest, RefusingThePipeLeavesTheDeviceVisibleButOpenFileFails) {
    StartEmulator({"--refuse-pipe"});
    EXPECT_TRUE(DevicePresent());
    EXPECT_EQ(OpenFile("PIPE00"), platform::kInvalidDevice);
    // The reason tells this refusal from the one of an unplugged device, which looks the same to
    // the caller.
    emulator_.WaitForLine("refused pipe=PIPE00 reason=refuse-pipe");
    EXPECT_EQ(ReceivedFiles(), 0u);
}

TEST_F(EmulatorTest, OnlyTheDownloadPipeOpens) {
    StartEmulator();
    // Near misses: another number, lower case, a trailing space, nothing at all and an overlong
    // name. The match has to be exact.
    const std::string names[] = {"PIPE01", "pipe00", "PIPE00 ", "", std::string(40, 'P')};
    for (const std::string& name : names) {
        SCOPED_TRACE("'" + name + "'");
        EXPECT_EQ(OpenFile(name), platform::kInvalidDevice);
    }
    // Calls the export directly because OpenFile always passes a buffer and so cannot pass null.
    EXPECT_EQ(
        CallLibrary("open_file",
                    [](void* f) { return reinterpret_cast<intptr_t (*)(char*)>(f)(nullptr); }),
        platform::kInvalidDevice);
    EXPECT_EQ(ReceivedFiles(), 0u);
    // After all the refusals the right name must still open.
    const intptr_t pipe = OpenFile("PIPE00");
    EXPECT_NE(pipe, platform::kInvalidDevice);
    platform::DeviceClose(pipe);
}

TEST_F(EmulatorTest, SlowDetectorTakesAtLeastItsDelayOverEveryWrite) {
    constexpr unsigned kSlowMs = 40;
    StartEmulator({"--slow", std::to_string(kSlowMs)});
    const std::string image = MakeImage(3 * kChunkBytes, 24);
    const intptr_t pipe = OpenFile("PIPE00");
    ASSERT_NE(pipe, platform::kInvalidDevice);
    const Sent sent = SendImage(pipe, image);
    EXPECT_FALSE(sent.failed);
    platform::DeviceClose(pipe);
    const auto fields = Fields(emulator_.WaitForLine("transfer 1 "));
    EXPECT_EQ(fields.at("end"), "closed");
    EXPECT_EQ(fields.at("sizes"), "20,2048x3");
    // A lower bound only: the delay is a pause after each write, never shorter.
    EXPECT_GE(std::stoul(fields.at("duration_ms")), sent.writes * kSlowMs);
    EXPECT_TRUE(Received(1) == SentPart(image));
}

TEST_F(EmulatorTest, StoppingCountsWhatWasSentEndsAnOpenPipeAsCutAndRemovesTheSocket) {
    struct Case {
        const char* how;
        bool byCommand;
        bool closedBefore;  // the updater closed the pipe just before the stop
        const char* report;
    };
    // 2068 is the 20 command bytes plus one chunk of 2048. The space at the end of each text keeps
    // a longer number from matching.
    const Case cases[] = {
        {"SIGTERM, pipe open", false, false, "transfer 1 end=cut bytes=2068 "},
        {"quit, pipe open", true, false, "transfer 1 end=cut bytes=2068 "},
        {"SIGTERM right after the pipe closed", false, true, "transfer 1 end=closed bytes=2068 "},
    };
    const std::string image = MakeImage(kChunkBytes, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ScratchFolder run;
        SocketFolder place;
        const std::string socket = place.Socket();
        ::setenv(kSocketVariable, socket.c_str(), 1);
        Emulator emulator(socket, run / "emulator.log");
        ASSERT_TRUE(emulator.Start({"--out", run / "received"})) << emulator.Log();
        struct stat info {};
        ASSERT_EQ(::stat(socket.c_str(), &info), 0);
        // The socket must be open to its owner and to nobody else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        const intptr_t pipe = OpenFile("PIPE00");
        ASSERT_NE(pipe, platform::kInvalidDevice);
        ASSERT_FALSE(SendImage(pipe, image).failed);
        if (c.closedBefore) {
            // No wait for the status here on purpose: the stop may arrive while the bytes are
            // still unread, and the detector must take them before it ends.
            platform::DeviceClose(pipe);
        } else {
            // With the pipe still open, the stop must not come until the bytes counted in the
            // report have been taken.
            ASSERT_TRUE(emulator.WaitForStatus("plugged transfers=1 receiving=2068"));
        }
        if (c.byCommand) {
            std::string answer;
            EXPECT_EQ(emulator.Control("quit", &answer), 0);
            EXPECT_EQ(answer, "stopping\n");
            // Waits without sending a signal, so the exit is the result of the command alone.
            EXPECT_EQ(emulator.Wait(), 0);
        } else {
            EXPECT_EQ(emulator.Stop(), 0);
        }
        if (!c.closedBefore) {
            // The detector's end must show on the open pipe as a failed write and not leave the
            // updater waiting.
            EXPECT_EQ(platform::DeviceWrite(pipe, "x", 1), platform::kWriteFailed);
            platform::DeviceClose(pipe);
        }
        // Read after the process has ended, so the log is complete.
        const std::string log = emulator.Log();
        EXPECT_NE(log.find(c.report), std::string::npos) << log;
        EXPECT_NE(log.find("stopped transfers=1"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(socket));
        EXPECT_FALSE(DevicePresent());
    }
}

TEST_F(EmulatorTest, AnotherUserIsRefusedEvenWhenTheSocketLetsHimConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    StartEmulator();
    // Loosen the socket and its folder so that the peer check alone stands in the way.
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    // The folder was made for its owner alone, so another user could not even reach the socket and
    // the peer check would not be tested.
    ASSERT_EQ(::chmod(socketFolder_.Path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to do it. Code 2 marks a failed change, apart from 1 for a handle that was wrongly
        // given. The child leaves through _exit, so it does not run the fixture's destructors and
        // stop the parent's detector.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(OpenDev() == platform::kInvalidDevice ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user got a device handle";
    emulator_.WaitForLine("refused peer reason=other-user");
    EXPECT_TRUE(DevicePresent());
}

TEST_F(EmulatorTest, RefusesUnsafeOrTakenSocketPlacesAndReplacesAStaleSocket) {
    // Taken: a detector already listens there.
    StartEmulator();
    const std::string second = scratch_ / "second.log";
    EXPECT_EQ(e2e::RunToEnd({ORVANE_EMULATOR, "--socket", socket_, "--out", out_}, second), 1);
    EXPECT_NE(e2e::ReadFileBytes(second).find("already listens"), std::string::npos);
    // The refused second start must leave the first detector and its socket alone.
    EXPECT_TRUE(DevicePresent());
    emulator_.Stop();

    struct Case {
        const char* what;
        std::string socket;
        const char* message;
    };
    const std::string open = socketFolder_.Path() + "/open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);  // 0777, no sticky bit
    const std::string plainFile = socketFolder_.Path() + "/plain";
    std::FILE* f = std::fopen(plainFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Each place fails for a different reason, and the message must name it. The last path has a
    // file name of 120 characters, more than the 108 bytes a socket path may take.
    const Case refused[] = {
        {"folder anybody may write to", open + "/d.sock", "written by everyone"},
        {"a file that is no socket", plainFile, "is not a socket"},
        {"a path too long for a socket", scratch_ / std::string(120, 'x'), "too long"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string log = scratch_ / "refused.log";
        fs::remove(log);
        EXPECT_EQ(e2e::RunToEnd({ORVANE_EMULATOR, "--socket", c.socket, "--out", out_}, log), 1);
        EXPECT_NE(e2e::ReadFileBytes(log).find(c.message), std::string::npos)
            << e2e::ReadFileBytes(log);
    }

    // Stale: a socket of this user that nobody listens on is replaced.
    const std::string stale = socketFolder_.Path() + "/stale.sock";
    {
        // Closing a bound socket does not remove its file, so this leaves what a crashed detector
        // would.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated.
        stale.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ::setenv(kSocketVariable, stale.c_str(), 1);
    Emulator replacing(stale, scratch_ / "stale.log");
    // A successful start here means that the old socket file did not block the new one.
    ASSERT_TRUE(replacing.Start({"--out", out_})) << replacing.Log();
    EXPECT_TRUE(DevicePresent());
}

TEST(EmulatorCommandLine, AnswersHelpAndRefusesWrongArguments) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* output;
    };
    ScratchFolder scratch;
    // No detector is started in this test, so a control command for this path has nobody to answer
    // it.
    const std::string nowhere = scratch / "nobody.sock";
    // Wrong arguments give 64, and a command without a detector gives 1. Options are tried in both
    // spellings, "--slow soon" and "--slow=soon", because both must lead to the same checks.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: orvane-device-emulator"},
        {{"--version"}, 0, "orvane-device-emulator 1.0\n"},
        {{"--slow", "soon"}, 64, "--slow needs a number"},
        {{"--slow=soon"}, 64, "--slow needs a number of milliseconds, not 'soon'"},
        {{"--refuse-pipe=yes"}, 64, "option --refuse-pipe takes no value"},
        {{"status", "extra"}, 64, "unexpected argument 'extra'"},
        {{"--socket=" + nowhere, "status"}, 1, "no detector answers"},
        {{"--control=unplug", "--socket", nowhere}, 1, "no detector answers"},
        {{"--unplug-after", "-5"}, 64, "--unplug-after needs a number"},
        {{"--unplug-after"}, 64, "needs a value"},
        {{"--stall-after", "soon"}, 64, "--stall-after needs a number"},
        {{"--bogus"}, 64, "orvane-device-emulator: unknown option '--bogus'\nTry "
                            "'orvane-device-emulator --help'.\n"},
        {{"--unplug-afterr", "5"}, 64, "unknown option '--unplug-afterr'; did you mean "
                                       "'--unplug-after'?"},
        {{"--sokcet", "x"}, 64, "did you mean '--socket'?"},
        {{"--frobnicate=1"}, 64, "unknown option '--frobnicate'"},
        {{"frobnicate"}, 64, "unknown command"},
        {{"--socket", nowhere, "status"}, 1, "no detector answers"},
        {{"--socket", nowhere, "--control", "unplug"}, 1, "no detector answers"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Joins the arguments into one text, so a failure names the command line that caused it.
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> argv = {ORVANE_EMULATOR};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string log = scratch / "out.log";
        fs::remove(log);
        EXPECT_EQ(e2e::RunToEnd(argv, log), c.code);
        // Looks for a part of the output, so the help text can grow without breaking the case.
        EXPECT_NE(e2e::ReadFileBytes(log).find(c.output), std::string::npos)
            << e2e::ReadFileBytes(log);
    }
}

}  // namespace
