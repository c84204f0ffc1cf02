// orvane-device-emulator: the emulated detector, or a control command sent to a running one.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/usage_error.h"
#include "tools/device-emulator/detector.h"
#include "tools/device-emulator/transport.h"

// Parses the command line, then prints a text, passes a control command to a running detector, or
// prepares a detector and serves it; each path's result becomes the exit code.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    emulator::Options options;
    std::string error;
    switch (emulator::ParseCommandLine(args, options, error)) {
        case emulator::CommandLine::Help:
            std::fputs(emulator::HelpText().c_str(), stdout);
            return emulator::kExitOk;
        case emulator::CommandLine::Version:
            std::fputs("orvane-device-emulator " ORVANE_VERSION "\n", stdout);
            return emulator::kExitOk;
        case emulator::CommandLine::Invalid:
            std::fputs(platform::UsageErrorText("orvane-device-emulator", error).c_str(), stderr);
            return emulator::kExitUsage;
        // Returns before a Detector is built, since the command is for one that already runs.
        case emulator::CommandLine::Control:
            return emulator::SendControl(options);
        case emulator::CommandLine::Run:
            break;
    }
    emulator::Detector detector(options);
    // Only Run gets here. Serve is reached only after Prepare succeeds; otherwise the reason it
    // left in error goes to stderr.
    if (!detector.Prepare(error)) {
        std::fprintf(stderr, "orvane-device-emulator: %s\n", error.c_str());
        return emulator::kExitFailure;
    }
    return emulator::Serve(detector);
}
