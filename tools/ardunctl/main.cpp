// ardunctl: a command-line host for libardun_drv.so. It loads the library
// with dlopen, as the memory and power management service does, and calls
// one exported function (or the host's short sequence) per command; a
// script runs many commands in one process.
//
// Exit status: 0 when the calls succeeded by their commands' rules, 1 when
// the library reported a failure (or cannot be loaded, or lacks a
// function), 2 on a usage error or when a command would change a machine
// that is not an Android device (without --sim or --this-machine); then
// nothing was loaded or called. Doctor and capture call no function of the
// library.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "dispatch.h"
#include "options.h"
#include "simulator.h"
#include "trace_replay.h"

#ifndef ARDUNCTL_DEFAULT_LIBRARY
// A build may define its own name. This one holds no slash, so resolve_library leaves it alone and
// the loader searches for it.
#define ARDUNCTL_DEFAULT_LIBRARY "libardun_drv.so"
#endif

namespace ardunctl {
namespace {

// ---- The groups ----------------------------------------------------------------

enum class GroupKind {
    Library,    // commands that call the library (commands.cpp); the lines a script may hold
    Tool,       // doctor and capture: read the machine, call nothing
    Simulator,  // the simulator's own commands
    // The groups that run several calls from a file. They are barred from script lines like the
    // tools and the simulator, as not_in_scripts lets only Library groups through.
    Script,
};

// One word that can stand first on the command line. The kind picks the help layout, decides
// whether a script line may use the group and whether the build must have the simulator. The run
// function gets the whole line with the group word still at words[0], so one function can serve
// many groups.
struct Group {
    const char *name;
    const char *help;
    GroupKind kind;
    int (*run)(const CommandLine &line);
    // Null for groups that set none. print_group hands it to a %s for Tool groups, so each row of
    // that kind must set it.
    const char *usage = nullptr;  // the tool groups' usage line
};

// Lookup, help and the script check all read this table, so a new group needs a row here to be
// found, and the help lists groups in this order. Rows of kind Library share run_library_command,
// which tells them apart by words[0].
constexpr Group kGroups[] = {
    {.name = "zram", .help = "compressed-RAM devices", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "swap", .help = "swap areas", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "vm", .help = "VM swap tunables", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "cgroup", .help = "memory and freezer control groups", .kind = GroupKind::Library,
     .run = run_library_command},
    {.name = "power", .help = "power state, built-in modes, custom profiles", .kind = GroupKind::Library,
     .run = run_library_command},
    {.name = "autosave", .help = "big-core auto-adjust from CPU-state reports", .kind = GroupKind::Library,
     .run = run_library_command},
    {.name = "autosave-cpu", .help = "big-core auto-adjust, direct entry point", .kind = GroupKind::Library,
     .run = run_library_command},
    {.name = "dfps", .help = "dynamic refresh rate", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "lcd", .help = "CABC content hints", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "info", .help = "device information", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "log", .help = "kernel log and wsevents log", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "devices", .help = "vendor device discovery", .kind = GroupKind::Library, .run = run_library_command},
    {.name = "memsw", .help = "memory-pressure thresholds and events", .kind = GroupKind::Library,
     .run = run_library_command},
    {.name = "call", .help = "one exported function by its name, with its own arguments and nothing before it",
     .kind = GroupKind::Library, .run = run_library_command},
    {.name = "data", .help = "the host's data objects, set in this process", .kind = GroupKind::Library,
     .run = run_library_command},
    {.name = "script", .help = "many commands in one process, one per line", .kind = GroupKind::Script,
     .run = run_script, .usage = "script [--keep-going] FILE"},
    {.name = "doctor", .help = "check every node, device, property and library the library uses (read-only)",
     .kind = GroupKind::Tool, .run = run_doctor,
     .usage = "doctor [--failing] [--as-host PID | --as UID[:GID[,GROUP...]]]"},
    {.name = "capture", .help = "write this machine as a device description for 'sim reset FILE' (read-only)",
     .kind = GroupKind::Tool, .run = run_capture, .usage = "capture FILE"},
    {.name = "replay", .help = "the calls of a recording again, each result compared with the recorded one",
     .kind = GroupKind::Script, .run = run_replay, .usage = "replay TRACE"},
    {.name = "trace", .help = "show, check or export a recording of a host's calls (read-only)",
     .kind = GroupKind::Tool, .run = run_trace, .usage = "trace show|check|export TRACE [OUT [--format perfetto|json]]"},
    {.name = "sim", .help = "the device simulator (with --sim)", .kind = GroupKind::Simulator, .run = run_sim},
};

// Matches the whole word, case included. The result points into the constant table, so it stays
// valid for the whole run; null means that no group has this name.
const Group *group_named(const std::string &word) {
    for (const Group &g : kGroups) {
        if (word == g.name) return &g;
    }
    return nullptr;
}

// Handed to parse_options, which has to know where the value of --sim ends: in "--sim zram" the
// second word is a group and not a directory.
bool is_group(const std::string &word) { return group_named(word) != nullptr; }

// Hides the simulator group from the help when the build lacks it. The table keeps the row, so
// main_ can still find the group and say why it cannot run.
bool shown(const Group &g) { return g.kind != GroupKind::Simulator || simulator::built_in(); }

// ---- Help ------------------------------------------------------------------------

void print_usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: ardunctl [OPTIONS] GROUP COMMAND [ARGS...]\n"
                 "       ardunctl [OPTIONS] script [--keep-going] FILE   (FILE - is standard input)\n"
                 "\n"
                 "options (before the command):\n");
    // An empty directory tells print_option_help that there is no simulator in this build.
    print_option_help(out, ARDUNCTL_DEFAULT_LIBRARY, simulator::built_in() ? simulator::default_state_dir() : "");
    std::fprintf(out,
                 "\n"
                 "exit status: 0 success, 1 failure reported by the library, 2 usage error or a change refused\n"
                 "on a machine that is no Android device (nothing called)\n"
                 "\n"
                 "groups:\n");
    for (const Group &g : kGroups) {
        if (shown(g)) std::fprintf(out, "  %-14s %s\n", g.name, g.help);
    }
}

