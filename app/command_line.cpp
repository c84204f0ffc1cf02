/*
 * Turns argv into an Options value and supplies the usage and version texts. Parse first scans the
 * line for an option that calls for strict reading, and without one it only counts the arguments.
 * Otherwise a single pass splits each argument at '=', fills in Options and notes the first
 * problem, and the action is chosen after that pass, so the order of options does not decide it.
 * Nothing is printed and the process is not ended here; a refusal travels back to the caller as
 * text in Options.
 */
#include "app/command_line.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#ifndef ORVANE_VERSION
#error "ORVANE_VERSION is set by the build from the project's version"
#endif

namespace command_line {
namespace {

// An option of the form --name or --name=value.
struct Argument {
    std::string_view name;
    // Present but empty for "--wait=", absent for "--wait"; only the absent case lets an option
    // take the next argument.
    std::optional<std::string_view> value;  // after '='
};

// Cuts at the first '=' only, so "--log=a=b" gives the name "--log" and the value "a=b". Anything
// without two leading dashes stays whole: "-h=1" is not read as "-h". The views point into argv,
// so nothing is copied.
Argument Split(std::string_view arg) {
    if (arg.substr(0, 2) != "--") return {arg, std::nullopt};
    const size_t equals = arg.find('=');
    if (equals == std::string_view::npos) return {arg, std::nullopt};
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// A whole number of seconds from low to kLongestSeconds, digits only; none otherwise.
std::optional<unsigned> Seconds(std::string_view text, unsigned low) {
    unsigned seconds = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, seconds);
    // from_chars stops at the first character that is no digit, so "12x" parses as 12 and only the
    // ptr check rejects it. A sign or a leading space fails at once, and a number too large for
    // unsigned comes back as an error in ec.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || seconds < low ||
        seconds > kLongestSeconds) {
        return std::nullopt;
    }
    return seconds;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Whether the line asks for one of the programs that are read strictly: the console, the usage
// or the version.
bool AsksForStrictReading(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = Split(argv[i]).name;
        if (name == "--console" || name == "--help" || name == "-h" || name == "--version") {
            return true;
        }
    }
    return false;
}

}  // namespace

Options Parse(int argc, const char* const* argv) {
    Options options;
    if (!AsksForStrictReading(argc, argv)) {
        // argc may be 0, which must not give a count of -1.
        options.ignoredArguments = argc > 1 ? argc - 1 : 0;
        return options;
    }
    bool console = false, help = false, version = false;
    std::string error;
    std::string_view consoleOnly;  // the first option given that only --console takes
    // Keeps the first reason and drops later ones, so callers may go on parsing after a refusal.
    auto refuse = [&error](std::string why) {
        if (error.empty()) error = std::move(why);
    };
    // The seconds of --wait or --stall-timeout, from "=value" or the next argument.
    auto seconds = [&](const Argument& arg, int& i, unsigned low) -> std::optional<unsigned> {
        std::optional<std::string_view> text = arg.value;
        // Moving the caller's i consumes the value, so the loop does not meet it again as an
        // argument. Whatever follows is taken, even an option: "--wait --json" is refused with
        // "not '--json'".
        if (!text && i + 1 < argc) text = argv[++i];
        const std::optional<unsigned> value = text ? Seconds(*text, low) : std::nullopt;
        if (!value) {
            refuse(std::string(arg.name) + " needs a whole number of seconds from " +
                   std::to_string(low) + " to " + std::to_string(kLongestSeconds) +
                   (text ? ", not " + Quoted(*text) : std::string(", and none was given")));
        }
        if (consoleOnly.empty()) consoleOnly = arg.name;
        return value;
    };

    for (int i = 1; i < argc; ++i) {
        const Argument arg = Split(argv[i]);
        const bool flag = arg.name == "--console" || arg.name == "--help" || arg.name == "-h" ||
                          arg.name == "--version" || arg.name == "--json";
        if (flag && arg.value) {
            refuse(std::string(arg.name) + " takes no value, not " + Quoted(*arg.value));
            // The flag stays unset, so "--help=1" alone ends in a refusal, not in the usage.
            continue;
        }
        if (arg.name == "--console") {
            console = true;
        } else if (arg.name == "--help" || arg.name == "-h") {
            help = true;
        } else if (arg.name == "--version") {
            version = true;
        } else if (arg.name == "--wait") {
            // The test is whether a value exists, not whether it is nonzero, so --wait 0 is
            // stored.
            if (const auto value = seconds(arg, i, 0)) options.waitSeconds = *value;
        } else if (arg.name == "--stall-timeout") {
            if (const auto value = seconds(arg, i, 1)) options.stallTimeoutSeconds = *value;
        } else if (arg.name == "--json") {
            options.json = true;
            if (consoleOnly.empty()) consoleOnly = arg.name;
        } else if (arg.name == "--log") {
            std::optional<std::string_view> file = arg.value;
            if (!file && i + 1 < argc) file = argv[++i];
            if (!file || file->empty()) {
                refuse("--log needs a file name");
            } else {
                options.logFile = std::string(*file);
            }
            if (consoleOnly.empty()) consoleOnly = arg.name;
        } else if (arg.name.size() > 1 && arg.name[0] == '-') {
            refuse("unknown option " + Quoted(arg.name));
        } else {
            refuse("unexpected argument " + Quoted(argv[i]));
        }
    }
    // Checked only after the loop because --console may follow the options that depend on it, as
    // in "--json --console".
    if (!console && !consoleOnly.empty()) {
        refuse(std::string(consoleOnly) + " is an option of --console");
    }

    // Help and version come before the error test, so "--help --wiat" still gives Help, with
    // options.error left empty.
    if (help) {
        options.action = Action::Help;
    } else if (version) {
        options.action = Action::Version;
    } else if (!error.empty()) {
        options.action = Action::Refuse;
        options.error = error;
    } else {
        options.action = console ? Action::Console : Action::Window;
    }
    return options;
}

std::string UsageText() {
    // Only the default wait is taken from its constant. The option names and exit codes are plain
    // text here and must be changed by hand along with the code they describe.
    return "Usage: OrvaneUpdate [--console [--wait SECONDS] [--stall-timeout SECONDS] [--json]"
           " [--log FILE]]\n"
           "       OrvaneUpdate --help | --version\n"
           "Without --console, --help or --version the update opens its window, whatever else\n"
           "the line holds. With --console it runs without one:\n"
           "it waits for the device (at most --wait SECONDS, default " +
           std::to_string(kDefaultWaitSeconds) +
           "), sends every image\n"
           "of the package's update mode and prints the progress. --stall-timeout SECONDS:\n"
           "a write to the device that has not returned after so long fails the transfer.\n"
           "--json: one JSON object per event on stdout instead of the texts. --log FILE:\n"
           "this run's history lines appended to FILE as well (the history itself is in\n"
           "the user's state folder).\n"
           "An option's value may also follow '=' (--wait=30).\n"
           "Exit codes: 0 every image completed; 1 a transfer failed or an image was refused;\n"
           "2 the update cannot begin: the package could not be unpacked, its USB access\n"
           "library cannot be loaded, (Linux) there is no display for the window, or\n"
           "(Windows) another update is running;\n"
           "3 no device came; 64 a wrong command line; 130 stopped by Ctrl+C or a\n"
           "termination signal.\n";
}

std::string VersionText() {
    return std::string("OrvaneUpdate ") + ORVANE_VERSION + "\n";
}

}  // namespace command_line
