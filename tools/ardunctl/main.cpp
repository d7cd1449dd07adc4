// ardunctl: a command-line host for libardun_drv.so. It loads the library
// with dlopen, as the memory and power management service does, and calls
// one exported function (or the host's short sequence) per command.
//
// Exit status: 0 when the call succeeded by its command's rule, 1 when the
// library reported a failure (or cannot be loaded, or lacks the function),
// 2 on a usage error or when a command would change a machine that is not
// an Android device (without --sim or --this-machine); then nothing was
// loaded or called. Doctor and capture call no function of the library.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "doctor.h"
#include "simulator.h"
#include "support/replacement.h"
#include "trace.h"
#include "trace_recording.h"

#ifndef ARDUNCTL_DEFAULT_LIBRARY
#define ARDUNCTL_DEFAULT_LIBRARY "libardun_drv.so"
#endif

namespace ardunctl {
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

struct CommandLine {
    Options options;
    bool help = false;
    bool sim = false;
    bool this_machine = false;
    std::string sim_dir;
    std::vector<std::string> words;
};

void print_usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: ardunctl [OPTIONS] GROUP COMMAND [ARGS...]\n"
                 "\n"
                 "options (before the command):\n"
                 "  --lib PATH          the library to load (default %s)\n"
                 "  --json              print the calls and results as one JSON object\n"
                 "  --model TEXT        fill gModel before the call\n"
                 "  --dfps-feature N    fill s_dfps_feature before the call (nonzero enables refresh-rate control)\n"
                 "  --as-user UID       call with real user id UID (effective id kept), as an unprivileged host\n"
                 "  --sim [DIR]         run in the device simulator whose state is in DIR%s%s%s\n"
                 "  --this-machine      let a command change this machine though it is no Android device\n"
                 "  --help              this text; 'ardunctl GROUP --help' for a group\n"
                 "\n"
                 "exit status: 0 success, 1 failure reported by the library, 2 usage error or a change refused\n"
                 "on a machine that is no Android device (nothing called)\n"
                 "\n"
                 "groups:\n",
                 ARDUNCTL_DEFAULT_LIBRARY, simulator::built_in() ? " (default " : "",
                 simulator::built_in() ? simulator::default_state_dir().c_str() : "",
                 simulator::built_in() ? ")" : " (not in this build)");
    for (const Group &g : groups()) {
        if (std::strcmp(g.name, "sim") == 0 && !simulator::built_in()) continue;
        std::fprintf(out, "  %-14s %s\n", g.name, g.help);
    }
}

// The tool's own commands, which call no function of the library.
struct ToolCommand {
    const char *word;
    const char *usage;
    const char *help;
};
constexpr ToolCommand kToolCommands[] = {
    {"doctor", "doctor [--failing] [--as-host PID | --as UID[:GID[,GROUP...]]]", "check every node, device, property and library the library uses (read-only)"},
    {"capture", "capture FILE", "write this machine as a device description for 'sim reset FILE' (read-only)"},
};

const ToolCommand *tool_command(const std::string &word) {
    for (const ToolCommand &t : kToolCommands) {
        if (word == t.word) return &t;
    }
    return nullptr;
}

void print_tool_help(std::FILE *out, const ToolCommand &t) {
    std::fprintf(out, "%s: %s\n  ardunctl %-36s (no library function)\n", t.word, t.help, t.usage);
}

void print_help(std::FILE *out) {
    print_usage(out);
    for (const Group &g : groups()) {
        std::fprintf(out, "\n");
        if (std::strcmp(g.name, "sim") == 0) {
            if (simulator::built_in()) simulator::print_help(out);
            continue;
        }
        if (const ToolCommand *t = tool_command(g.name)) {
            print_tool_help(out, *t);
            continue;
        }
        print_group_help(out, g.name);
    }
}

int usage_error(const std::string &message) {
    std::fprintf(stderr, "ardunctl: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'ardunctl --help'.\n");
    return kUsage;
}

