// What main's group table dispatches to: each group's runner gets the
// command line, options taken, words from the group word on.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "simulator.h"

namespace ardunctl {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

struct CommandLine {
    Options options;
    std::vector<std::string> words;  // the group word and what follows it
};

// The library's commands, one on the command line or many in a script.
int run_library_command(const CommandLine &line);
int run_script(const CommandLine &line);
// Doctor, capture and the simulator's own commands.
int run_doctor(const CommandLine &line);
int run_capture(const CommandLine &line);
int run_sim(const CommandLine &line);
// Show, check or export a recording (trace_command.cpp).
int run_trace(const CommandLine &line);

// From main's group table: the groups that are the tool's own, which a
// script cannot hold, and the usage line of a tool group.
bool not_in_scripts(const std::string &word);
const char *usage_of(const char *group);

// Says "options go before the command" for the first of words after the
// command that is one of the options.
void hint_misplaced_options(const std::vector<std::string> &words);

simulator::Invocation invocation_of(const CommandLine &line);
std::string joined(const std::vector<std::string> &words);

}  // namespace ardunctl
