// Arbitrary bytes as the updater's command line: the input split at its zero bytes into the
// arguments after the program's name, each its own allocation of exactly its length and zero,
// so that ASan sees a read past any of them (or past the list). Parse must not crash, must give
// the same answer twice, an error exactly when it refuses, values in their ranges, and for a
// console run a result that the options it describes parse back to.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

using command_line::Action;
using command_line::Options;

bool Same(const Options& a, const Options& b) {
    return a.action == b.action && a.waitSeconds == b.waitSeconds &&
           a.stallTimeoutSeconds == b.stallTimeoutSeconds && a.json == b.json &&
           a.logFile == b.logFile && a.error == b.error;
}

// Parses the arguments after a program name.
Options ParseArguments(const std::vector<std::string>& arguments) {
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<const char*> argv;
    storage.emplace_back(new char[sizeof "OrvaneUpdate"]);
    std::memcpy(storage.back().get(), "OrvaneUpdate", sizeof "OrvaneUpdate");
    for (const std::string& a : arguments) {
        storage.emplace_back(new char[a.size() + 1]);
        std::memcpy(storage.back().get(), a.c_str(), a.size() + 1);
    }
    for (const auto& s : storage) argv.push_back(s.get());
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    return command_line::Parse(argc, argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments;
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t begin = 0; begin < size;) {
        const void* zero = std::memchr(text + begin, '\0', size - begin);
        const size_t end = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text)
                                           : size;
        arguments.emplace_back(text + begin, end - begin);
        begin = end + 1;
    }

    const Options options = ParseArguments(arguments);
    Check(Same(options, ParseArguments(arguments)));
    Check(options.action == Action::Window || options.action == Action::Console ||
          options.action == Action::Help || options.action == Action::Version ||
          options.action == Action::Refuse);
    Check((options.action == Action::Refuse) == !options.error.empty());
    Check(options.waitSeconds <= command_line::kLongestSeconds);
    if (options.stallTimeoutSeconds) {
        Check(*options.stallTimeoutSeconds >= 1 &&
              *options.stallTimeoutSeconds <= command_line::kLongestSeconds);
    }

    // A console run is what its options say: written out again, they give the same run.
    if (options.action == Action::Console) {
        std::vector<std::string> again = {"--console",
                                          "--wait=" + std::to_string(options.waitSeconds)};
        if (options.stallTimeoutSeconds) {
            again.push_back("--stall-timeout=" + std::to_string(*options.stallTimeoutSeconds));
        }
        if (options.json) again.push_back("--json");
        if (!options.logFile.empty()) again.push_back("--log=" + options.logFile);
        Check(Same(options, ParseArguments(again)));
    }
    return 0;
}
