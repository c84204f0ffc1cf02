// The updater's command line: what each line asks for, and what a wrong one is told.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using command_line::Action;

struct Case {
    std::vector<const char*> args;
    Action action;
    unsigned waitSeconds = command_line::kDefaultWaitSeconds;
    std::optional<unsigned> stallTimeout = std::nullopt;
    // Action::Refuse: the whole reason.
    std::string error = {};
};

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
    {{"-x"}, Action::Refuse, 60, {}, "unknown option '-x'"},
    {{"--frobnicate=1", "--console"}, Action::Refuse, 60, {}, "unknown option '--frobnicate'"},
    {{"--console", "x"}, Action::Refuse, 60, {}, "unexpected argument 'x'"},
    {{"C:\\Users\\me\\firmware.bin"},
     Action::Refuse,
     60,
     {},
     "unexpected argument 'C:\\Users\\me\\firmware.bin'"},
    {{"-"}, Action::Refuse, 60, {}, "unexpected argument '-'"},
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
    {{"--wait", "5"}, Action::Refuse, 5, {}, "--wait is an option of --console"},
    {{"--stall-timeout=5"}, Action::Refuse, 60, 5u, "--stall-timeout is an option of --console"},
    // The first problem is the one named.
    {{"--console", "--wait", "x", "y"},
     Action::Refuse,
     60,
     {},
     "--wait needs a whole number of seconds from 0 to 86400, not 'x'"},
};

std::string Describe(const Case& c) {
    std::string line = "OrvaneUpdate";
    for (const char* arg : c.args) line += std::string(" ") + arg;
    return line;
}

TEST(CommandLine, EachLineAsksForWhatItSaysAndAWrongOneIsToldWhy) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Describe(c));
        std::vector<const char*> argv{"OrvaneUpdate"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const command_line::Options options =
            command_line::Parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(static_cast<int>(options.action), static_cast<int>(c.action));
        EXPECT_EQ(options.error, c.error);
        if (c.action != Action::Refuse) {
            EXPECT_EQ(options.waitSeconds, c.waitSeconds);
            EXPECT_EQ(options.stallTimeoutSeconds, c.stallTimeout);
        }
    }
}

// The console's outputs for scripts and benches.
TEST(CommandLine, JsonAndLogAreReadWithTheConsole) {
    struct Row {
        std::vector<const char*> args;
        bool json;
        std::string logFile;
        std::string error;
    };
    const Row rows[] = {
        {{"--console", "--json"}, true, "", ""},
        {{"--console", "--log", "bench 3.log"}, false, "bench 3.log", ""},
        {{"--log=run.log", "--json", "--console"}, true, "run.log", ""},
        {{"--console", "--log"}, false, "", "--log needs a file name"},
        {{"--console", "--log="}, false, "", "--log needs a file name"},
        {{"--console", "--json=1"}, true, "", "--json takes no value, not '1'"},
        {{"--json"}, true, "", "--json is an option of --console"},
        {{"--log", "run.log"}, false, "run.log", "--log is an option of --console"},
    };
    for (const Row& row : rows) {
        std::vector<const char*> argv{"OrvaneUpdate"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string line;
        for (const char* arg : row.args) line += std::string(" ") + arg;
        SCOPED_TRACE(line);
        const command_line::Options options =
            command_line::Parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.error, row.error);
        EXPECT_EQ(static_cast<int>(options.action),
                  static_cast<int>(row.error.empty() ? Action::Console : Action::Refuse));
        if (row.error.empty()) {
            EXPECT_EQ(options.json, row.json);
            EXPECT_EQ(options.logFile, row.logFile);
        }
    }
}

TEST(CommandLine, UsageNamesEveryOptionAndTheVersionTheProject) {
    const std::string usage = command_line::UsageText();
    for (const char* option :
         {"--console", "--wait", "--stall-timeout", "--json", "--log", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(command_line::VersionText(), "OrvaneUpdate " ORVANE_PROJECT_VERSION "\n");
}

}  // namespace
