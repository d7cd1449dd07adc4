// The tool's side of the device simulator (sim/): a host build links the
// simulator, a device build the stub that says it is not there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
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

// One member of a sim command's result: a text or a flag.
struct Member {
    enum class Kind { Text, Flag };
    std::string key;
    Kind kind = Kind::Text;
    std::string text;
    bool flag = false;

    static Member of(std::string key, std::string text) { return {std::move(key), Kind::Text, std::move(text), false}; }
    static Member flag_of(std::string key, bool on) { return {std::move(key), Kind::Flag, {}, on}; }
};

// A loop device that stands for a sized zram device.
struct LoopDevice {
    int64_t zram = 0;  // N of /dev/block/zramN
    int64_t loop = 0;  // N of /dev/loopN
    int64_t size = 0;  // bytes
    bool swapping = false;
};

// What a sim command did or found, whole: the simulator prints its
// readable lines, and ardunctl writes it as one JSON object for --json.
struct Outcome {
    std::string command;  // "sim show"
    bool ok = false;
    std::vector<Member> members;  // in order: the state directory, the path, the values
    // What else the command reports: the simulator's own lines (reset,
    // teardown: loop devices detached, swap switched off), or what changed
    // since the layout and the loop devices (show).
    enum class Lists { Nothing, Notes, Changes };
    Lists lists = Lists::Nothing;
    Differences differences;
    std::vector<LoopDevice> loops;
    std::string error;     // a failure's line, without the "ardunctl: " prefixes
    int error_number = 0;  // errno of the system call that failed, 0 when none did
};

// "sim reset", "sim show [FILTER]" and the rest of the group; words start
// after "sim". Prints the readable lines unless invocation.json, fills
// outcome either way, and returns the exit status (2 for a usage error).
int command(const Invocation &invocation, const std::vector<std::string> &words, Outcome &outcome);
void print_help(std::FILE *out);

}  // namespace ardunctl::simulator
