/*
 * Turns command-line arguments into a run configuration or a control command, and models a USB
 * detector that can be plugged in or out and takes images on one download pipe. Detector decides
 * whether a pipe opens and when a pull or stall falls due, while Transfer counts, checksums and
 * saves the bytes of one image. Prepare comes before the first OpenPipe; the caller then passes
 * each write to Write and finishes with EndTransfer while the Transfer still exists, because
 * Detector keeps only a bare pointer to it. After construction the plugged state changes only
 * through SetPlugged. Detector takes no lock of its own, so calls to it have to come one at a
 * time.
 */
#include "tools/device-emulator/detector.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/usage_error.h"
#include "tools/device-emulator/device_link.h"

namespace emulator {
namespace {

// Reads an unsigned decimal number that is the whole of text.
template <typename Number>
bool ParseNumber(const std::string& text, Number& out) {
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no sign for an unsigned type, so " 5", "+5" and "-5"
    // fail. A number too large for Number fails too and leaves out as it was, but "12ab" stores 12
    // before the check of stop rejects it.
    auto [stop, failure] = std::from_chars(text.data(), end, out);
    return !text.empty() && failure == std::errc() && stop == end;
}

// Entry i is the remainder of the single byte i, worked out bit by bit from the low end. For i =
// 128 seven shifts bring the value down to 1, and the eighth step gives 0xEDB88320 itself.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[i] = value;
    }
    return table;
}

