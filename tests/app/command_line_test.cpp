// The updater's command line: what each line asks for, and what a wrong one is told.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using command_line::Action;

// One row of the main table. A row goes through Parsed, and the result is compared field by field.
// The fields are filled by position, so their order here is the order in which each row of kCases
// must write them, and trailing fields left out take the defaults below.
struct Case {
    std::vector<const char*> args;
    Action action;
    // A row without --wait expects the default. Rows that must reach a later field write 60 here,
    // and the --stall-timeout 7 row compares it, so a changed default must be changed there too.
    unsigned waitSeconds = command_line::kDefaultWaitSeconds;
    // Empty means that the line gave no stall timeout, which is a different result from any number
    // of seconds.
    std::optional<unsigned> stallTimeout = std::nullopt;
    // Action::Refuse: the whole reason.
    std::string error = {};
};

// The rows pin the edges of each range: 86400 is taken and 86401 refused, and 0 is taken by --wait
// but refused by --stall-timeout. The twenty-digit number is more than 64 bits can hold, so it
// must be refused rather than wrap into the range. When an option is repeated the last one counts:
// --wait 3 --wait=4 gives 4.
const Case kCases[] = {
    {{}, Action::Window},
    {{"--console"}, Action::Console},
    {{"--console", "--wait", "2"}, Action::Console, 2},
    {{"--wait", "0", "--console"}, Action::Console, 0},
    {{"--console", "--wait=5"}, Action::Console, 5},
    {{"--console", "--wait", "86400"}, Action::Console, 86400},
    {{"--console", "--wait", "3", "--wait=4"}, Action::Console, 4},
    {{"--console", "--stall-timeout", "7"}, Action::Console, 60, 7u},
    {{"--console", "--stall-timeout=1", "--wait=9"}, Action::Console, 9, 1u},
    // --help and --version are answered whatever else the line holds.
    {{"--help"}, Action::Help},
    {{"-h"}, Action::Help},
    {{"--console", "--wiat", "5", "--help"}, Action::Help},
    {{"--version"}, Action::Version},
    {{"--version", "--help"}, Action::Help},
    {{"--console", "--version"}, Action::Version},
    // Refused, naming what is wrong.
    {{"--console", "--wiat", "5"}, Action::Refuse, 60, {}, "unknown option '--wiat'"},
    {{"--console", "-x"}, Action::Refuse, 60, {}, "unknown option '-x'"},
    {{"-platform", "offscreen", "--console"}, Action::Refuse, 60, {},
     "unknown option '-platform'"},
    {{"--frobnicate=1", "--console"}, Action::Refuse, 60, {}, "unknown option '--frobnicate'"},
    {{"--console", "x"}, Action::Refuse, 60, {}, "unexpected argument 'x'"},
    {{"C:\\Users\\me\\firmware.bin", "--console"},
     Action::Refuse,
     60,
     {},
     "unexpected argument 'C:\\Users\\me\\firmware.bin'"},
    {{"--console", "-"}, Action::Refuse, 60, {}, "unexpected argument '-'"},
    {{"--console", "--wait", "x"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not 'x'"},
    {{"--console", "--wait"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, and none was given"},
    {{"--console", "--wait="},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not ''"},
    {{"--console", "--wait", "2s"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not '2s'"},
    {{"--console", "--wait", "-1"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not '-1'"},
    {{"--console", "--wait", "+5"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not '+5'"},
    {{"--console", "--wait", "86401"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not '86401'"},
    {{"--console", "--wait", "99999999999999999999"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not '99999999999999999999'"},
    {{"--console", "--stall-timeout", "0"},
     Action::Refuse,
     60,
     {},
     "--stall-timeout needs a whole number of seconds from 1 to 86400, not '0'"},
    {{"--console", "--stall-timeout", "1.5"},
     Action::Refuse,
     60,
     {},
     "--stall-timeout needs a whole number of seconds from 1 to 86400, not '1.5'"},
    {{"--console=yes"}, Action::Refuse, 60, {}, "--console takes no value, not 'yes'"},
    {{"--help=me"}, Action::Refuse, 60, {}, "--help takes no value, not 'me'"},
    // The first problem is the one named.
    {{"--console", "--wait", "x", "y"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not 'x'"},
};

// The command line as typed.
std::string LineOf(const std::vector<const char*>& args) {
    std::string line = "OrvaneUpdate";
    // Arguments are joined without quotes, so "bench 3.log" looks like two words here. The text
    // only labels failures and is never parsed.
    for (const char* arg : args) line += std::string(" ") + arg;
    return line;
}

// Builds the argument array as main would get it, with the program's name first, so an empty row
// gives a count of 1. Unlike main's array it has no null pointer at the end, so Parse has to stop
// by the count.
command_line::Options Parsed(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"OrvaneUpdate"};
    argv.insert(argv.end(), args.begin(), args.end());
    return command_line::Parse(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, EachLineAsksForWhatItSaysAndAWrongOneIsToldWhy) {
    for (const Case& c : kCases) {
        // Adds the row's command line to each failure reported inside this pass of the loop, since
        // all rows share the same checks.
        SCOPED_TRACE(LineOf(c.args));
        const command_line::Options options = Parsed(c.args);
        // Compared as integers so that a failure prints plain numbers.
        EXPECT_EQ(static_cast<int>(options.action), static_cast<int>(c.action));
        // Checked for every row: a line that is accepted must also leave the error empty.
        EXPECT_EQ(options.error, c.error);
        EXPECT_EQ(options.ignoredArguments, 0) << "a line read strictly ignores nothing";
        // The seconds of a refused line are not compared. In those rows the 60 and the {} only
        // fill the places before the error text.
        if (c.action != Action::Refuse) {
            EXPECT_EQ(options.waitSeconds, c.waitSeconds);
            EXPECT_EQ(options.stallTimeoutSeconds, c.stallTimeout);
        }
    }
}

// What nobody typed: the path of a file dropped on the program, a shortcut's arguments, Qt's
// own options. Without --console, --help, -h or --version the window opens, and the arguments
// are only counted.
TEST(CommandLine, ArgumentsOfALineThatAsksForNoOptionOpenTheWindowAndAreCounted) {
    struct Row {
        std::vector<const char*> args;
        int ignored;
    };
    // Every argument counts by itself, whether or not it is a known option: --wait 5 counts as 2,
    // --stall-timeout=5 as 1. Near misses such as --consoles, -help and /console must not be taken
    // for the real options, so names have to match whole.
    const Row rows[] = {
        {{}, 0},
        {{"C:\\Users\\me\\Desktop\\firmware.bin"}, 1},
        {{"/etc/hostname"}, 1},
        {{"-platform", "offscreen"}, 2},
        {{"-display", ":1", "-style", "fusion"}, 4},
        {{"-x"}, 1},
        {{"-"}, 1},
        {{"--frobnicate=1"}, 1},
        {{"--wait", "5"}, 2},
        {{"--stall-timeout=5"}, 1},
        {{"--json"}, 1},
        {{"--log", "run.log"}, 2},
        {{"--consoles"}, 1},
        {{"-help"}, 1},
        {{"/console"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(LineOf(row.args));
        const command_line::Options options = Parsed(row.args);
        EXPECT_EQ(static_cast<int>(options.action), static_cast<int>(Action::Window));
        EXPECT_EQ(options.error, "");
        EXPECT_EQ(options.ignoredArguments, row.ignored);
    }
}

// The console's outputs for scripts and benches.
TEST(CommandLine, JsonAndLogAreReadWithTheConsole) {
    // The error also decides the expected action: empty means Console, anything else Refuse.
    struct Row {
        std::vector<const char*> args;
        bool json;
        std::string logFile;
        std::string error;
    };
    // A file name with a space is one argument and must arrive whole. A missing name and an empty
    // one get the same message here, while --wait tells the two apart.
    const Row rows[] = {
        {{"--console", "--json"}, true, "", ""},
        {{"--console", "--log", "bench 3.log"}, false, "bench 3.log", ""},
        {{"--log=run.log", "--json", "--console"}, true, "run.log", ""},
        {{"--console", "--log"}, false, "", "--log needs a file name"},
        {{"--console", "--log="}, false, "", "--log needs a file name"},
        {{"--console", "--json=1"}, true, "", "--json takes no value, not '1'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(LineOf(row.args));
        const command_line::Options options = Parsed(row.args);
        EXPECT_EQ(options.error, row.error);
        EXPECT_EQ(static_cast<int>(options.action),
                  static_cast<int>(row.error.empty() ? Action::Console : Action::Refuse));
        // After a refusal json and logFile are not compared, so the true in the --json=1 row has
        // no effect.
        if (row.error.empty()) {
            EXPECT_EQ(options.json, row.json);
            EXPECT_EQ(options.logFile, row.logFile);
        }
    }
}

TEST(CommandLine, UsageNamesEveryOptionAndTheVersionTheProject) {
    const std::string usage = command_line::UsageText();
    // This list is kept by hand: an option added to the parser is checked here only once its name
    // is added too.
    for (const char* option :
         {"--console", "--wait", "--stall-timeout", "--json", "--log", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // The version macro has to be a string literal, because the compiler joins it with its
    // neighbours: "1.2" would give "OrvaneUpdate 1.2" and a line end.
    EXPECT_EQ(command_line::VersionText(), "OrvaneUpdate " ORVANE_PROJECT_VERSION "\n");
}

}  // namespace