// The options, each with the name a message gives its value.
enum OptionId { kHelp = 'h', kJson = 256, kSim, kLib, kModel, kDfpsFeature, kAsUser, kThisMachine };
const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"json", no_argument, nullptr, kJson},
    {"sim", optional_argument, nullptr, kSim},
    {"lib", required_argument, nullptr, kLib},
    {"model", required_argument, nullptr, kModel},
    {"dfps-feature", required_argument, nullptr, kDfpsFeature},
    {"as-user", required_argument, nullptr, kAsUser},
    {"this-machine", no_argument, nullptr, kThisMachine},
    {nullptr, 0, nullptr, 0},
};

const char *value_name(int id) {
    switch (id) {
        case kLib: return "a PATH";
        case kModel: return "a TEXT";
        case kDfpsFeature: return "N from 0 to 255";
        case kAsUser: return "a UID other than 0";
        default: return "a value";
    }
}

int option_index(int id) {
    for (int i = 0; kOptions[i].name != nullptr; ++i) {
        if (kOptions[i].val == id) return i;
    }
    return -1;
}

// getopt_long also takes an unambiguous prefix ("--js") and grouped short
// options ("-hh"); ardunctl takes only the whole word, as it always has.
bool whole_option_word(const char *word, int index) {
    if (index < 0) return std::strcmp(word, "-h") == 0;
    const size_t n = std::strcspn(word + 2, "=");
    return std::strncmp(word, "--", 2) == 0 && std::strlen(kOptions[index].name) == n &&
           std::strncmp(word + 2, kOptions[index].name, n) == 0;
}

// -1 when the option was taken, else the exit status.
int take_option(int id, const char *value, int argc, char **argv, CommandLine &line) {
    int64_t n = 0;
    switch (id) {
        case kHelp: line.help = true; break;
        case kJson: line.options.json = true; break;
        case kThisMachine: line.this_machine = true; break;
        case kSim:
            line.sim = true;
            // DIR is optional and may be a word of its own: a next word that
            // is neither an option nor a group is the directory.
            if (value != nullptr) {
                line.sim_dir = value;
            } else if (optind < argc && argv[optind][0] != '-' && !is_group(argv[optind])) {
                line.sim_dir = argv[optind++];
            }
            break;
        case kLib: line.options.library = value; break;
        case kModel:
            if (std::strlen(value) > 91) return usage_error("--model: gModel holds at most 91 characters");
            line.options.model = value;
            break;
        case kDfpsFeature:
            if (!parse_number(value, 0, 255, n)) return usage_error("--dfps-feature needs N from 0 to 255");
            line.options.dfps_feature = static_cast<int>(n);
            break;
        case kAsUser:
            if (!parse_number(value, 1, 0x7fffffff, n)) return usage_error("--as-user needs a UID other than 0");
            line.options.as_user = static_cast<unsigned>(n);
            break;
        default: break;
    }
    return -1;
}

// Options come before the group word ("+": the first word that is not an
// option ends them), so that arguments may start with "-". The messages
// are ardunctl's own (opterr = 0). Returns -1 when parsing may go on, else
// the exit status.
int parse_options(int argc, char **argv, CommandLine &line) {
    line.options.library = ARDUNCTL_DEFAULT_LIBRARY;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int word = optind;
        int index = -1;
        const int id = getopt_long(argc, argv, "+:h", kOptions, &index);
        if (id == -1) break;
        if (id == ':') index = option_index(optopt);  // getopt names the option by optopt only
        if (id == ':' && index >= 0 && whole_option_word(argv[word], index)) {
            return usage_error(std::string("--") + kOptions[index].name + " needs " + value_name(optopt));
        }
        if (id == '?' || id == ':' || !whole_option_word(argv[word], index)) {
            return usage_error(std::string("unknown option '") + argv[word] + "'");
        }
        if (const int status = take_option(id, optarg, argc, argv, line); status >= 0) return status;
    }
    // A lone "-" before the command is no command word (getopt leaves it as
    // an operand); after "--" it is one, if an unknown one.
    const bool ended_by_dashes = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
    if (optind < argc && !ended_by_dashes && std::strcmp(argv[optind], "-") == 0) {
        return usage_error(std::string("unknown option '") + argv[optind] + "'");
    }
    for (int i = optind; i < argc; ++i) line.words.emplace_back(argv[i]);
    return -1;
}

