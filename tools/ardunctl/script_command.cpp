// The library's commands, one on the command line or many in a script:
// parsed and checked whole (the workstation guard included) before the
// library is loaded, then run by the script engine, under the simulator
// as one invocation.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dispatch.h"
#include "script.h"
#include "support/whole_file.h"
#include "trace_recording.h"

namespace ardunctl {
namespace {

// 1,048,576 bytes, which read_script's message spells out as 1 MiB; the two must change together.
constexpr size_t kMostScriptBytes = 1 << 20;

// A phone has its build properties there; a workstation does not.
bool is_android_device() { return ::access("/system/build.prop", F_OK) == 0; }

// True when neither --sim nor --this-machine was given and this is no Android device. The callers
// refuse only if the command also has changes_machine set, so other commands still run on a
// workstation.
bool guarded(const CommandLine &line) {
    return !line.options.sim && !line.options.this_machine && !is_android_device();
}

int refuse_on_this_machine(const std::string &where, const Command &c) {
    std::fprintf(stderr,
                 "ardunctl: %s'%s' would change this machine, which is not an Android device (no "
                 "/system/build.prop)\n"
                 "ardunctl: run it on the simulated phone with --sim, or on this machine with --this-machine\n",
                 where.c_str(), name_of(c).c_str());
    return kUsage;
}

int run_lines(const std::vector<script::Line> &lines, const script::Run &how, const CommandLine &line) {
    if (!line.options.sim) return script::run(lines, how, stdout);
    // A status of zero or more is final and becomes the exit status; only a negative one lets the
    // run go on here. finish_handed_recording is then called after run_steps has returned.
    if (const int status = trace::hand_recording_to_simulator(); status >= 0) return status;
    const int status =
        simulator::run_steps(invocation_of(line), [&](std::FILE *out, const simulator::Checkpoint &checkpoint) {
            // The report goes to the stream the simulator supplies, not to stdout as in the direct
            // run above.
            return script::run(lines, how, out, &checkpoint);
        });
    trace::finish_handed_recording();
    return status;
}

script::Run run_of(const CommandLine &line, std::string name, bool keep_going) {
    return {.library = line.options.library, .json = line.options.json, .keep_going = keep_going,
            .before = line.options.call, .name = std::move(name)};
}

// The script the caller names (FILE, or - for standard input). A link is
// followed, as a shell's redirection would: the path is the caller's own.
bool read_script(const std::string &file, std::string &text) {
    const size_t limit = kMostScriptBytes + 1;  // one byte more tells a script that is too long
    const bool read = file == "-" ? support::read_all(STDIN_FILENO, text, limit)
                                  : support::read_file(AT_FDCWD, file.c_str(), text, limit, support::Links::Followed);
    // A script of exactly the limit passes; one byte more fails. errno is consulted only when the
    // read itself failed, since an overlong script sets none.
    if (!read || text.size() > kMostScriptBytes) {
        std::fprintf(stderr, "ardunctl: cannot read %s: %s\n", file.c_str(),
                     read ? "longer than 1 MiB" : std::strerror(errno));
        return false;
    }
    return true;
}

// The script's own words: [--keep-going] FILE.
bool script_arguments(const std::vector<std::string> &words, bool &keep_going, std::string &file) {
    keep_going = false;
    file.clear();
    // Starts at 1 to pass over the word "script" itself. --keep-going counts once and only ahead
    // of FILE, so "script demo --keep-going" is refused. A lone "-" is taken as the file, but
    // other words starting with a dash are not. An empty word gets through this test and then ends
    // as a missing FILE.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--keep-going" && file.empty() && !keep_going) {
            keep_going = true;
        } else if (file.empty() && (words[i] == "-" || words[i].empty() || words[i][0] != '-')) {
            file = words[i];
        } else {
            std::fprintf(stderr, "ardunctl: unexpected argument '%s'\n", words[i].c_str());
            hint_misplaced_options(words);
            return false;
        }
    }
    if (file.empty()) std::fprintf(stderr, "ardunctl: missing argument FILE\n");
    return !file.empty();
}

int script_usage_error(const std::string &file, size_t number, const std::string &error) {
    std::fprintf(stderr, "ardunctl: %s:%zu: %s\n", file.c_str(), number, error.c_str());
    return kUsage;
}

}  // namespace

simulator::Invocation invocation_of(const CommandLine &line) {
    return {line.options.sim_dir.empty() ? simulator::default_state_dir() : line.options.sim_dir,
            line.options.library, line.options.json};
}

// Serves as the line's text, not as input to parse: a word containing a space can no longer be
// told from two words.
std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

int run_library_command(const CommandLine &line) {
    std::vector<script::Line> lines(1);
    script::Line &only = lines[0];
    // With a single line numbered 1, no @N can name an earlier one. Even @1 fails the check below,
    // which is why the message there explains the rule instead of using the returned error.
    only.number = 1;
    only.text = joined(line.words);
    std::string error;
    only.command = parse(line.words, only.args, error);
    if (only.command == nullptr) {
        std::fprintf(stderr, "ardunctl: %s\n", error.c_str());
        hint_misplaced_options(line.words);
        if (const Command *near = find(line.words)) {
            std::fprintf(stderr, "usage: ardunctl %s\n", usage(*near).c_str());
        } else {
            // Reads the first word, so the caller must pass at least one.
            print_group_help(stderr, line.words[0]);
        }
        return kUsage;
    }
    if (size_t line_number = 0; !script::check_references(lines, line_number, error)) {
        std::fprintf(stderr, "ardunctl: a descriptor @N names a script line; here give its number\n");
        return kUsage;
    }
    if (guarded(line) && only.command->changes_machine) return refuse_on_this_machine("", *only.command);
    return run_lines(lines, run_of(line, "", false), line);
}

int run_script(const CommandLine &line) {
    bool keep_going = false;
    std::string file, text, error;
    if (!script_arguments(line.words, keep_going, file)) {
        std::fprintf(stderr, "usage: ardunctl [OPTIONS] script [--keep-going] FILE\n");
        return kUsage;
    }
    if (!read_script(file, text)) return kFailed;
    std::vector<script::WordLine> split;
    size_t bad_line = 0;
    if (!script::split_lines(text, split, bad_line, error)) return script_usage_error(file, bad_line, error);
    std::vector<script::Line> lines(split.size());
    for (size_t i = 0; i < split.size(); ++i) {
        lines[i].number = split[i].number;
        lines[i].text = split[i].text;
        if (!script::parse_line(split[i].words, lines[i], error, not_in_scripts)) {
            const int status = script_usage_error(file, split[i].number, error);
            hint_misplaced_options(split[i].words);
            return status;
        }
    }
    // Runs after the loop has parsed every line, since it looks at the command of the line each
    // reference names.
    if (!script::check_references(lines, bad_line, error)) return script_usage_error(file, bad_line, error);
    // Every line is tested before any runs, so a machine-changing command on the last line stops
    // the whole script with nothing done.
    for (const script::Line &l : lines) {
        if (guarded(line) && l.command->changes_machine) {
            return refuse_on_this_machine(file + ":" + std::to_string(l.number) + ": ", *l.command);
        }
    }
    return run_lines(lines, run_of(line, file, keep_going), line);
}

}  // namespace ardunctl
