// The emulated detector's behaviour, apart from how connections reach it: whether it is
// plugged in, which pipes it opens, what it records of each transfer through its download pipe
// and what it reports. The transports (POSIX sockets, Windows named pipes) call it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads.h"

namespace emulator {

// The header command: the first bytes of every transfer, written in one piece.
inline constexpr size_t kHeaderCommandBytes = 20;
// Bytes 8 and 9 of the header command, little-endian: the data length in 256-byte blocks.
inline constexpr size_t kDeclaredBlocksOffset = 8;
inline constexpr uint64_t kDeclaredBlockBytes = 256;

struct Options {
    std::string socketPath;  // empty: the default address
    std::string outDir = ".";
    std::string reportPath;  // empty: no report file
    bool startUnplugged = false;
    std::optional<uint64_t> unplugAfter;  // data bytes of a transfer before the device is pulled
    std::optional<uint64_t> stallAfter;   // data bytes of a transfer before it stops reading
    bool refusePipe = false;
    unsigned slowMs = 0;  // pause after every write
    std::string control;  // non-empty: send this command to a running detector
};

enum class CommandLine { Run, Control, Help, Version, Invalid };

// Reads the arguments after the program name; "--option=value" works as "--option value".
// Returns Run or Control with options filled, Help for --help, Version for --version, Invalid
// with the reason in error.
CommandLine ParseCommandLine(const std::vector<std::string>& args, Options& options,
                             std::string& error);
std::string HelpText();

// CRC-32 as zlib and PNG compute it (polynomial 0xEDB88320, reflected, start and final
// inversion); pass the previous result to continue, 0 to start.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n);

// Write sizes as runs: "20,2048x28,512"; "-" when there were none.
std::string SummariseSizes(const std::vector<size_t>& sizes);

// One transfer through the download pipe, from its opening to its end.
class Transfer {
public:
    Transfer(unsigned number, std::string path);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Creates the output file. Returns false when it cannot be created.
    bool Open();
    // Records one write of the updater and appends it to the output file. Returns false when
    // the file cannot take it (the write is still counted).
    bool Record(const uint8_t* data, size_t n);
    unsigned Number() const { return number_; }
    uint64_t Bytes() const { return bytes_; }
    // The detector has stopped reading this pipe (--stall-after): it reads nothing more, and
    // the transfer ends only when the updater closes the pipe or the detector stops.
    bool Stalled() const { return stalled_; }
    void Stall() { stalled_ = true; }
    // Bytes after the header command.
    uint64_t DataBytes() const;
    // Closes the output file and gives the report line; cut says the detector went away
    // before the updater closed the pipe.
    std::string Finish(bool cut);

private:
    unsigned number_;
    std::string path_;
    std::FILE* file_ = nullptr;
    platform::SteadyClock::time_point opened_;
    uint8_t header_[kHeaderCommandBytes] = {};
    uint64_t bytes_ = 0;
    uint32_t crc_ = 0;
    std::vector<size_t> sizes_;
    bool stalled_ = false;
};

struct ControlAnswer {
    bool ok = false;
    bool quit = false;
    std::string reply;
};

class Detector {
public:
    explicit Detector(Options options);
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // Creates the output folder and opens the report file. Returns false with the reason.
    bool Prepare(std::string& error);
    const Options& Settings() const { return options_; }

    bool Plugged() const { return plugged_; }
    // Plugs in or pulls out; prints the change with its cause. Returns whether it changed.
    // After a pull the transport closes every connection to the device.
    bool SetPlugged(bool plugged, std::string_view cause);
    // Run on a pull before it is announced, so that whoever reads the "unplugged" line (or the
    // control command's answer) finds every handle of the device already closed.
    void SetUnplugHook(std::function<void()> hook) { unplugHook_ = std::move(hook); }

    // Whether open_dev gets a handle.
    bool TakeDevice() const { return plugged_; }
    // Opens the named pipe for a transfer; null (with a "refused" line) when unplugged,
    // refusing, or when there is no such pipe.
    std::unique_ptr<Transfer> OpenPipe(std::string_view name);
    // Records one write to an open pipe. Pulls the device out when --unplug-after is reached
    // (once per run); the caller sees that in Plugged(). Stalls the transfer when --stall-after
    // is reached (once per run); the caller sees that in the transfer's Stalled().
    void Write(Transfer& transfer, const uint8_t* data, size_t n);
    // Ends a transfer and prints its report line.
    void EndTransfer(Transfer& transfer, bool cut);
    // Runs a control command: plug (or replug), unplug, status, quit. Every answer but quit's
    // gives the state, the number of transfers so far and, while a transfer is open, the bytes
    // it has received ("plugged transfers=2 receiving=4116").
    ControlAnswer Control(std::string_view command);

    // Prints one line on stdout (and flushes it).
    void Say(const std::string& line);
    void Ready(const std::string& address);
    void Stopped();

private:
    Options options_;
    std::function<void()> unplugHook_;
    bool plugged_;
    bool unplugSpent_ = false;
    bool stallSpent_ = false;
    unsigned transfers_ = 0;
    std::vector<const Transfer*> open_;  // transfers begun and not yet ended
    std::FILE* report_ = nullptr;
};

}  // namespace emulator
