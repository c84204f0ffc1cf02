// The detector's transport on POSIX: one Unix-domain SOCK_SEQPACKET socket, served by a single
// thread with poll(). Signals reach the loop through a pipe of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "tools/device-emulator/device_link.h"
#include "tools/device-emulator/transport.h"

namespace emulator {
namespace {

using Clock = std::chrono::steady_clock;

// Largest message read at once; the library's send buffer keeps writes well below it.
constexpr size_t kMaxMessage = 256 * 1024;
constexpr int kListenBacklog = 64;

// The write end of the signal pipe, for the handler.
int g_signalWrite = -1;

// What each signal asks of the loop, as one byte through the signal pipe.
constexpr char kSignalUnplug = 'u';
constexpr char kSignalPlug = 'p';
constexpr char kSignalStop = 'q';

extern "C" void OnSignal(int number) {
    const int saved = errno;
    const char code = number == SIGUSR1   ? kSignalUnplug
                      : number == SIGUSR2 ? kSignalPlug
                                          : kSignalStop;
    if (g_signalWrite >= 0) (void)!::write(g_signalWrite, &code, 1);
    errno = saved;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct Connection {
    enum class Kind { Hello, Device, Pipe };
    Fd fd;
    Kind kind = Kind::Hello;
    std::unique_ptr<Transfer> transfer;
    Clock::time_point resumeAt{};  // a slow detector reads the next write from then on
};

enum class Received { Message, Closed, Nothing };

// Reads one message without waiting. Closed when the peer has closed or the connection broke;
// Nothing when no message is waiting. Every message carries the sender's credentials
// (SO_PASSCRED), which tells a write of 0 bytes from the end of the connection.
Received ReceiveMessage(int fd, std::vector<uint8_t>& buffer, size_t& length) {
    alignas(cmsghdr) char credentials[CMSG_SPACE(sizeof(ucred))];
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = credentials;
    message.msg_controllen = sizeof credentials;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Closed;
    if (n == 0 && message.msg_controllen == 0) return Received::Closed;
    length = static_cast<size_t>(n);
    return Received::Message;
}

bool SendReply(int fd, const std::string& reply) {
    return ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(reply.size());
}

// The address from --socket, else the library's default.
bool ResolveAddress(const Options& options, std::string& path, std::string& error) {
    if (!options.socketPath.empty()) {
        path = options.socketPath;
        return true;
    }
    char address[sizeof(sockaddr_un::sun_path)];
    if (orvane_link_address(address, sizeof address) != 0) {
        error = "the socket path is too long";
        return false;
    }
    path = address;
    return true;
}

// A folder in which anybody may replace files (world-writable without the sticky bit) is no
// place for the socket: another user could swap it for one of his own.
bool FolderIsSafe(const std::string& path, std::string& error) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "no folder " + folder.string() + " for the socket";
        return false;
    }
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
        error = "the folder " + folder.string() + " may be written by everyone; choose another";
        return false;
    }
    return true;
}

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Removes a socket of this user that nobody listens on any more; refuses anything else.
bool ClearStaleSocket(const std::string& path, const sockaddr_un& address, std::string& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
        error = path + " exists and is not a socket of this user";
        return false;
    }
    Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (probe.Valid() &&
        ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        error = "a detector already listens at " + path;
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = "cannot remove the old socket " + path;
        return false;
    }
    return true;
}

Fd Listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    if (!MakeAddress(path, address, error) || !FolderIsSafe(path, error) ||
        !ClearStaleSocket(path, address, error)) {
        return Fd();
    }
    Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid()) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return Fd();
    }
    // Only this user may connect: the socket is made with mode 0600.
    const mode_t saved = ::umask(077);
    const int bound =
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(saved);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(listener.Get(), kListenBacklog) != 0) {
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        return Fd();
    }
    return listener;
}

