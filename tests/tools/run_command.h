// Runs a program of the build as a child process and collects its exit status and output.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/package/scratch_folder.h"

namespace testing_support {

// Builds one /bin/sh command line from a program, its arguments and its environment, with each
// value quoted so that the shell passes it on unchanged. Both output streams go to files in a
// scratch folder and are read back once the child has ended. A separate helper cuts such text into
// lines.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Quotes one argument for /bin/sh.
inline std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes them, adds an escaped
            // quote and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// env: assignments such as "TMPDIR=/x" put before the program.
inline CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) {
    ScratchFolder capture;
    std::string line;
    // The name and '=' stay unquoted, or the shell would take the word for a command instead of an
    // assignment.
    for (const auto& assignment : env)
        line += assignment.substr(0, assignment.find('=') + 1) +
                ShellQuote(assignment.substr(assignment.find('=') + 1)) + " ";
    line += ShellQuote(program);
    for (const auto& arg : args) line += " " + ShellQuote(arg);
    line += " >" + ShellQuote(capture / "out") + " 2>" + ShellQuote(capture / "err");
    CommandResult result;
    const int status = std::system(line.c_str());
    // -1 means no normal exit; a program the shell can't find gives 127.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    platform::ReadWholeFile(capture / "out", result.out);
    platform::ReadWholeFile(capture / "err", result.err);
    return result;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace testing_support
