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

// One thing a step changed in the simulated device, and its readable line.
struct Difference {
    std::string kind, subject, before, after;
    std::string text;
};
struct Differences {
    std::vector<Difference> changes;
    std::vector<std::string> notes;  // the simulator's own lines (loop devices, swap)
};

// Asks, from inside the simulated device, what changed since the last
// checkpoint (or the start); the simulator follows zram sizes before it
// answers, as after a whole invocation.
using Checkpoint = std::function<Differences()>;

// Runs body inside the simulated device whose state lives in
// invocation.state_dir; body writes its report to out, calls checkpoint
// after each of its steps and returns the exit status. What changed after
// the last checkpoint is not reported.
int run_steps(const Invocation &invocation, const std::function<int(std::FILE *out, const Checkpoint &)> &body);

// Runs call inside the simulated device whose state lives in
// invocation.state_dir, then reports what the call changed. call writes its
// report to the stream it is given and returns the exit status.
int run(const Invocation &invocation, const std::function<int(std::FILE *out)> &call);

// "sim reset", "sim show [FILTER]" and the rest of the group; words start
// after "sim". Returns the exit status (2 for a usage error).
int command(const Invocation &invocation, const std::vector<std::string> &words);
void print_help(std::FILE *out);

}  // namespace ardunctl::simulator
