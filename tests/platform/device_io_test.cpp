// The device write, drain and interrupt of POSIX systems against descriptors that misbehave as
// drivers and devices do: a pipe that takes only part of a write, a peer that never reads, a
// peer that hangs up with bytes unread; on sockets, pipes, terminals and plain files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"

namespace {

// Two connected descriptors, closed at the end.
struct Pair {
    int ends[2] = {-1, -1};
    ~Pair() {
        for (int fd : ends) {
            if (fd >= 0) ::close(fd);
        }
    }
    void CloseEnd(int i) {
        ::close(ends[i]);
        ends[i] = -1;
    }
};

void MakeSockets(Pair& pair, int type) {
    ASSERT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair.ends), 0);
    int smallest = 1;
    for (int fd : pair.ends) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    }
}

// A pipe of one page that does not block: a write of more than fits moves what fits.
void MakeSmallPipe(Pair& pair) {
    ASSERT_EQ(::pipe2(pair.ends, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_GT(::fcntl(pair.ends[1], F_SETPIPE_SZ, 4096), 0);
}

TEST(DeviceWrite, ReportsHowManyBytesMovedOrTheFailure) {
    const std::string bytes(10000, 'x');
    {
        SCOPED_TRACE("a pipe with room for part of the write");
        Pair pipe;
        MakeSmallPipe(pipe);
        const int room = ::fcntl(pipe.ends[1], F_GETPIPE_SZ);
        EXPECT_EQ(platform::DeviceWrite(pipe.ends[1], bytes.data(), bytes.size()), room);
        // Full: nothing moves, and the write fails rather than claiming 0 bytes.
        EXPECT_EQ(platform::DeviceWrite(pipe.ends[1], bytes.data(), bytes.size()),
                  platform::kWriteFailed);
    }
    {
        SCOPED_TRACE("a write of 0 bytes to a socket");
        Pair sockets;
        MakeSockets(sockets, SOCK_SEQPACKET);
        EXPECT_EQ(platform::DeviceWrite(sockets.ends[0], bytes.data(), 0), 0);
    }
    {
        SCOPED_TRACE("a peer that has gone fails the write without a SIGPIPE");
        Pair sockets;
        MakeSockets(sockets, SOCK_SEQPACKET);
        sockets.CloseEnd(1);
        EXPECT_EQ(platform::DeviceWrite(sockets.ends[0], bytes.data(), 100),
                  platform::kWriteFailed);
    }
    EXPECT_EQ(platform::DeviceWrite(platform::kInvalidDevice, bytes.data(), 1),
              platform::kWriteFailed);
}

// A pseudo-terminal as a serial line: ends[1] is the line the sender writes to (raw, so that
// the bytes pass unchanged), ends[0] the other side, which receives them.
void MakeTerminal(Pair& pair) {
    pair.ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(pair.ends[0], 0);
    ASSERT_EQ(::grantpt(pair.ends[0]), 0);
    ASSERT_EQ(::unlockpt(pair.ends[0]), 0);
    const char* name = ::ptsname(pair.ends[0]);
    ASSERT_NE(name, nullptr);
    pair.ends[1] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(pair.ends[1], 0);
    termios mode{};
    ASSERT_EQ(::tcgetattr(pair.ends[1], &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(pair.ends[1], TCSANOW, &mode), 0);
}

enum class Kind { Socket, Pipe, Terminal };
enum class Peer { ReadsAll, NeverReads, HangsUpUnread, HangsUpAfterReading };

struct DrainCase {
    const char* name;
    Kind kind;
    Peer peer;
    bool stop;
    platform::DrainResult result;
};

class DeviceDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DeviceDrain, CountsOnlyWhatLeftTheSenderWithTheReceiverStillThere) {
    const DrainCase& c = GetParam();
    Pair pair;
    switch (c.kind) {
        case Kind::Socket:
            MakeSockets(pair, SOCK_SEQPACKET);
            break;
        case Kind::Pipe:
            MakeSmallPipe(pair);
            break;
        case Kind::Terminal:
            MakeTerminal(pair);
            break;
    }
    if (HasFatalFailure()) return;
    const int writer = c.kind == Kind::Socket ? 0 : 1;
    const int reader = c.kind == Kind::Socket ? 1 : 0;
    const std::string chunk(2048, 'd');
    ASSERT_EQ(platform::DeviceWrite(pair.ends[writer], chunk.data(), chunk.size()), 2048);
    if (c.peer == Peer::ReadsAll || c.peer == Peer::HangsUpAfterReading) {
        // A terminal may hand the bytes over in pieces.
        char buffer[4096];
        size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = ::read(pair.ends[reader], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        ASSERT_EQ(got, chunk.size());
    }
    if (c.peer == Peer::HangsUpUnread || c.peer == Peer::HangsUpAfterReading) {
        pair.CloseEnd(reader);
    }

    // A short bound: a peer that never reads is given up on once it has passed.
    EXPECT_EQ(platform::DeviceDrain(pair.ends[writer], 100, [&c] { return c.stop; }), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, DeviceDrain,
    ::testing::Values(
        DrainCase{"SocketReadToTheEnd", Kind::Socket, Peer::ReadsAll, false,
                  platform::DrainResult::Drained},
        DrainCase{"SocketNeverRead", Kind::Socket, Peer::NeverReads, false,
                  platform::DrainResult::Undelivered},
        // The peer's close throws its unread bytes away, which empties the send queue.
        DrainCase{"SocketPeerClosedWithBytesUnread", Kind::Socket, Peer::HangsUpUnread, false,
                  platform::DrainResult::Undelivered},
        // Everything was read, but a device that has gone cannot have taken it as an image.
        DrainCase{"SocketPeerGoneAfterReading", Kind::Socket, Peer::HangsUpAfterReading, false,
                  platform::DrainResult::Undelivered},
        DrainCase{"SocketStopRequested", Kind::Socket, Peer::NeverReads, true,
                  platform::DrainResult::Stopped},
        DrainCase{"PipeReadToTheEnd", Kind::Pipe, Peer::ReadsAll, false,
                  platform::DrainResult::Drained},
        DrainCase{"PipeNeverRead", Kind::Pipe, Peer::NeverReads, false,
                  platform::DrainResult::Undelivered},
        // A pipe whose reader has gone keeps counting the unread bytes; they go nowhere.
        DrainCase{"PipeReaderClosedWithBytesUnread", Kind::Pipe, Peer::HangsUpUnread, false,
                  platform::DrainResult::Undelivered},
        DrainCase{"PipeReaderGoneAfterReading", Kind::Pipe, Peer::HangsUpAfterReading, false,
                  platform::DrainResult::Undelivered},
        DrainCase{"PipeStopRequested", Kind::Pipe, Peer::NeverReads, true,
                  platform::DrainResult::Stopped},
        DrainCase{"TerminalReadToTheEnd", Kind::Terminal, Peer::ReadsAll, false,
                  platform::DrainResult::Drained},
        DrainCase{"TerminalHungUpUnread", Kind::Terminal, Peer::HangsUpUnread, false,
                  platform::DrainResult::Undelivered},
        DrainCase{"TerminalHungUpAfterReading", Kind::Terminal, Peer::HangsUpAfterReading, false,
                  platform::DrainResult::Undelivered}),
    [](const ::testing::TestParamInfo<DrainCase>& param) { return param.param.name; });

// A regular file and a character device that is no terminal keep no queue that the system could
// report: what was written has left, whatever the stop request says.
TEST(DeviceDrainWithoutAQueue, AFileAndANullDeviceCountAsDrained) {
    char path[] = "/tmp/orvane-drain-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);  // gone however the test ends; the descriptor keeps it until closed
    Pair files;
    files.ends[0] = file;
    files.ends[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(files.ends[1], 0);
    for (int fd : files.ends) {
        SCOPED_TRACE(fd == file ? "regular file" : "/dev/null");
        ASSERT_EQ(platform::DeviceWrite(fd, "data", 4), 4);
        EXPECT_EQ(platform::DeviceDrain(fd, 100, [] { return false; }),
                  platform::DrainResult::Drained);
        EXPECT_EQ(platform::DeviceDrain(fd, 100, [] { return true; }),
                  platform::DrainResult::Drained);
    }
}

// A write blocked on a peer that never reads returns when another thread interrupts it.
TEST(DeviceWriterThread, InterruptEndsAWriteThatBlocks) {
    Pair sockets;
    MakeSockets(sockets, SOCK_STREAM);
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    platform::DeviceWriterThread writer;
    std::vector<platform::DeviceWriteResult> results;
    std::thread thread([&] {
        writer = platform::DeviceWriterThread::Current();
        ready = true;
        const std::string chunk(2048, 'w');
        // Until a write fails or moves less than asked: the interrupt has come.
        for (;;) {
            const platform::DeviceWriteResult r =
                platform::DeviceWrite(sockets.ends[0], chunk.data(), chunk.size());
            results.push_back(r);
            if (r != 2048) break;
        }
        done = true;
    });
    while (!ready) std::this_thread::yield();
    // The first interrupts may come before the write blocks; they are repeated, as the updater
    // repeats them. The bound only guards against a hang.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writer.Interrupt();
    }
    if (!done) sockets.CloseEnd(1);  // frees the writer, so that the test can end
    thread.join();
    ASSERT_TRUE(done.load());
    ASSERT_FALSE(results.empty());
    EXPECT_LT(results.back(), 2048);
}

}  // namespace