void print_script_help(std::FILE *out) {
    std::fprintf(out,
                 "script: many commands in one process, one per line\n"
                 "  ardunctl [OPTIONS] script [--keep-going] FILE\n"
                 "  Each line is GROUP COMMAND ARGS as after the options here, split as a shell splits\n"
                 "  quoted words (no expansion), and may start with --model, --dfps-feature, --as-user.\n"
                 "  Blank lines and # comments are skipped. Every line is checked before the first runs;\n"
                 "  the script stops at the first failing call unless --keep-going. @N as a descriptor\n"
                 "  is the one line N's call returned. Not in a script: doctor, capture, sim, script.\n");
}

void print_group(std::FILE *out, const Group &g) {
    switch (g.kind) {
        case GroupKind::Library:
            std::fprintf(out, "%s: %s\n", g.name, g.help);
            // The command lines of a library group come from the command table's side; the other
            // kinds are described here or by the simulator.
            print_group_help(out, g.name);
            return;
        case GroupKind::Tool:
            std::fprintf(out, "%s: %s\n  ardunctl %-36s (no library function)\n", g.name, g.help, g.usage);
            return;
        case GroupKind::Simulator: simulator::print_help(out); return;
        case GroupKind::Script: print_script_help(out); return;
    }
}

void print_help(std::FILE *out) {
    print_usage(out);
    for (const Group &g : kGroups) {
        if (!shown(g)) continue;
        std::fprintf(out, "\n");
        print_group(out, g);
    }
}

// Returns the exit status along with printing, so that a caller can end with "return
// usage_error(...)".
int usage_error(const std::string &message) {
    std::fprintf(stderr, "ardunctl: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'ardunctl --help'.\n");
    return kUsage;
}

// Only the first word counts. Requested help goes to stdout with status 0, whereas an unknown
// topic is a usage error on stderr.
int help_for(const std::vector<std::string> &words) {
    if (words.empty()) {
        print_help(stdout);
        return kOk;
    }
    const Group *g = group_named(words[0]);
    // A hidden group is answered like an unknown one, so help never describes a simulator that the
    // build lacks.
    if (g == nullptr || !shown(*g)) return usage_error("unknown command '" + words[0] + "'");
    print_group(stdout, *g);
    return kOk;
}