// The signal pipe and the handlers; SIGPIPE is ignored so that a vanished peer is an error.
bool InstallSignals(Fd& readEnd, Fd& writeEnd) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    readEnd = Fd(ends[0]);
    writeEnd = Fd(ends[1]);
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_signalWrite = writeEnd.Get();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(number, &action, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

class Server {
public:
    explicit Server(Detector& detector) : detector_(detector), buffer_(kMaxMessage) {
        // Safe from inside TakeWrites too: it stops reading once the device is out.
        detector_.SetUnplugHook([this] { DropDeviceConnections(); });
    }

    int Run() {
        std::string path;
        std::string error;
        if (!ResolveAddress(detector_.Settings(), path, error)) return Fail(error);
        Fd listener = Listen(path, error);
        if (!listener.Valid()) return Fail(error);
        Fd signalRead, signalWrite;
        if (!InstallSignals(signalRead, signalWrite)) return Fail("cannot make the signal pipe");
        detector_.Ready(path);

        while (running_) {
            Step(listener.Get(), signalRead.Get());
        }
        // What the updater wrote (or its closing of the pipe) before the stop still counts.
        for (auto& connection : connections_) {
            if (connection->kind == Connection::Kind::Pipe && connection->fd.Valid()) {
                TakeWrites(*connection, false);
            }
            Drop(*connection, true);
        }
        ::unlink(path.c_str());
        g_signalWrite = -1;
        detector_.Stopped();
        return kExitOk;
    }

private:
    static int Fail(const std::string& error) {
        std::fprintf(stderr, "orvane-device-emulator: %s\n", error.c_str());
        return kExitFailure;
    }

    // One round: waits for anything to happen and handles it.
    void Step(int listener, int signals) {
        const Clock::time_point now = Clock::now();
        std::vector<pollfd> waits = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
        int timeoutMs = -1;
        for (const auto& connection : connections_) {
            const bool resting = connection->resumeAt > now;
            // A stalled pipe is read no more; only its end (the updater closing it) is awaited.
            const short events = Stalled(*connection) ? 0 : POLLIN;
            waits.push_back({resting ? -1 : connection->fd.Get(), events, 0});
            if (resting) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(connection->resumeAt - now);
                const int ms = static_cast<int>(left.count());
                timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
            }
        }
        if (::poll(waits.data(), waits.size(), timeoutMs) < 0) return;  // EINTR: next round

        if (waits[1].revents != 0) HandleSignals(signals);
        // Connections accepted in this round are polled from the next one.
        const size_t polled = connections_.size();
        if (waits[0].revents != 0) Accept(listener);
        for (size_t i = 0; i < polled && running_; ++i) {
            Connection& connection = *connections_[i];
            if (connection.fd.Valid() &&
                (waits[i + 2].revents != 0 || (connection.kind == Connection::Kind::Pipe &&
                                               connection.resumeAt != Clock::time_point{} &&
                                               connection.resumeAt <= Clock::now()))) {
                Handle(connection);
            }
            if (!detector_.Plugged()) DropDeviceConnections();
        }
        if (!detector_.Plugged()) DropDeviceConnections();
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return !c->fd.Valid(); }),
                           connections_.end());
    }

    void HandleSignals(int signals) {
        char codes[64];
        ssize_t n;
        while ((n = ::read(signals, codes, sizeof codes)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (codes[i] == kSignalUnplug) detector_.SetPlugged(false, "signal");
                if (codes[i] == kSignalPlug) detector_.SetPlugged(true, "signal");
                if (codes[i] == kSignalStop) running_ = false;
            }
        }
    }

    void Accept(int listener) {
        for (;;) {
            Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd.Valid()) return;
            if (!orvane_link_peer_is_same_user(fd.Get())) {
                detector_.Say("refused peer reason=other-user");
                continue;
            }
            int on = 1;
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
            // As little as possible waits on the detector's side either (the system raises
            // this to its minimum), so that what the updater has written is what it has read.
            int smallest = 1;
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
            auto connection = std::make_unique<Connection>();
            connection->fd = std::move(fd);
            connections_.push_back(std::move(connection));
        }
    }

    static bool Stalled(const Connection& connection) {
        return connection.transfer && connection.transfer->Stalled();
    }

    void Handle(Connection& connection) {
        if (Stalled(connection)) {
            // The updater has closed the pipe (or it broke); what it wrote after the stall
            // never reached the device.
            detector_.EndTransfer(*connection.transfer, false);
            connection.transfer.reset();
            connection.fd.Reset();
            return;
        }
        switch (connection.kind) {
            case Connection::Kind::Hello:
                return Greet(connection);
            case Connection::Kind::Device:
                return WaitForClose(connection);
            case Connection::Kind::Pipe:
                return TakeWrites(connection);
        }
    }

    void Greet(Connection& connection) {
        size_t length = 0;
        const Received received = ReceiveMessage(connection.fd.Get(), buffer_, length);
        if (received == Received::Nothing) return;
        if (received == Received::Closed) return connection.fd.Reset();
        const std::string hello(reinterpret_cast<const char*>(buffer_.data()),
                                std::min<size_t>(length, ORVANE_LINK_MAX_HELLO));
        const std::string_view text(hello);
        const std::string_view file = ORVANE_LINK_HELLO_FILE;
        const std::string_view control = ORVANE_LINK_HELLO_CONTROL;
        if (text == ORVANE_LINK_HELLO_DEV && detector_.TakeDevice() &&
            SendReply(connection.fd.Get(), ORVANE_LINK_REPLY_OK)) {
            connection.kind = Connection::Kind::Device;
            return;
        }
        if (text.substr(0, file.size()) == file) {
            connection.transfer = detector_.OpenPipe(text.substr(file.size()));
            if (connection.transfer && SendReply(connection.fd.Get(), ORVANE_LINK_REPLY_OK)) {
                connection.kind = Connection::Kind::Pipe;
                return;
            }
            if (connection.transfer) detector_.EndTransfer(*connection.transfer, true);
            connection.transfer.reset();
        } else if (text.substr(0, control.size()) == control) {
            const ControlAnswer answer = detector_.Control(text.substr(control.size()));
            SendReply(connection.fd.Get(), (answer.ok ? "" : "error ") + answer.reply);
            if (answer.quit) running_ = false;
        }
        connection.fd.Reset();
    }

    // The device connection carries nothing; it only ends.
    void WaitForClose(Connection& connection) {
        size_t length = 0;
        for (;;) {
            const Received received = ReceiveMessage(connection.fd.Get(), buffer_, length);
            if (received == Received::Nothing) return;
            if (received == Received::Closed) return connection.fd.Reset();
        }
    }

    // Reads the writes that are waiting, or one write when the detector is slow and paced.
    void TakeWrites(Connection& connection, bool paced = true) {
        const unsigned slowMs = paced ? detector_.Settings().slowMs : 0;
        connection.resumeAt = {};
        while (detector_.Plugged() && !Stalled(connection)) {
            size_t length = 0;
            const Received received = ReceiveMessage(connection.fd.Get(), buffer_, length);
            if (received == Received::Nothing) return;
            if (received == Received::Closed) {
                detector_.EndTransfer(*connection.transfer, false);
                connection.transfer.reset();
                connection.fd.Reset();
                return;
            }
            detector_.Write(*connection.transfer, buffer_.data(), length);
            if (slowMs > 0 && !Stalled(connection)) {
                connection.resumeAt = Clock::now() + std::chrono::milliseconds(slowMs);
                return;
            }
        }
    }

    // Closes a connection; a transfer on it ends as cut. The peer's next write fails at once.
    void Drop(Connection& connection, bool cut) {
        if (connection.transfer) {
            detector_.EndTransfer(*connection.transfer, cut);
            connection.transfer.reset();
        }
        if (connection.fd.Valid()) ::shutdown(connection.fd.Get(), SHUT_RDWR);
        connection.fd.Reset();
    }

    // A device that is pulled out closes every handle it gave.
    void DropDeviceConnections() {
        for (auto& connection : connections_) {
            if (connection->kind != Connection::Kind::Hello && connection->fd.Valid()) {
                Drop(*connection, true);
            }
        }
    }

    Detector& detector_;
    std::vector<uint8_t> buffer_;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool running_ = true;
};

}  // namespace

int Serve(Detector& detector) {
    return Server(detector).Run();
}

int SendControl(const Options& options) {
    if (!options.socketPath.empty()) ::setenv(ORVANE_LINK_ENV, options.socketPath.c_str(), 1);
    const std::string hello = ORVANE_LINK_HELLO_CONTROL + options.control;
    char reply[ORVANE_LINK_MAX_HELLO];
    size_t length = 0;
    Fd fd(orvane_link_connect(hello.data(), hello.size(), reply, sizeof reply, &length));
    if (!fd.Valid()) {
        char address[sizeof(sockaddr_un::sun_path)] = "";
        orvane_link_address(address, sizeof address);
        std::fprintf(stderr, "orvane-device-emulator: no detector answers at %s\n", address);
        return kExitFailure;
    }
    return PrintControlAnswer(std::string(reply, length));
}

}  // namespace emulator
