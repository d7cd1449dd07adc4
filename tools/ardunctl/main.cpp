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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "doctor.h"
#include "options.h"
#include "script.h"
#include "simulator.h"

#ifndef ARDUNCTL_DEFAULT_LIBRARY
#define ARDUNCTL_DEFAULT_LIBRARY "libardun_drv.so"
#endif

namespace ardunctl {
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;
constexpr size_t kMostScriptBytes = 1 << 20;

struct CommandLine {
    Options options;
    std::vector<std::string> words;  // the group word and what follows it
};

// ---- The groups ----------------------------------------------------------------

enum class GroupKind {
    Library,    // commands that call the library (commands.cpp); the lines a script may hold
    Tool,       // doctor and capture: read the machine, call nothing
    Simulator,  // the simulator's own commands
    Script,
};

struct Group {
    const char *name;
    const char *help;
    GroupKind kind;
    int (*run)(const CommandLine &line);
    const char *usage = nullptr;  // the tool groups' usage line
};

int run_library_command(const CommandLine &line);
int run_doctor(const CommandLine &line);
int run_capture(const CommandLine &line);
int run_sim(const CommandLine &line);
int run_script(const CommandLine &line);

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
     .kind = GroupKind::Tool, .run = run_doctor, .usage = "doctor"},
    {.name = "capture", .help = "write this machine as a device description for 'sim reset FILE' (read-only)",
     .kind = GroupKind::Tool, .run = run_capture, .usage = "capture FILE"},
    {.name = "sim", .help = "the device simulator (with --sim)", .kind = GroupKind::Simulator, .run = run_sim},
};

const Group *group_named(const std::string &word) {
    for (const Group &g : kGroups) {
        if (word == g.name) return &g;
    }
    return nullptr;
}

bool is_group(const std::string &word) { return group_named(word) != nullptr; }

bool not_in_scripts(const std::string &word) {
    const Group *g = group_named(word);
    return g != nullptr && g->kind != GroupKind::Library;
}

bool shown(const Group &g) { return g.kind != GroupKind::Simulator || simulator::built_in(); }

// ---- Help ------------------------------------------------------------------------

void print_usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: ardunctl [OPTIONS] GROUP COMMAND [ARGS...]\n"
                 "       ardunctl [OPTIONS] script [--keep-going] FILE   (FILE - is standard input)\n"
                 "\n"
                 "options (before the command):\n");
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

int usage_error(const std::string &message) {
    std::fprintf(stderr, "ardunctl: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'ardunctl --help'.\n");
    return kUsage;
}

int help_for(const std::vector<std::string> &words) {
    if (words.empty()) {
        print_help(stdout);
        return kOk;
    }
    const Group *g = group_named(words[0]);
    if (g == nullptr || !shown(*g)) return usage_error("unknown command '" + words[0] + "'");
    print_group(stdout, *g);
    return kOk;
}

bool asks_for_help(const std::vector<std::string> &words) {
    for (size_t i = 1; i < words.size() && i <= 2; ++i) {
        if (words[i] == "--help" || words[i] == "-h") return true;
    }
    return !words.empty() && words[0] == "help";
}

// A global option written after the command is an argument there; when the
// command refuses it, say where options go.
void hint_misplaced_options(const std::vector<std::string> &words) {
    for (size_t i = 1; i < words.size(); ++i) {
        if (is_option_word(words[i])) {
            std::fprintf(stderr, "ardunctl: '%s': options go before the command\n", words[i].c_str());
            return;
        }
    }
}

// ---- The guard -------------------------------------------------------------------

// A phone has its build properties there; a workstation does not.
bool is_android_device() { return ::access("/system/build.prop", F_OK) == 0; }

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

// ---- Running lines ---------------------------------------------------------------

simulator::Invocation invocation_of(const CommandLine &line) {
    return {line.options.sim_dir.empty() ? simulator::default_state_dir() : line.options.sim_dir,
            line.options.library, line.options.json};
}

int run_lines(const std::vector<script::Line> &lines, const script::Run &how, const CommandLine &line) {
    if (!line.options.sim) return script::run(lines, how, stdout);
    return simulator::run_steps(invocation_of(line), [&](std::FILE *out, const simulator::Checkpoint &checkpoint) {
        return script::run(lines, how, out, &checkpoint);
    });
}

script::Run run_of(const CommandLine &line, std::string name, bool keep_going) {
    return {.library = line.options.library, .json = line.options.json, .keep_going = keep_going,
            .before = line.options.call, .name = std::move(name)};
}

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

// ---- Scripts ---------------------------------------------------------------------