bool asks_for_help(const std::vector<std::string> &words) {
    // Looks at the two words after the group only: "zram --help" and "zram X --help" ask for help,
    // while a --help further on stays an argument of the command. Word 0 is skipped because
    // parse_options takes an option standing there.
    for (size_t i = 1; i < words.size() && i <= 2; ++i) {
        if (words[i] == "--help" || words[i] == "-h") return true;
    }
    return !words.empty() && words[0] == "help";
}

}  // namespace

// False for an unknown word too, so a caller must report that case itself.
bool not_in_scripts(const std::string &word) {
    const Group *g = group_named(word);
    return g != nullptr && g->kind != GroupKind::Library;
}

// The name must be one from kGroups, since the lookup result is used without a null check. The
// result is null for a group that sets no usage line.
const char *usage_of(const char *group) { return group_named(group)->usage; }

// A global option written after the command is an argument there; when the
// command refuses it, say where options go.
void hint_misplaced_options(const std::vector<std::string> &words) {
    // Word 0 is the command itself. One hint is enough, so the search ends at the first option
    // found.
    for (size_t i = 1; i < words.size(); ++i) {
        if (is_option_word(words[i])) {
            std::fprintf(stderr, "ardunctl: '%s': options go before the command\n", words[i].c_str());
            return;
        }
    }
}

namespace {

// A relative library path is the caller's: made absolute before the
// simulator changes the root. A bare name is left to the loader's search.
void resolve_library(std::string &library) {
    // The loader searches for a name only when it holds no slash; one with a slash is taken as a
    // path from the current directory.
    if (library.empty() || library[0] == '/' || library.find('/') == std::string::npos) return;
    char cwd[PATH_MAX];
    // Without a current directory the path stays relative.
    if (::getcwd(cwd, sizeof cwd) == nullptr) return;
    // The slash goes in first and the directory before it: "out/x.so" in /home becomes
    // "/out/x.so", then "/home/out/x.so".
    library.insert(0, "/").insert(0, cwd);
}

int main_(int argc, char **argv) {
    CommandLine line;
    // Set before parsing so that --lib can replace it.
    line.options.library = ARDUNCTL_DEFAULT_LIBRARY;
    const std::vector<std::string> words(argv + 1, argv + argc);
    size_t next = 0;
    std::string error;
    if (!parse_options(words, next, OptionPlace::CommandLine, line.options, is_group, error)) {
        return usage_error(error);
    }
    // parse_options left next at the first word that is no option, so words[0] is now the group.
    line.words.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    // Both help checks come before the group is looked up and run, so help needs neither a library
    // nor a valid command.
    if (line.options.help) return help_for(line.words);
    if (asks_for_help(line.words)) {
        std::vector<std::string> topic = line.words;
        // Reduces either form to one group word: "help zram X" and "zram X --help" both leave
        // "zram". A lone "help" leaves nothing, which help_for answers with the full text.
        if (topic[0] == "help") topic.erase(topic.begin());
        if (!topic.empty()) topic.resize(1);
        return help_for(topic);
    }
    if (line.words.empty()) {
        // No command is an error, so the short usage goes to stderr with status 2, unlike help
        // that was asked for.
        print_usage(stderr);
        return kUsage;
    }
    const Group *g = group_named(line.words[0]);
    if (g == nullptr) {
        const int status = usage_error("unknown command '" + line.words[0] + "'");
        // Printed after the error itself: "foo --json" first reports the unknown command, then
        // where --json belongs.
        hint_misplaced_options(line.words);
        return status;
    }
    // The simulator is needed by --sim with any group and by the sim group even without that
    // option.
    if ((line.options.sim || g->kind == GroupKind::Simulator) && !simulator::built_in()) {
        return usage_error("this build has no device simulator");
    }
    resolve_library(line.options.library);
    return g->run(line);
}

}  // namespace
}  // namespace ardunctl

int main(int argc, char **argv) { return ardunctl::main_(argc, argv); }
