// The detector's transport on Windows: named pipes in message mode beneath the device's name,
// served by one thread with overlapped I/O. The device's pipes exist only while it is plugged
// in, so open_dev and open_file fail while it is out, and unplugging closes every open
// instance, which makes the updater's next WriteFile fail at once.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/threads.h"
#include "tools/device-emulator/device_link.h"
#include "tools/device-emulator/transport.h"

namespace emulator {
namespace {

using Clock = platform::SteadyClock;

// The pipes' own buffers. With no input buffer a write completes only when the detector has
// read it, as a USB write completes when the device has taken the data; so the updater never
// runs ahead of the detector. Each message is read whole into kMaxMessage bytes.
constexpr DWORD kPipeOutBufferBytes = 4 * 1024;
constexpr DWORD kPipeInBufferBytes = 0;
constexpr DWORD kMaxMessage = 256 * 1024;
// WaitForMultipleObjects takes at most 64 handles: the stop event and 63 instances.
constexpr size_t kMaxWaited = MAXIMUM_WAIT_OBJECTS - 1;
// How often a stalled pipe, which is read no more, is looked at for its end.
constexpr DWORD kStalledCheckMs = 50;

HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
    if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
    return TRUE;
}

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Reset() {
        if (Valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

struct Instance {
    enum class Kind { Device, Pipe, Control };
    enum class State { Connecting, Reading, Resting, Stalled, Done };
    Kind kind = Kind::Device;
    State state = State::Connecting;
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer;
    std::unique_ptr<Transfer> transfer;
    Clock::time_point resumeAt{};
};

const char* PipeName(Instance::Kind kind) {
    switch (kind) {
        case Instance::Kind::Device:
            return ORVANE_LINK_DEVICE_PIPE;
        case Instance::Kind::Pipe:
            return ORVANE_LINK_DOWNLOAD_PIPE;
        case Instance::Kind::Control:
            break;
    }
    return ORVANE_LINK_CONTROL_PIPE;
}

class Server {
public:
    explicit Server(Detector& detector) : detector_(detector) {}

    int Run() {
        char address[MAX_PATH];
        if (!detector_.Settings().socketPath.empty()) {
            SetEnvironmentVariableA(ORVANE_LINK_ENV, detector_.Settings().socketPath.c_str());
        }
        if (orvane_link_address(address, sizeof address) != 0)
            return Fail("the pipe name is too long");
        Handle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        g_stopEvent = stop.Get();
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        // The first control pipe tells whether another detector has the name already.
        if (!Listen(Instance::Kind::Control, true)) {
            return Fail(std::string("a detector already listens at ") + address);
        }
        if (detector_.Plugged()) ListenForDevice();
        detector_.Ready(address);

        while (running_) Step(stop.Get());

        for (auto& instance : instances_) Close(*instance, true);
        SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        g_stopEvent = nullptr;
        detector_.Stopped();
        return kExitOk;
    }

private:
    static int Fail(const std::string& error) {
        std::fprintf(stderr, "orvane-device-emulator: %s\n", error.c_str());
        return kExitFailure;
    }

    void Step(HANDLE stop) {
        const Clock::time_point now = Clock::now();
        std::vector<HANDLE> waits = {stop};
        std::vector<Instance*> waited;
        DWORD timeoutMs = INFINITE;
        for (auto& instance : instances_) {
            if (instance->state == Instance::State::Resting) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(instance->resumeAt - now).count();
                const DWORD ms = left > 0 ? static_cast<DWORD>(left) : 0;
                timeoutMs = std::min(timeoutMs, ms);
            } else if (instance->state == Instance::State::Stalled) {
                timeoutMs = std::min(timeoutMs, kStalledCheckMs);
            } else if (waited.size() < kMaxWaited) {
                waits.push_back(instance->event.Get());
                waited.push_back(instance.get());
            }
        }
        const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(),
                                                    FALSE, timeoutMs);
        if (result == WAIT_OBJECT_0) {
            running_ = false;
            return;
        }
        if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + waits.size()) {
            Complete(*waited[result - WAIT_OBJECT_0 - 1]);
        }
        for (auto& instance : instances_) {
            if (instance->state == Instance::State::Resting && instance->resumeAt <= Clock::now()) {
                StartRead(*instance);
            }
            // The updater has closed a stalled pipe: what it wrote after the stall never
            // reached the device.
            DWORD waiting = 0;
            if (instance->state == Instance::State::Stalled &&
                !PeekNamedPipe(instance->pipe.Get(), nullptr, 0, nullptr, &waiting, nullptr)) {
                End(*instance);
            }
        }
        // The control pipe listens also while the device is out, or it could not be plugged in.
        if (!Listening(Instance::Kind::Control)) Listen(Instance::Kind::Control, false);
        if (detector_.Plugged()) {
            ListenForDevice();
        } else {
            DropDevice();
        }
        instances_.erase(
            std::remove_if(instances_.begin(), instances_.end(),
                           [](const auto& i) { return i->state == Instance::State::Done; }),
            instances_.end());
    }

    bool Listening(Instance::Kind kind) const {
        return std::any_of(instances_.begin(), instances_.end(), [&](const auto& i) {
            return i->kind == kind && i->state == Instance::State::Connecting;
        });
    }

    void ListenForDevice() {
        if (!Listening(Instance::Kind::Device)) Listen(Instance::Kind::Device, false);
        if (!detector_.Settings().refusePipe && !Listening(Instance::Kind::Pipe)) {
            Listen(Instance::Kind::Pipe, false);
        }
    }

