// ardunctl's options, from one table: those before the command, and the
// per-call ones a script line may also start with.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace ardunctl {

struct Options {
    std::string library;
    bool json = false;
    bool help = false;
    bool sim = false;
    std::string sim_dir;  // empty: the default
    bool this_machine = false;
    CallOptions call;
};

enum class OptionPlace {
    CommandLine,  // before the command
    ScriptLine,   // at the start of a script line: only the per-call options
};

// Takes the options at words[next...] and moves next past them (and past
// a "--" that ends them). is_group tells a command word from --sim's DIR.
// False, with error, on an unknown or malformed option.
bool parse_options(const std::vector<std::string> &words, size_t &next, OptionPlace place, Options &options,
                   bool (*is_group)(const std::string &), std::string &error);

// True for a word that is one of the options (as "--json" or "--lib=x").
bool is_option_word(const std::string &word);

void print_option_help(std::FILE *out, const char *default_library, const std::string &sim_default);

}  // namespace ardunctl