// Always eight digits, so 255 gives "000000ff"; the ninth byte of the buffer holds the terminator.
std::string Hex32(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// Three digits are a minimum, not a limit: 7 gives "transfer-007.bin" and 1000 gives
// "transfer-1000.bin". Even a ten-digit number fits into the buffer.
std::string TransferFileName(unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "transfer-%03u.bin", number);
    return name;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, Options& options,
                             std::string& error) {
    // Has to match the commands that Detector::Control understands and the list in the error text
    // below.
    static const std::vector<std::string> kCommands = {"plug", "replug", "unplug", "status",
                                                       "quit"};
    for (size_t i = 0; i < args.size(); ++i) {
        // "--option=value": the value is the rest of the argument.
        const size_t equals = args[i].rfind("--", 0) == 0 ? args[i].find('=') : std::string::npos;
        // Without an equals sign the length is npos, which makes arg the whole argument.
        const std::string arg = args[i].substr(0, equals);
        bool valueUsed = false;
        // Fetches the current option's value from behind the equals sign or from the next
        // argument. The second form advances i, so the loop does not read the value again as an
        // option. Each option that takes a value must call this, because valueUsed decides below
        // whether an equals sign was allowed.
        const auto value = [&](std::string& out) {
            valueUsed = true;
            if (equals != std::string::npos) {
                out = args[i].substr(equals + 1);
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        // Returns at once, so later arguments are not examined; an error in an earlier one has
        // already won.
        if (arg == "--help" || arg == "-h") return CommandLine::Help;
        if (arg == "--version") return CommandLine::Version;
        if (arg == "--socket") {
            if (!value(options.socketPath)) return CommandLine::Invalid;
        } else if (arg == "--out") {
            if (!value(options.outDir)) return CommandLine::Invalid;
        } else if (arg == "--report") {
            if (!value(options.reportPath)) return CommandLine::Invalid;
        } else if (arg == "--unplugged") {
            options.startUnplugged = true;
        } else if (arg == "--refuse-pipe") {
            options.refusePipe = true;
        } else if (arg == "--unplug-after" || arg == "--stall-after") {
            // Parsed into a local first, so the optional is set only by a valid number. A value of
            // 0 still sets it and differs from leaving the option out.
            uint64_t bytes = 0;
            if (!value(text)) return CommandLine::Invalid;
            if (!ParseNumber(text, bytes)) {
                error = arg + " needs a number of bytes, not '" + text + "'";
                return CommandLine::Invalid;
            }
            (arg == "--unplug-after" ? options.unplugAfter : options.stallAfter) = bytes;
        } else if (arg == "--slow") {
            if (!value(text)) return CommandLine::Invalid;
            if (!ParseNumber(text, options.slowMs)) {
                error = "--slow needs a number of milliseconds, not '" + text + "'";
                return CommandLine::Invalid;
            }
        } else if (arg == "--control") {
            if (!value(options.control)) return CommandLine::Invalid;
        } else if (!arg.empty() && arg[0] != '-' && options.control.empty()) {
            // Only the first bare word becomes the command; a second one finds control filled and
            // ends as an unexpected argument.
            options.control = arg;
        } else if (!arg.empty() && arg[0] == '-') {
            error = platform::UnknownOptionMessage(
                arg, {"--help", "--version", "--socket", "--out", "--report", "--unplugged",
                      "--refuse-pipe", "--unplug-after", "--stall-after", "--slow", "--control"});
            return CommandLine::Invalid;
        } else {
            error = "unexpected argument '" + arg + "'";
            return CommandLine::Invalid;
        }
        // Catches flags written with a value, such as "--unplugged=yes". The check has to follow
        // the branches, since only then is it known whether one of them asked for the value.
        if (equals != std::string::npos && !valueUsed) {
            error = "option " + arg + " takes no value";
            return CommandLine::Invalid;
        }
    }
    if (options.control.empty()) return CommandLine::Run;
    // Checked after the loop so that "unplug" and "--control unplug" pass through the same test.
    if (std::find(kCommands.begin(), kCommands.end(), options.control) == kCommands.end()) {
        error = "unknown command '" + options.control + "' (plug, replug, unplug, status, quit)";
        return CommandLine::Invalid;
    }
    return CommandLine::Control;
}

// The environment variable's name is joined in as a string literal, so ORVANE_LINK_ENV must stay a
// literal macro. A new option has to be added here, in the parser's branches and in its list for
// unknown options.
std::string HelpText() {
    return "Usage: orvane-device-emulator [--socket PATH] [--out DIR] [--report FILE]\n"
           "                              [--unplugged] [--unplug-after N] [--refuse-pipe]\n"
           "                              [--stall-after N] [--slow MS]\n"
           "       orvane-device-emulator [--socket PATH] plug|replug|unplug|status|quit\n"
           "       orvane-device-emulator [--socket PATH] --control COMMAND\n"
           "       orvane-device-emulator --help | --version\n"
           "\n"
           "Emulates the detector on USB until it is stopped (SIGTERM, SIGINT, or the quit\n"
           "command). The USB access library KavoUSB.dll built beside this program reaches it.\n"
           "Every image that arrives on the download pipe \"PIPE00\" is written to\n"
           "DIR/transfer-NNN.bin (the header command, then the data) and reported on one line.\n"
           "\n"
           "  --socket PATH      where the detector listens (default: $" ORVANE_LINK_ENV
           ",\n"
           "                     else $XDG_RUNTIME_DIR/orvane-device.sock, else\n"
           "                     /tmp/orvane-device-<uid>.sock)\n"
           "  --out DIR          folder for the received images (default: the current folder)\n"
           "  --report FILE      also append each transfer's report line to FILE\n"
           "  --unplugged        start unplugged\n"
           "  --unplug-after N   pull the device out once a transfer has brought N data bytes\n"
           "                     (once; after a replug the device stays in)\n"
           "  --refuse-pipe      refuse to open the download pipe (open_file gives -1)\n"
           "  --stall-after N    stop reading a transfer once it has brought N data bytes, as a\n"
           "                     device that stops taking data (once; the device stays in)\n"
           "  --slow MS          take MS milliseconds over every write\n"
           "\n"
           "Plugging from outside: the commands above, or SIGUSR1 (unplug), SIGUSR2 (plug).\n"
           "Options take their value as --option VALUE or --option=VALUE.\n";
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) {
    static const std::array<uint32_t, 256> kTable = MakeCrcTable();
    // Undoes the final inversion of the previous call, so a checksum over several pieces equals
    // one over the joined data. A start of 0 becomes all ones, and n = 0 returns crc unchanged.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::string SummariseSizes(const std::vector<size_t>& sizes) {
    if (sizes.empty()) return "-";
    std::string text;
    // Each round handles one run of equal neighbours and jumps past it: 20, 2048, 2048, 512 gives
    // "20,2048x2,512". Equal sizes that are not adjacent stay separate, which keeps the order of
    // the writes.
    for (size_t i = 0; i < sizes.size();) {
        size_t run = 1;
        while (i + run < sizes.size() && sizes[i + run] == sizes[i]) ++run;
        if (!text.empty()) text += ',';
        text += std::to_string(sizes[i]);
        if (run > 1) text += 'x' + std::to_string(run);
        i += run;
    }
    return text;
}

// The duration in the report counts from here, before the output file is created.
Transfer::Transfer(unsigned number, std::string path)
    : number_(number), path_(std::move(path)), opened_(platform::SteadyClock::now()) {}

// Closes the file only for a transfer that was never finished; Finish sets file_ to null.
Transfer::~Transfer() {
    if (file_ != nullptr) std::fclose(file_);
}

bool Transfer::Open() {
    // Mode "wb" empties an existing file. Numbering starts at 1 in each run, so a new run into the
    // same folder replaces the earlier images.
    file_ = std::fopen(path_.c_str(), "wb");
    return file_ != nullptr;
}

bool Transfer::Record(const uint8_t* data, size_t n) {
    // Fills the header copy even when the header arrives in pieces: after a write of 12 bytes, one
    // of 30 supplies its first 8 to positions 12 to 19. bytes_ is the offset of data[0] here, so
    // it may grow only after this loop.
    for (size_t i = 0; i < n && bytes_ + i < kHeaderCommandBytes; ++i) {
        header_[bytes_ + i] = data[i];
    }
    bytes_ += n;
    crc_ = Crc32(crc_, data, n);
    sizes_.push_back(n);
    if (file_ == nullptr) return false;
    // Flushed at once, so that whoever watches the folder sees what has arrived.
    return std::fwrite(data, 1, n, file_) == n && std::fflush(file_) == 0;
}

uint64_t Transfer::DataBytes() const {
    // The comparison keeps the unsigned subtraction from wrapping while the header is incomplete:
    // 12 bytes give 0.
    return bytes_ > kHeaderCommandBytes ? bytes_ - kHeaderCommandBytes : 0;
}

std::string Transfer::Finish(bool cut) {
    // Closed before the report line exists, so whoever reads that line finds the file complete.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    const auto elapsed = platform::SteadyClock::now() - opened_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();

    std::string declared = "none";
    bool lengthOk = false;
    // A shorter transfer has no full header to read a length from; it reports declared=none and a
    // mismatch.
    if (bytes_ >= kHeaderCommandBytes) {
        // Low byte first: 0x02 then 0x01 is 258 blocks, so 66048 bytes are declared. The data must
        // match exactly, so a length that is no multiple of 256 is a mismatch.
        const uint64_t blocks = uint64_t{header_[kDeclaredBlocksOffset]} |
                                uint64_t{header_[kDeclaredBlocksOffset + 1]} << 8;
        declared = std::to_string(blocks * kDeclaredBlockBytes);
        lengthOk = blocks * kDeclaredBlockBytes == DataBytes();
    }
    return "transfer " + std::to_string(number_) + " end=" + (cut ? "cut" : "closed") +
           " bytes=" + std::to_string(bytes_) +
           " header=" + std::to_string(std::min<uint64_t>(bytes_, kHeaderCommandBytes)) +
           " data=" + std::to_string(DataBytes()) + " declared=" + declared +
           " length=" + (lengthOk ? "ok" : "MISMATCH") +
           " writes=" + std::to_string(sizes_.size()) + " sizes=" + SummariseSizes(sizes_) +
           " crc32=" + Hex32(crc_) + " duration_ms=" + std::to_string(ms) + " file=" + path_;
}

// plugged_ reads options_, not the parameter that has been moved from. This relies on options_
// being declared before plugged_ in the class, as members are initialised in that order.
Detector::Detector(Options options)
    : options_(std::move(options)), plugged_(!options_.startUnplugged) {}

Detector::~Detector() {
    if (report_ != nullptr) std::fclose(report_);
}

bool Detector::Prepare(std::string& error) {
    std::error_code failure;
    std::filesystem::create_directories(options_.outDir, failure);
    // An existing folder is no error for create_directories. The second test makes sure that the
    // path really is a folder.
    if (failure || !std::filesystem::is_directory(options_.outDir)) {
        error = "cannot create the output folder " + options_.outDir;
        return false;
    }
    if (!options_.reportPath.empty()) {
        // Appends, so the report lines of earlier runs stay.
        report_ = std::fopen(options_.reportPath.c_str(), "a");
        if (report_ == nullptr) {
            error = "cannot open the report file " + options_.reportPath;
            return false;
        }
    }
    return true;
}

void Detector::Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Stdout is usually block-buffered when it goes to a pipe or file, and a program waiting for a
    // line such as "ready" would not see it in time without this.
    std::fflush(stdout);
}

void Detector::Ready(const std::string& address) {
    Say("ready socket=" + address + " state=" + (plugged_ ? "plugged" : "unplugged"));
}

void Detector::Stopped() {
    Say("stopped transfers=" + std::to_string(transfers_));
}

bool Detector::SetPlugged(bool plugged, std::string_view cause) {
    // Asking for the present state runs no hook and prints nothing.
    if (plugged_ == plugged) return false;
    // Changed before the hook runs, so the hook already sees Plugged() as false and OpenPipe
    // refuses.
    plugged_ = plugged;
    if (!plugged && unplugHook_) unplugHook_();
    Say(std::string(plugged ? "plugged" : "unplugged") + " by=" + std::string(cause));
    return true;
}

std::unique_ptr<Transfer> Detector::OpenPipe(std::string_view name) {
    const char* reason = nullptr;
    if (!plugged_) {
        reason = "unplugged";
    } else if (name != ORVANE_LINK_DOWNLOAD_PIPE) {
        reason = "no-such-pipe";
    } else if (options_.refusePipe) {
        reason = "refuse-pipe";
    }
    if (reason == nullptr) {
        // The number is taken only once the file is open; after a failure the next attempt uses
        // the same one.
        const unsigned number = transfers_ + 1;
        const std::string path =
            (std::filesystem::path(options_.outDir) / TransferFileName(number)).string();
        auto transfer = std::make_unique<Transfer>(number, path);
        if (transfer->Open()) {
            transfers_ = number;
            // The caller owns the transfer and must pass it to EndTransfer before destroying it,
            // or a status command would read through a dangling pointer.
            open_.push_back(transfer.get());
            Say("opened pipe=" + std::string(name) + " transfer=" + std::to_string(number));
            return transfer;
        }
        reason = "output-file";
    }
    Say("refused pipe=" + std::string(name) + " reason=" + reason);
    return nullptr;
}

void Detector::Write(Transfer& transfer, const uint8_t* data, size_t n) {
    // A failed file write is only reported; the transfer goes on and its counts stay right.
    if (!transfer.Record(data, n)) Say("error transfer file cannot be written");
    // Tested after the whole write is recorded, so the count can pass the limit: with N = 3000 and
    // writes of 20, 2048 and 2048 bytes, the pull comes at 4096. The test on Bytes() matters for N
    // = 0, which would otherwise fire before the header is complete.
    if (options_.unplugAfter && !unplugSpent_ && transfer.Bytes() >= kHeaderCommandBytes &&
        transfer.DataBytes() >= *options_.unplugAfter) {
        unplugSpent_ = true;
        SetPlugged(false, "unplug-after data=" + std::to_string(transfer.DataBytes()));
    }
    // Independent of the pull above: one write can trigger both.
    if (options_.stallAfter && !stallSpent_ && transfer.Bytes() >= kHeaderCommandBytes &&
        transfer.DataBytes() >= *options_.stallAfter) {
        stallSpent_ = true;
        transfer.Stall();
        Say("stalled transfer=" + std::to_string(transfer.Number()) +
            " data=" + std::to_string(transfer.DataBytes()));
    }
}

void Detector::EndTransfer(Transfer& transfer, bool cut) {
    // Leaves the list first, so a status answer no longer counts it as receiving. The object
    // itself stays with the caller.
    open_.erase(std::remove(open_.begin(), open_.end(), &transfer), open_.end());
    const std::string line = transfer.Finish(cut);
    Say(line);
    if (report_ != nullptr) {
        std::fputs((line + "\n").c_str(), report_);
        std::fflush(report_);
    }
}

ControlAnswer Detector::Control(std::string_view command) {
    ControlAnswer answer;
    answer.ok = true;
    // A replug does not pull the device out first; on a plugged device both commands change
    // nothing and still answer ok.
    if (command == "plug" || command == "replug") {
        SetPlugged(true, "control");
    } else if (command == "unplug") {
        SetPlugged(false, "control");
    } else if (command == "quit") {
        // Only sets the flag; stopping is left to the caller.
        answer.quit = true;
        answer.reply = "stopping";
        return answer;
    } else if (command != "status") {
        answer.ok = false;
        answer.reply = "unknown command";
        return answer;
    }
    // Built after the command has run, so it shows the new state.
    answer.reply = std::string(plugged_ ? "plugged" : "unplugged") +
                   " transfers=" + std::to_string(transfers_);
    for (const Transfer* transfer : open_) {
        answer.reply += " receiving=" + std::to_string(transfer->Bytes());
    }
    return answer;
}

}  // namespace emulator
