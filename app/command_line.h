// The updater's command line, read the same way on both builds before anything is unpacked or
// any window or display is touched. Started without arguments (a double click) it opens the
// window; the options are for service benches and scripts. Arguments that nobody typed (the
// path of a file dropped on the program, a shortcut's arguments, Qt's own options such as
// -platform or -display) never keep the window from opening: only a line that holds --console,
// --help, -h or --version is read strictly.
//
//   --console               the update without a window (window/console/)
//   --wait SECONDS          with --console: how long to wait for the device (0 ... 86400)
//   --stall-timeout SECONDS with --console: how long a write may take to return before the
//                           transfer counts as failed (1 ... 86400)
//   --json                  with --console: one JSON object per event on stdout instead of the
//                           texts
//   --log FILE              with --console: this run's history lines appended to FILE as well
//   --help, -h              the usage
//   --version               the version
//
// Every option that takes a value takes it as the next argument or after '=' (--wait=5).
#pragma once

#include <optional>
#include <string>

namespace command_line {

// How long --console waits for the device when the command line does not say.
inline constexpr unsigned kDefaultWaitSeconds = 60;
// The longest value --wait and --stall-timeout take: a day.
inline constexpr unsigned kLongestSeconds = 24 * 60 * 60;

enum class Action {
    Window,   // no option: the window
    Console,  // --console: the update without a window
    Help,     // print the usage, exit 0
    Version,  // print the version, exit 0
    Refuse,   // the command line is wrong (error says why): print it with the usage, exit 64
};

struct Options {
    Action action = Action::Window;
    unsigned waitSeconds = kDefaultWaitSeconds;
    // --stall-timeout: the seconds after which a write that has not returned fails the
    // transfer; none when not given (the transfer's own bound holds).
    std::optional<unsigned> stallTimeoutSeconds;
    bool json = false;    // --json
    std::string logFile;  // --log FILE
    std::string error;  // Action::Refuse: what is wrong, naming the argument
    // Action::Window: the arguments after the program's name, none of which the window reads.
    int ignoredArguments = 0;
};

// Reads argv[1 ... argc - 1]. A line without --console, --help, -h and --version (also in the
// form --name=value) gives Window, whatever else it holds, with every argument counted in
// ignoredArguments: the owner who double-clicks, drops a file on the program or starts it from
// a shortcut gets the window. Otherwise --help anywhere gives Help, else --version gives
// Version (a user who asks for either gets it, whatever else the line holds). Otherwise the
// first of these
// problems gives Refuse: an unknown option ("unknown option '--wiat'"), an argument that is not
// an option ("unexpected argument 'x'"), a value that is missing or not a whole number in its
// range, a value given to an option that takes none (--console=1), an empty --log, or --wait,
// --stall-timeout, --json or --log without --console (the window has none of them). The last of a repeated
// option counts.
Options Parse(int argc, const char* const* argv);

// What --help prints (and a refusal after its reason): the options and the exit codes.
std::string UsageText();
// What --version prints: "OrvaneUpdate VERSION" and a line end.
std::string VersionText();

}  // namespace command_line