    // Makes a new instance of the pipe and waits for a client on it.
    bool Listen(Instance::Kind kind, bool first) {
        char path[MAX_PATH];
        if (orvane_link_pipe_path(PipeName(kind), path, sizeof path) != 0) return false;
        auto instance = std::make_unique<Instance>();
        instance->kind = kind;
        instance->buffer.resize(kMaxMessage);
        instance->pipe = Handle(CreateNamedPipeA(
            path,
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kPipeOutBufferBytes, kPipeInBufferBytes, 0, nullptr));
        instance->event = Handle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!instance->pipe.Valid() || !instance->event.Valid()) return false;
        instance->overlapped.hEvent = instance->event.Get();
        if (!ConnectNamedPipe(instance->pipe.Get(), &instance->overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                SetEvent(instance->event.Get());
            } else if (error != ERROR_IO_PENDING) {
                return false;
            }
        }
        instances_.push_back(std::move(instance));
        return true;
    }

    void Complete(Instance& instance) {
        if (instance.state == Instance::State::Connecting) {
            DWORD ignored = 0;
            if (!GetOverlappedResult(instance.pipe.Get(), &instance.overlapped, &ignored, FALSE) &&
                GetLastError() != ERROR_PIPE_CONNECTED) {
                return Close(instance, false);
            }
            if (instance.kind == Instance::Kind::Pipe) {
                instance.transfer = detector_.OpenPipe(ORVANE_LINK_DOWNLOAD_PIPE);
                if (!instance.transfer) return Close(instance, false);
            }
            return StartRead(instance);
        }
        DWORD n = 0;
        const bool done = GetOverlappedResult(instance.pipe.Get(), &instance.overlapped, &n, FALSE);
        // A message longer than the buffer arrives in pieces; each piece counts as it came.
        if (!done && GetLastError() != ERROR_MORE_DATA) return End(instance);
        switch (instance.kind) {
            case Instance::Kind::Device:
                return StartRead(instance);
            case Instance::Kind::Control:
                return Answer(instance, n);
            case Instance::Kind::Pipe:
                detector_.Write(*instance.transfer, instance.buffer.data(), n);
                if (instance.transfer->Stalled()) {
                    instance.state = Instance::State::Stalled;
                    return;
                }
                if (detector_.Settings().slowMs > 0) {
                    instance.state = Instance::State::Resting;
                    instance.resumeAt =
                        Clock::now() + std::chrono::milliseconds(detector_.Settings().slowMs);
                    return;
                }
                return StartRead(instance);
        }
    }

    void StartRead(Instance& instance) {
        ResetEvent(instance.event.Get());
        instance.state = Instance::State::Reading;
        if (!ReadFile(instance.pipe.Get(), instance.buffer.data(), kMaxMessage, nullptr,
                      &instance.overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) End(instance);
        }
    }

    // The client closed its end.
    void End(Instance& instance) {
        if (instance.transfer) {
            detector_.EndTransfer(*instance.transfer, false);
            instance.transfer.reset();
        }
        Close(instance, false);
    }

    // Runs a control command, answers it and waits for the client to close.
    void Answer(Instance& instance, DWORD n) {
        const std::string command(reinterpret_cast<const char*>(instance.buffer.data()), n);
        const ControlAnswer answer = detector_.Control(command);
        const std::string reply = (answer.ok ? "" : "error ") + answer.reply;
        OVERLAPPED write{};
        Handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        write.hEvent = done.Get();
        DWORD written = 0;
        if (WriteFile(instance.pipe.Get(), reply.data(), static_cast<DWORD>(reply.size()), nullptr,
                      &write) ||
            GetLastError() == ERROR_IO_PENDING) {
            GetOverlappedResult(instance.pipe.Get(), &write, &written, TRUE);
        }
        if (answer.quit) running_ = false;
        StartRead(instance);
    }

    // Closes an instance; a transfer on it ends as cut.
    void Close(Instance& instance, bool cut) {
        if (instance.transfer) {
            detector_.EndTransfer(*instance.transfer, cut);
            instance.transfer.reset();
        }
        if (instance.pipe.Valid()) {
            CancelIo(instance.pipe.Get());
            DisconnectNamedPipe(instance.pipe.Get());
        }
        instance.pipe.Reset();
        instance.state = Instance::State::Done;
    }

    // A device that is pulled out closes every handle it gave and takes its pipes away.
    void DropDevice() {
        for (auto& instance : instances_) {
            if (instance->kind != Instance::Kind::Control &&
                instance->state != Instance::State::Done) {
                Close(*instance, true);
            }
        }
    }

    Detector& detector_;
    std::vector<std::unique_ptr<Instance>> instances_;
    bool running_ = true;
};

}  // namespace

int Serve(Detector& detector) {
    return Server(detector).Run();
}

int SendControl(const Options& options) {
    if (!options.socketPath.empty()) {
        SetEnvironmentVariableA(ORVANE_LINK_ENV, options.socketPath.c_str());
    }
    char path[MAX_PATH];
    char reply[ORVANE_LINK_MAX_HELLO];
    DWORD length = 0;
    if (orvane_link_pipe_path(ORVANE_LINK_CONTROL_PIPE, path, sizeof path) != 0 ||
        !CallNamedPipeA(path, const_cast<char*>(options.control.data()),
                        static_cast<DWORD>(options.control.size()), reply, sizeof reply, &length,
                        ORVANE_LINK_REPLY_TIMEOUT_MS)) {
        std::fprintf(stderr, "orvane-device-emulator: no detector answers at %s\n", path);
        return kExitFailure;
    }
    return PrintControlAnswer(std::string(reply, length));
}

}  // namespace emulator