// Fills the host's data objects and takes the caller's identity, as the
// host does before it calls anything.
void prepare_host(Host &h) {
    if (h.options.model) {
        char *model = h.library.data<char>("gModel");
        std::memset(model, 0, 92);
        std::memcpy(model, h.options.model->c_str(), h.options.model->size() + 1);  // with its NUL
        h.report.value("gModel", Value::of(*h.options.model));
    }
    if (h.options.dfps_feature) {
        *h.library.data<unsigned char>("s_dfps_feature") = static_cast<unsigned char>(*h.options.dfps_feature);
        h.report.value("s_dfps_feature", Value::of(static_cast<int64_t>(*h.options.dfps_feature)));
    }
    if (h.options.as_user) {
        if (::setresuid(*h.options.as_user, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) != 0) {
            throw CannotRun(std::string("cannot take user id ") + std::to_string(*h.options.as_user) + ": " +
                            std::strerror(errno));
        }
        h.report.value("uid", Value::of(static_cast<int64_t>(*h.options.as_user)));
    }
}

// The host's start-up call for the power and display side.
bool start_up(Library &library, Report &report) {
    const int result = library.function<int()>("init_device_powerstate")();
    return report.call("init_device_powerstate", {}, Value::of(static_cast<int64_t>(result)), result == 0);
}

int execute(const Command &c, const Args &args, const Options &options, std::FILE *out) {
    Library library(options.library);
    Report report(options.json, out);
    Host host{library, report, options};
    std::string name = c.group;
    if (c.word != nullptr) name += std::string(" ") + c.word;
    bool ok = false;
    try {
        for (const char *function : functions_of(c)) library.symbol(function);  // before anything is called
        prepare_host(host);
        // The command works on the state start-up loads: not called when start-up failed.
        ok = (!c.powerstate || start_up(library, report)) && c.run(host, c, args);
    } catch (const CannotRun &e) {
        std::fflush(out);
        std::fprintf(stderr, "ardunctl: %s\n", e.what());
        return kFailed;
    }
    report.finish(name, ok);
    if (!ok) std::fprintf(stderr, "ardunctl: %s: %s\n", name.c_str(), report.failure().c_str());
    return ok ? kOk : kFailed;
}

int help_for(const std::vector<std::string> &words) {
    if (words.empty()) {
        print_help(stdout);
        return kOk;
    }
    if (words[0] == "sim" && simulator::built_in()) {
        simulator::print_help(stdout);
        return kOk;
    }
    if (!is_group(words[0])) return usage_error("unknown command '" + words[0] + "'");
    if (const ToolCommand *t = tool_command(words[0])) {
        print_tool_help(stdout, *t);
        return kOk;
    }
    print_group_help(stdout, words[0]);
    return kOk;
}

bool asks_for_help(const std::vector<std::string> &words) {
    for (size_t i = 1; i < words.size() && i <= 2; ++i) {
        if (words[i] == "--help" || words[i] == "-h") return true;
    }
    return !words.empty() && words[0] == "help";
}