bool read_script(const std::string &file, std::string &text) {
    std::FILE *in = file == "-" ? stdin : std::fopen(file.c_str(), "re");
    if (in == nullptr) {
        std::fprintf(stderr, "ardunctl: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= kMostScriptBytes) {
        text.append(buffer, n);
    }
    const bool failed = std::ferror(in) != 0;
    if (in != stdin) (void)std::fclose(in);  // read only: nothing to lose
    if (failed || text.size() > kMostScriptBytes) {
        std::fprintf(stderr, "ardunctl: cannot read %s: %s\n", file.c_str(),
                     failed ? "read error" : "longer than 1 MiB");
        return false;
    }
    return true;
}

// The script's own words: [--keep-going] FILE.
bool script_arguments(const std::vector<std::string> &words, bool &keep_going, std::string &file) {
    keep_going = false;
    file.clear();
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
    if (!script::check_references(lines, bad_line, error)) return script_usage_error(file, bad_line, error);
    for (const script::Line &l : lines) {
        if (guarded(line) && l.command->changes_machine) {
            return refuse_on_this_machine(file + ":" + std::to_string(l.number) + ": ", *l.command);
        }
    }
    return run_lines(lines, run_of(line, file, keep_going), line);
}

// ---- Doctor, capture and the simulator's commands ---------------------------------

// Doctor and capture read only; under --sim what they changed is shown,
// which is nothing unless something is wrong.
int run_read_only(const CommandLine &line, const std::function<int(std::FILE *)> &call) {
    if (!line.options.sim) return call(stdout);
    return simulator::run_steps(invocation_of(line), [&](std::FILE *out, const simulator::Checkpoint &checkpoint) {
        const int status = call(out);
        const simulator::Differences d = checkpoint();
        std::FILE *shown_on = line.options.json ? stderr : out;
        if (line.options.json && d.changes.empty() && d.notes.empty()) return status;
        std::fprintf(shown_on, "  what changed:\n");
        if (d.changes.empty() && d.notes.empty()) std::fprintf(shown_on, "    (nothing)\n");
        for (const simulator::Difference &c : d.changes) std::fprintf(shown_on, "    %s\n", c.text.c_str());
        for (const std::string &n : d.notes) std::fprintf(shown_on, "    %s\n", n.c_str());
        return status;
    });
}

int tool_usage(const Group &g, const char *why) {
    std::fprintf(stderr, "ardunctl: %s\nusage: ardunctl %s\n", why, g.usage);
    return kUsage;
}

int run_doctor(const CommandLine &line) {
    if (line.words.size() != 1) {
        hint_misplaced_options(line.words);
        return tool_usage(*group_named("doctor"), "unexpected argument");
    }
    return run_read_only(line, [&](std::FILE *out) { return doctor(line.options.library, line.options.json, out); });
}

int run_capture(const CommandLine &line) {
    if (line.words.size() != 2) {
        hint_misplaced_options(line.words);
        return tool_usage(*group_named("capture"), line.words.size() < 2 ? "missing argument FILE"
                                                                           : "unexpected argument");
    }
    const std::string &name = line.words[1];
    // Opened here, before the simulator's namespace, so a relative FILE is the caller's.
    std::FILE *file = std::fopen(name.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "ardunctl: cannot write %s: %s\n", name.c_str(), std::strerror(errno));
        return kFailed;
    }
    const int status = run_read_only(line, [&](std::FILE *out) {
        return capture(line.options.library, file, name, line.options.json, out);
    });
    if (std::fclose(file) != 0) return kFailed;
    return status;
}

// The simulator's commands print lines of text; with --json they become one
// object with those lines ("sim show" writes its own JSON).
int run_sim(const CommandLine &line) {
    const std::vector<std::string> words(line.words.begin() + 1, line.words.end());
    if (!line.options.json || (!words.empty() && words[0] == "show")) {
        return simulator::command(invocation_of(line), words);
    }
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    std::FILE *captured = std::tmpfile();
    if (saved < 0 || captured == nullptr || ::dup2(::fileno(captured), STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "ardunctl: cannot keep the simulator's output: %s\n", std::strerror(errno));
        return kFailed;
    }
    const int status = simulator::command(invocation_of(line), words);
    std::fflush(stdout);
    (void)::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::rewind(captured);
    JsonWriter w;
    w.begin_object().key("command").text(joined(line.words)).key("ok").boolean(status == 0);
    w.key("lines").begin_array();
    char text[4096];
    while (std::fgets(text, sizeof text, captured) != nullptr) {
        std::string one = text;
        if (!one.empty() && one.back() == '\n') one.pop_back();
        w.text(one);
    }
    (void)std::fclose(captured);  // a temporary file, read to its end
    w.end_array().end_object();
    std::printf("%s\n", w.str().c_str());
    return status;
}

// A relative library path is the caller's: made absolute before the
// simulator changes the root. A bare name is left to the loader's search.
void resolve_library(std::string &library) {
    if (library.empty() || library[0] == '/' || library.find('/') == std::string::npos) return;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return;
    library.insert(0, "/").insert(0, cwd);
}

int main_(int argc, char **argv) {
    CommandLine line;
    line.options.library = ARDUNCTL_DEFAULT_LIBRARY;
    const std::vector<std::string> words(argv + 1, argv + argc);
    size_t next = 0;
    std::string error;
    if (!parse_options(words, next, OptionPlace::CommandLine, line.options, is_group, error)) {
        return usage_error(error);
    }
    line.words.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (line.options.help) return help_for(line.words);
    if (asks_for_help(line.words)) {
        std::vector<std::string> topic = line.words;
        if (topic[0] == "help") topic.erase(topic.begin());
        if (!topic.empty()) topic.resize(1);
        return help_for(topic);
    }
    if (line.words.empty()) {
        print_usage(stderr);
        return kUsage;
    }
    const Group *g = group_named(line.words[0]);
    if (g == nullptr) {
        const int status = usage_error("unknown command '" + line.words[0] + "'");
        hint_misplaced_options(line.words);
        return status;
    }
    if ((line.options.sim || g->kind == GroupKind::Simulator) && !simulator::built_in()) {
        return usage_error("this build has no device simulator");
    }
    resolve_library(line.options.library);
    return g->run(line);
}

}  // namespace
}  // namespace ardunctl

int main(int argc, char **argv) { return ardunctl::main_(argc, argv); }
