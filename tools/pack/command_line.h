// The command line of one orvane-pack command, read as command-line tools read theirs:
// "--option value" and "--option=value" alike, "--" ends the options, "--help" (or "-h")
// anywhere among the options asks for the command's help.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pack {

struct OptionSpec {
    const char* name;  // with its dashes: "--out"
    bool takesValue;
    bool repeatable = false;
};

struct ParsedCommandLine {
    std::map<std::string, std::vector<std::string>> options;  // option: its values ("" for a flag)
    std::vector<std::string> arguments;                       // the arguments that are no options
    bool help = false;

    bool Has(const std::string& option) const { return options.count(option) > 0; }
    // The option's (last) value; empty when it was not given.
    std::string Value(const std::string& option) const;
};

// Reads args against the command's options. Empty when they are sound; otherwise the one line
// that says what is wrong: "unknown option '--frobnicate'" (with "; did you mean '--language'?"
// for a near miss of one of specs), "option '--out' needs a value",
// "option '--quiet' takes no value", "option '--out' given twice".
std::string ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<OptionSpec>& specs, ParsedCommandLine& parsed);

}  // namespace pack
