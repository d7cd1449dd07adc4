// Runs another program from a test and keeps what it printed, for tests of
// the command-line tools.
#pragma once

#include <string>
#include <vector>

namespace sandbox {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv[0] with argv (searched in PATH when it has no slash), with
// extra environment entries "KEY=VALUE" added to the test's own, and
// waits for it. Standard input is /dev/null.
Outcome run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// Everything a memory file (or any seekable descriptor) holds, read from its
// start; the descriptor is closed.
std::string read_back(int fd);

// The words of a build's emulator command ("" on the machine's own CPU),
// separated by "|" as the build passes them.
std::vector<std::string> runner_words(const std::string &runner);

// Runs a program of the build with args (and env, as run_program takes
// it), through the build's emulator where it has one.
Outcome run_built(const std::string &program, const std::vector<std::string> &args,
                  const std::vector<std::string> &env = {});

}  // namespace sandbox