// Doctor and capture: read-only, on this machine or on the simulated phone.
int run_tool_command(const ToolCommand &t, const CommandLine &line, const simulator::Invocation &invocation) {
    const bool doctoring = std::strcmp(t.word, "doctor") == 0;
    DoctorOptions doctoring_options;
    std::string wrong;
    if (doctoring && !parse_doctor_arguments({line.words.begin() + 1, line.words.end()}, line.options.as_user,
                                             doctoring_options, wrong)) {
        std::fprintf(stderr, "ardunctl: %s\nusage: ardunctl %s\n", wrong.c_str(), t.usage);
        return kUsage;
    }
    if (!doctoring && line.words.size() != 2u) {
        std::fprintf(stderr, "ardunctl: %s\nusage: ardunctl %s\n",
                     line.words.size() < 2 && !doctoring ? "missing argument FILE" : "unexpected argument", t.usage);
        return kUsage;
    }
    // Capture's FILE is opened here, before the simulator's child enters its
    // namespace, and renamed into place once the child is done.
    support::Replacement output;
    std::FILE *file = nullptr;
    std::string error;
    if (!doctoring && (!output.open(line.words[1], error) ||
                       (file = ::fdopen(::fcntl(output.fd(), F_DUPFD_CLOEXEC, 0), "w")) == nullptr)) {
        std::fprintf(stderr, "ardunctl: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return kFailed;
    }
    const auto call = [&](std::FILE *out) {
        return doctoring ? doctor(line.options.library, line.options.json, doctoring_options, out)
                         : capture(line.options.library, file, line.words[1], line.options.json, out);
    };
    const int status = line.sim ? simulator::run(invocation, call) : call(stdout);
    if (file == nullptr) return status;
    const bool written = std::fclose(file) == 0;
    if (status != kOk) return status;  // the temporary file goes with output
    if (!written || !output.commit(error)) {
        std::fprintf(stderr, "ardunctl: %s\n", error.empty() ? std::strerror(errno) : error.c_str());
        return kFailed;
    }
    return status;
}

// A phone has its build properties there; a workstation does not.
bool is_android_device() { return ::access("/system/build.prop", F_OK) == 0; }

int refuse_on_this_machine(const Command &c) {
    std::string name = c.group;
    if (c.word != nullptr) name += std::string(" ") + c.word;
    std::fprintf(stderr,
                 "ardunctl: '%s' would change this machine, which is not an Android device (no /system/build.prop)\n"
                 "ardunctl: run it on the simulated phone with --sim, or on this machine with --this-machine\n",
                 name.c_str());
    return kUsage;
}

int main_(int argc, char **argv) {
    CommandLine line;
    if (const int status = parse_options(argc, argv, line); status >= 0) return status;
    if (line.help) return help_for(line.words);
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
    const bool sim_group = line.words[0] == "sim";
    if ((line.sim || sim_group) && !simulator::built_in()) return usage_error("this build has no device simulator");
    simulator::Invocation invocation{line.sim_dir.empty() ? simulator::default_state_dir() : line.sim_dir,
                                     line.options.library, line.options.json};
    if (sim_group) return simulator::command(invocation, {line.words.begin() + 1, line.words.end()});
    if (line.words[0] == "trace") return trace::command({line.words.begin() + 1, line.words.end()}, line.options.json);
    if (const ToolCommand *t = tool_command(line.words[0])) return run_tool_command(*t, line, invocation);

    Args args;
    std::string error;
    const Command *c = parse(line.words, args, error);
    if (c == nullptr) {
        std::fprintf(stderr, "ardunctl: %s\n", error.c_str());
        if (const Command *near = find(line.words)) {
            std::fprintf(stderr, "usage: ardunctl %s\n", usage(*near).c_str());
        } else if (is_group(line.words[0])) {
            print_group_help(stderr, line.words[0]);
        } else {
            std::fprintf(stderr, "Try 'ardunctl --help'.\n");
        }
        return kUsage;
    }
    if (!line.sim && !line.this_machine && changes_the_machine(*c) && !is_android_device()) {
        return refuse_on_this_machine(*c);
    }
    if (!line.sim) return execute(*c, args, line.options, stdout);
    if (const int status = trace::hand_recording_to_simulator(); status >= 0) return status;
    const int status = simulator::run(invocation, [&](std::FILE *out) { return execute(*c, args, line.options, out); });
    trace::finish_handed_recording();
    return status;
}

}  // namespace
}  // namespace ardunctl

int main(int argc, char **argv) { return ardunctl::main_(argc, argv); }
