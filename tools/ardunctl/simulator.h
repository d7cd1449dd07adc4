// The tool's side of the device simulator (sim/): a host build links the
// simulator, a device build the stub that says it is not there.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ardunctl::simulator {

bool built_in();
std::string default_state_dir();

struct Invocation {
    std::string state_dir;
    std::string library;  // loaded before the call, so that its log can be followed
    bool json = false;
};

// Runs call inside the simulated device whose state lives in
// invocation.state_dir, then reports what the call changed. call writes its
// report to the stream it is given and returns the exit status.
int run(const Invocation &invocation, const std::function<int(std::FILE *out)> &call);

// "sim reset", "sim show [FILTER]" and the rest of the group; words start
// after "sim". Returns the exit status (2 for a usage error).
int command(const Invocation &invocation, const std::vector<std::string> &words);
void print_help(std::FILE *out);

}  // namespace ardunctl::simulator
