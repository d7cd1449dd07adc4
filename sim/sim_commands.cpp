// The "sim" group: reset, show, set, remove and teardown of the simulated device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "beneath.h"
#include "loops.h"
#include "mounts.h"
#include "simulator.h"
#include "simulator_parts.h"
#include "state.h"
#include "state_dir.h"
#include "support/descriptor.h"
#include "support/tree.h"

#ifndef ARDUN_SIM_DEFAULT_DIR
#error "ARDUN_SIM_DEFAULT_DIR names the default state directory"
#endif
#ifndef ARDUN_SIM_DEVICE
#error "ARDUN_SIM_DEVICE names the default device description"
#endif

namespace ardunctl::simulator {

namespace {

// ---- The sim group ---------------------------------------------------------------
//
// Each command fills an Outcome: the state, the values it read or wrote,
// what changed. Its readable lines are printed from the same Outcome (unless
// ardunctl writes it as JSON), and a failure is said once on standard error.

int failed(Outcome &outcome, std::string line, int error = 0) {
    std::fprintf(stderr, "ardunctl: simulator: %s\n", line.c_str());
    // The line is printed before this move, which leaves it with no value to rely on. An error of
    // 0, the default, means that no system call is to blame.
    outcome.error = std::move(line);
    outcome.error_number = error;
    return kFailed;
}

// A failure the state's helpers have said already.
int failed_opening(Outcome &outcome) {
    outcome.error = last_failure();
    return kFailed;
}

// Prints nothing when the answer is to be JSON, so a command must also put what it reports into
// its Outcome; these lines alone would be lost there.
void print_lines(const Invocation &invocation, const std::vector<std::string> &lines) {
    if (invocation.json) return;
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
}

// Takes the old swap and loop devices down, reads the description whole into memory, then lays the
// device out from that text. With no argument, a state already laid out is made again from its own
// description.
int reset(const Invocation &invocation, const std::vector<std::string> &args, Outcome &outcome) {
    if (args.size() > 1) return kUsage;
    State state;
    if (!open_state(invocation, state)) return failed_opening(outcome);
    outcome.members.push_back(Member::of("state", state.shown));
    outcome.lists = Outcome::Lists::Notes;
    // A reference into the outcome: what the teardown and the layout note is in there even when a
    // later step fails and nothing gets printed.
    std::vector<std::string> &notes = outcome.differences.notes;
    sim::tear_down_loops(state, notes);
    // The name to report: the argument if given, else the state's own device.desc if laid out,
    // else the built-in default.
    const std::string source = !args.empty() ? args[0] : state.laid_out() ? state.shown + "/device.desc" : ARDUN_SIM_DEVICE;
    std::string text;  // the old state's own copy goes with it
    // Only a laid-out state with no argument reads state.description() instead of the name shown.
    // The || keeps lay_out() from running unless the description was read.
    if (!read_description(!args.empty() || !state.laid_out() ? source : state.description(), text) ||
        !lay_out(state, source, text, notes)) {
        return failed_opening(outcome);
    }
    outcome.members.push_back(Member::of("device", source));
    std::string done = "laid out a fresh device in ";
    done.append(state.shown);
    print_lines(invocation, notes);
    print_lines(invocation, {done});
    return 0;
}

int teardown(const Invocation &invocation, const std::vector<std::string> &args, Outcome &outcome) {
    if (!args.empty()) return kUsage;
    State state;
    if (!open_state(invocation, state)) return failed_opening(outcome);
    outcome.members.push_back(Member::of("state", state.shown));
    outcome.lists = Outcome::Lists::Notes;
    std::vector<std::string> &notes = outcome.differences.notes;
    // A state never laid out skips the loop devices, but the kept mounts are dropped either way.
    if (state.laid_out()) sim::tear_down_loops(state, notes);
    sim::mounts::drop(state);
    print_lines(invocation, notes.empty() ? std::vector<std::string>{"no loop device or swap area to tear down"} : notes);
    return 0;
}

// Why a sim command may not touch path, or "": it names a file of the
// device trees, reached with no link followed.
std::string refusal(const std::string &path) {
    // The form of the path is judged before its place, so a path that fails both is told the
    // reason for its form.
    if (std::string why = sim::beneath::unfit_path(path); !why.empty()) return why;
    if (!sim::in_device_tree(path)) return "it lies outside the simulated device's trees (/sys, /proc/sys/vm, /dev, /data)";
    return "";
}

// A refusal is the simulator's own judgement of the path: no system call
// failed, so it carries no errno.
bool refused(const std::string &path, Outcome &outcome) {
    const std::string why = refusal(path);
    if (why.empty()) return false;
    std::string line = "refusing ";
    line.append(path).append(": ").append(why);
    // The status failed() returns is not needed: true tells the caller that the refusal is already
    // said and recorded, and the caller returns kFailed itself.
    failed(outcome, line);
    return true;
}

int no_node(Outcome &outcome, const std::string &path, int error) {
    std::string line = path;
    line.append(" is no node of the simulated device");
    // Only a link met on the way or a step out of the tree needs explaining; for a path that is
    // just absent the sentence is enough. The number is recorded in both cases.
    if (error == ELOOP || error == EXDEV) line.append(": ").append(sim::beneath::reason(error));
    return failed(outcome, line, error);
}

// An empty filter takes every change. Otherwise the kind must be equal as a whole, while the
// subject and the readable line need only contain the filter.
bool matches(const Change &c, const std::string &filter) {
    return filter.empty() || c.kind == filter || c.subject.find(filter) != std::string::npos ||
           readable(c).find(filter) != std::string::npos;
}

// Zram 0 on loop 7 with 536870912 bytes gives "/dev/block/zram0: /dev/loop7, 512 MiB, swap on".
// The shift rounds down, so a size below 1 MiB shows as 0.
std::string loop_line(const LoopDevice &l) {
    std::string line = "/dev/block/zram";
    line.append(std::to_string(l.zram)).append(": /dev/loop").append(std::to_string(l.loop)).append(", ");
    line.append(std::to_string(l.size >> 20)).append(" MiB, ").append(l.swapping ? "swap on" : "swap off");
    return line;
}

// The value of the node path when no change names it: "" and false when
// it is no regular file of the device; a failed walk through a link or
// out of the tree is a failure of its own.
bool unchanged_value(const State &state, const std::string &path, std::string &value, int &walk_error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the node is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; the S_ISREG test then turns both away.
    const support::Descriptor node(state.open_in_device(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    // errno is taken here, before fstat() can change it. A node that is merely absent leaves 0,
    // which show() passes over in silence.
    walk_error = !node.is_open() && (errno == ELOOP || errno == EXDEV) ? errno : 0;
    struct stat st;
    // Reading through the descriptor gives the very file that fstat() judged, where a second walk
    // of the path could meet another.
    if (!node.is_open() || ::fstat(node.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !sim::read_text("/proc/self/fd/" + std::to_string(node.get()), value)) {
        return false;
    }
    // One newline goes, no more: "1\n" becomes "1", but "1\n\n" keeps its first.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return true;
}

// Compares the baseline kept at the layout with a snapshot taken now, filters the differences,
// then adds the loop devices. Changes go both to shown, for printing, and to the outcome.
int show(const Invocation &invocation, const std::vector<std::string> &args, Outcome &outcome) {
    if (args.size() > 1) return kUsage;
    State state;
    sim::Device device;
    if (!open_device(invocation, state, device)) return failed_opening(outcome);
    const std::string filter = args.empty() ? "" : args[0];
    outcome.members.push_back(Member::of("state", state.shown));
    outcome.members.push_back(Member::of("filter", filter));
    outcome.lists = Outcome::Lists::Changes;
    sim::Snapshot baseline;
    if (!sim::load_baseline(state, baseline)) {
        std::string line = "no baseline in ";
        return failed(outcome, line.append(state.shown).append("; run 'sim reset'"));
    }
    std::vector<Change> shown;
    for (const Change &c : sim::changes(state, baseline, sim::take_snapshot(state))) {
        if (!matches(c, filter)) continue;
        shown.push_back(c);
        outcome.differences.changes.push_back({c.kind, c.subject, c.before, c.after, readable(c)});
    }
    std::vector<std::string> lines;  // below the changes
    for (const sim::Loop &l : sim::recorded_loops(state)) {
        const LoopDevice loop{.zram = l.zram, .loop = l.number, .size = l.size, .swapping = sim::swapping_on(l)};
        std::string line = loop_line(loop);
        // Loop devices are filtered by their readable line, so "zram1" also finds zram10.
        if (!filter.empty() && line.find(filter) == std::string::npos && filter != "swap") continue;
        outcome.loops.push_back(loop);
        lines.push_back(std::move(line));
    }
    // A filter that starts with a slash and matches no change may be a node's full path, so its
    // present value is shown. The path is judged only here, because any other filter is just text
    // to search for and opens nothing.
    if (shown.empty() && !filter.empty() && filter[0] == '/') {
        if (refused(filter, outcome)) return kFailed;
        std::string value;
        int walk_error = 0;
        if (unchanged_value(state, filter, value, walk_error)) {
            outcome.members.push_back(Member::of("path", filter));
            outcome.members.push_back(Member::of("value", value));
            lines.push_back(filter + ": " + sim::escaped(value) + " (unchanged)");
        } else if (walk_error != 0) {
            return no_node(outcome, filter, walk_error);
        }
    }
    if (!invocation.json) print_changes(("changed since the layout (" + state.shown + "):").c_str(), shown, lines);
    return 0;
}

// The state a command that takes a path works on: the path judged first,
// then the device opened (laid out on first use). 0, or kFailed with the
// failure in outcome.
int open_for_path(const Invocation &invocation, const std::string &path, State &state, Outcome &outcome) {
    // Judging comes first so that a refused path does not cause a device to be laid out.
    if (refused(path, outcome)) return kFailed;
    sim::Device device;
    if (!open_device(invocation, state, device)) return failed_opening(outcome);
    outcome.members.push_back(Member::of("state", state.shown));
    return 0;
}

// A system call on path failed: what it was doing, and errno.
int failed_call(Outcome &outcome, const char *doing, const std::string &path) {
    // Saved before the strings are built, since an allocation may change errno. Callers must
    // therefore come here straight after the call that failed.
    const int error = errno;
    std::string line = doing;
    return failed(outcome, line.append(path).append(": ").append(std::strerror(error)), error);
}

int set(const Invocation &invocation, const std::vector<std::string> &args, Outcome &outcome) {
    // The path must be absolute, but the value may be empty: the node then holds a lone newline.
    if (args.size() != 2 || args[0].empty() || args[0][0] != '/') return kUsage;
    State state;
    if (const int status = open_for_path(invocation, args[0], state, outcome); status != 0) return status;
    const support::Descriptor node(state.open_in_device(args[0], O_RDWR | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!node.is_open() || ::fstat(node.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A node that opened but is no regular file failed no system call, hence 0.
        return no_node(outcome, args[0], node.is_open() ? 0 : errno);
    }
    std::string before;
    // The old value has to be read before ftruncate() empties the node.
    sim::read_text("/proc/self/fd/" + std::to_string(node.get()), before);
    const std::string after = args[1] + "\n";
    // Without the truncation a shorter value would leave a tail: "5\n" over "100\n" would read
    // "5\n0\n". A partial write counts as a failure too.
    if (::ftruncate(node.get(), 0) != 0 ||
        ::pwrite(node.get(), after.data(), after.size(), 0) != static_cast<ssize_t>(after.size())) {
        return failed_call(outcome, "cannot write ", args[0]);
    }
    if (!before.empty() && before.back() == '\n') before.pop_back();
    outcome.members.push_back(Member::of("path", args[0]));
    outcome.members.push_back(Member::of("before", before));
    outcome.members.push_back(Member::of("after", args[1]));
    std::string line = args[0];
    line.append(": ").append(sim::escaped(before)).append(" -> ").append(sim::escaped(args[1]));
    print_lines(invocation, {line});
    return 0;
}

// Takes a node, or a directory and all it holds, away from the simulated
// device, as a phone without it would be.
int remove_node(const Invocation &invocation, const std::vector<std::string> &args, Outcome &outcome) {
    if (args.size() != 1 || args[0].empty() || args[0][0] != '/') return kUsage;
    State state;
    if (const int status = open_for_path(invocation, args[0], state, outcome); status != 0) return status;
    // "/sys/class/foo" splits into the parent "/sys/class/" and the name "foo"; "/data" into "/"
    // and "data". A path that ends in a slash gives an empty name, which is turned down below.
    const size_t slash = args[0].find_last_of('/');
    const std::string name = args[0].substr(slash + 1);
    const support::Descriptor parent(state.open_in_device(args[0].substr(0, slash + 1), O_RDONLY | O_DIRECTORY));
    struct stat st;
    // The last piece is not followed either, so a link is examined as itself. st is filled before
    // the removal because afterwards nothing is left to tell a directory from a file.
    if (!parent.is_open() || name.empty() || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return no_node(outcome, args[0], parent.is_open() && name.empty() ? 0 : errno);
    }
    if (!support::remove_tree(parent.get(), name.c_str())) {
        return failed_call(outcome, "cannot remove ", args[0]);
    }
    const bool directory = S_ISDIR(st.st_mode);
    outcome.members.push_back(Member::of("path", args[0]));
    outcome.members.push_back(Member::flag_of("directory", directory));
    std::string line = "removed ";
    print_lines(invocation, {line.append(args[0]).append(directory ? " and all it held" : "")});
    return 0;
}

// One row serves the dispatch, the help and the usage error. run gets the words after its own and
// returns 0, kFailed or kUsage; kUsage must come before it prints or opens anything, as command()
// then writes the message.
struct SimCommand {
    const char *word;
    const char *usage;
    const char *help;
    int (*run)(const Invocation &, const std::vector<std::string> &, Outcome &);
};
constexpr SimCommand kSimCommands[] = {
    {"reset", "sim reset [DEVICE_FILE]", "switch swap off, detach the loop devices, lay the device out afresh", reset},
    {"show", "sim show [FILTER]", "what changed since the layout (FILTER: a path piece or a kind)", show},
    {"set", "sim set PATH VALUE", "change a node as the kernel would (a frequency, a battery level)", set},
    {"remove", "sim remove PATH", "take a node (or a directory and all it holds) away from the device", remove_node},
    {"teardown", "sim teardown", "switch swap off and detach the loop devices, keep the state", teardown},
};


}  // namespace

bool built_in() { return true; }
std::string default_state_dir() { return ARDUN_SIM_DEFAULT_DIR; }

void print_help(std::FILE *out) {
    std::fprintf(out, "sim: the device simulator (state in DIR of --sim, default %s)\n", ARDUN_SIM_DEFAULT_DIR);
    // The usage column is 26 wide; a longer usage text would push its help out of line.
    for (const SimCommand &c : kSimCommands) std::fprintf(out, "  ardunctl --sim [DIR] %-26s %s\n", c.usage, c.help);
}

// Words {"set", "/sys/x", "5"} run set() with {"/sys/x", "5"} and record the command as "sim set".
// The outcome is emptied first, so one used before carries nothing over.
int command(const Invocation &invocation, const std::vector<std::string> &words, Outcome &outcome) {
    outcome = {};
    outcome.command = "sim";
    for (const SimCommand &c : kSimCommands) {
        if (words.empty() || words[0] != c.word) continue;
        outcome.command.append(" ").append(c.word);
        const int status = c.run(invocation, {words.begin() + 1, words.end()}, outcome);
        outcome.ok = status == 0;
        if (status == kUsage) {
            outcome.error = "usage: ardunctl --sim [DIR] ";
            outcome.error.append(c.usage);
            std::fprintf(stderr, "ardunctl: %s\n", outcome.error.c_str());
        }
        return status;
    }
    // Reached when no row matched, so the recorded command stays plain "sim". The message and the
    // help both go to standard error, leaving standard output to the commands' results.
    if (words.empty()) {
        outcome.error = "missing command after 'sim'";
    } else {
        outcome.error.append("unknown command 'sim ").append(words[0]).append("'");
    }
    std::fprintf(stderr, "ardunctl: %s\n", outcome.error.c_str());
    print_help(stderr);
    return kUsage;
}

}  // namespace ardunctl::simulator
