// How connections reach the emulated detector: Unix-domain sockets on POSIX, named pipes on
// Windows. Each transport serves the detector until it is stopped and carries control commands
// to a running detector.
#pragma once

#include <cstdio>
#include <string>

#include "platform/usage_error.h"
#include "tools/device-emulator/detector.h"

namespace emulator {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // cannot listen, cannot reach the detector
inline constexpr int kExitUsage = platform::kExitUsage;  // a wrong command line

// Listens at the detector's address and serves it until a stop signal or the quit command.
// Returns kExitOk after a stop, kExitFailure (reason on stderr) when it cannot listen.
int Serve(Detector& detector);

// Sends options.control to the detector running at the address and prints its answer. Returns
// kExitOk when it answered, kExitFailure when it cannot be reached or refused the command.
int SendControl(const Options& options);

// Prints a running detector's answer to a control command; kExitFailure when it refused it.
inline int PrintControlAnswer(const std::string& answer) {
    std::printf("%s\n", answer.c_str());
    return answer.rfind("error ", 0) == 0 ? kExitFailure : kExitOk;
}

}  // namespace emulator
