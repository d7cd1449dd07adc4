// The script engine: lines of commands run one after another in this
// process against one loaded library, so that what the library keeps in
// the process (the current-profile record, the kernel-log descriptor, the
// refresh-rate control, the CABC cache, the vendor library, descriptors a
// call returned) carries from line to line as in a host. A single command
// on ardunctl's command line is a script of one line.
//
// A caller other than ardunctl's main (a replay of recorded calls) builds
// the lines with parse_line and hands them to run.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "simulator.h"

namespace ardunctl::script {

struct Line {
    size_t number = 0;  // in the script, from 1; the line a descriptor reference (@N) names
    std::string text;   // as written, for the transcript
    CallOptions options;
    const Command *command = nullptr;
    Args args;
};

// A script's text cut into lines of words, as a shell splits plain,
// single- and double-quoted words and backslashes, with no expansion.
// Blank lines and lines whose first word starts with '#' are left out; a
// backslash before the end of a line joins the next one. False, with the
// line and the error, on an unclosed quote or a NUL byte.
struct WordLine {
    size_t number = 0;
    std::string text;
    std::vector<std::string> words;
};
bool split_lines(const std::string &text, std::vector<WordLine> &lines, size_t &bad_line, std::string &error);

// One line's words: the per-call options, then GROUP COMMAND ARGS. False,
// with error, on a usage error; not_in_scripts names the groups that are
// the tool's own (doctor, sim, script itself).
bool parse_line(const std::vector<std::string> &words, Line &line, std::string &error,
                bool (*not_in_scripts)(const std::string &) = nullptr);

// What spans lines: each @N names an earlier line whose call returns a
// descriptor. False, with the line and the error.
bool check_references(const std::vector<Line> &lines, size_t &bad_line, std::string &error);

// What one line did: its calls with results, errno and out-values, for a
// caller that compares them with what it expected (a replay).
struct Outcome {
    const Line &line;
    const Report &report;
    bool ok;
};

struct Run {
    std::string library;
    bool json = false;
    bool keep_going = false;  // go on after a failed call (the exit status stays 1)
    CallOptions before;       // the options before the command: gModel and s_dfps_feature are written
                              // before line 1, --as-user holds for every line that names no other
    std::string name;         // the script's name ("-": standard input); empty for a single command
    std::function<void(const Outcome &)> observe = nullptr;  // called after each line, when set
};

// Runs the lines in order; checkpoint (under the simulator) is asked after
// each line what it changed. Every function the lines call is looked up
// before the first call. Returns the exit status: 0, or 1 when a call
// failed or the library cannot run the lines.
int run(const std::vector<Line> &lines, const Run &how, std::FILE *out,
        const simulator::Checkpoint *checkpoint = nullptr);

}  // namespace ardunctl::script
