// The last step of a test's forked child, once it has set up its namespace or limits: the
// program with exactly this environment instead of the test's.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

// Runs argv[0] with argv and env (each "NAME=VALUE"); ends the child with 127 when it cannot.
[[noreturn]] inline void ExecInChild(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env) {
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    vars.push_back(nullptr);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
}

}  // namespace testing_support
