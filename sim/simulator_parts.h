// The parts of the simulator's tool side that its files share: the exit
// statuses, the state directory and device opened for a call, and the
// readable form of what changed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "simulator.h"
#include "state.h"

namespace ardunctl::simulator {

using sim::Change;
using sim::State;

inline constexpr int kFailed = 1, kUsage = 2;

// The readable line of a change.
std::string readable(const Change &c);
// The changes and notes under heading, on standard output.
void print_changes(const char *heading, const std::vector<Change> &changes, const std::vector<std::string> &notes);

// Reading a description, laying it out and opening the state: false after
// one line on standard error that says why.
bool read_description(const std::string &file, std::string &text);
void print_notes(std::FILE *out, const std::vector<std::string> &notes);
bool lay_out(const State &state, const std::string &source, const std::string &text, std::vector<std::string> &notes);
bool open_state(const Invocation &invocation, State &state);
bool open_device(const Invocation &invocation, State &state, sim::Device &device);
// The last failure one of these said on standard error (without its
// "ardunctl: simulator: "), for the result of the command that met it.
const std::string &last_failure();
bool open_for_a_call(const Invocation &invocation, State &state, sim::Device &device, std::vector<std::string> &notes);

}  // namespace ardunctl::simulator
