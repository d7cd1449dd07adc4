// The "sim" group: reset, show, set, remove and teardown of the simulated device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "beneath.h"
#include "loops.h"
#include "mounts.h"
#include "simulator.h"
#include "simulator_parts.h"
#include "state.h"
#include "state_dir.h"
#include "support/descriptor.h"

#ifndef ARDUN_SIM_DEFAULT_DIR
#error "ARDUN_SIM_DEFAULT_DIR names the default state directory"
#endif
#ifndef ARDUN_SIM_DEVICE
#error "ARDUN_SIM_DEVICE names the default device description"
#endif

namespace ardunctl::simulator {

namespace {

// ---- The sim group ---------------------------------------------------------------

int reset(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() > 1) return kUsage;
    State state;
    if (!open_state(invocation, state)) return kFailed;
    std::vector<std::string> notes;
    sim::tear_down_loops(state, notes);
    const std::string source = !args.empty() ? args[0] : state.laid_out() ? state.shown + "/device.desc" : ARDUN_SIM_DEVICE;
    std::string text;  // the old state's own copy goes with it
    if (!read_description(!args.empty() || !state.laid_out() ? source : state.description(), text) ||
        !lay_out(state, source, text, notes)) {
        return kFailed;
    }
    for (const std::string &n : notes) std::printf("%s\n", n.c_str());
    std::printf("laid out a fresh device in %s\n", state.shown.c_str());
    return 0;
}

int teardown(const Invocation &invocation, const std::vector<std::string> &args) {
    if (!args.empty()) return kUsage;
    State state;
    if (!open_state(invocation, state)) return kFailed;
    std::vector<std::string> notes;
    if (state.laid_out()) sim::tear_down_loops(state, notes);
    sim::mounts::drop(state);
    for (const std::string &n : notes) std::printf("%s\n", n.c_str());
    if (notes.empty()) std::printf("no loop device or swap area to tear down\n");
    return 0;
}

// Why a sim command may not touch path, or "": it names a file of the
// device trees, reached with no link followed.
std::string refusal(const std::string &path) {
    if (std::string why = sim::beneath::unfit_path(path); !why.empty()) return why;
    if (!sim::in_device_tree(path)) return "it lies outside the simulated device's trees (/sys, /proc/sys/vm, /dev, /data)";
    return "";
}

bool refused(const std::string &path) {
    const std::string why = refusal(path);
    if (why.empty()) return false;
    std::fprintf(stderr, "ardunctl: simulator: refusing %s: %s\n", path.c_str(), why.c_str());
    return true;
}

void no_node(const std::string &path, int error) {
    const std::string why = error == ELOOP || error == EXDEV ? ": " + sim::beneath::reason(error) : "";
    std::fprintf(stderr, "ardunctl: simulator: %s is no node of the simulated device%s\n", path.c_str(), why.c_str());
}

bool matches(const Change &c, const std::string &filter) {
    return filter.empty() || c.kind == filter || c.subject.find(filter) != std::string::npos ||
           readable(c).find(filter) != std::string::npos;
}

int show(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() > 1) return kUsage;
    State state;
    sim::Device device;
    if (!open_device(invocation, state, device)) return kFailed;
    const std::string filter = args.empty() ? "" : args[0];
    sim::Snapshot baseline;
    if (!sim::load_baseline(state, baseline)) {
        std::fprintf(stderr, "ardunctl: simulator: no baseline in %s; run 'sim reset'\n", state.shown.c_str());
        return kFailed;
    }
    std::vector<Change> all = sim::changes(state, baseline, sim::take_snapshot(state)), shown;
    for (const Change &c : all) {
        if (matches(c, filter)) shown.push_back(c);
    }
    std::vector<std::string> notes;
    for (const sim::Loop &l : sim::recorded_loops(state)) {
        std::string note = "/dev/block/zram" + std::to_string(l.zram) + ": /dev/loop" + std::to_string(l.number) +
                           ", " + std::to_string(l.size >> 20) + " MiB, " + (sim::swapping_on(l) ? "swap on" : "swap off");
        if (filter.empty() || note.find(filter) != std::string::npos || filter == "swap") notes.push_back(note);
    }
    if (shown.empty() && !filter.empty() && filter[0] == '/') {
        if (refused(filter)) return kFailed;
        std::string value;
        const support::Descriptor node(state.open_in_device(filter, O_RDONLY | O_NONBLOCK | O_NOCTTY));
        if (!node.is_open() && (errno == ELOOP || errno == EXDEV)) {
            no_node(filter, errno);
            return kFailed;
        }
        struct stat st;
        if (node.is_open() && ::fstat(node.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            sim::read_text("/proc/self/fd/" + std::to_string(node.get()), value)) {
            if (!value.empty() && value.back() == '\n') value.pop_back();
            notes.push_back(filter + ": " + sim::escaped(value) + " (unchanged)");
        }
    }
    if (invocation.json) {
        std::printf("{\"state\":%s,%s}\n", json_text(state.shown).c_str(), json_changes(shown, notes).c_str());
        return 0;
    }
    print_changes(("changed since the layout (" + state.shown + "):").c_str(), shown, notes);
    return 0;
}

int set(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() != 2 || args[0].empty() || args[0][0] != '/') return kUsage;
    if (refused(args[0])) return kFailed;
    State state;
    sim::Device device;
    if (!open_device(invocation, state, device)) return kFailed;
    const support::Descriptor node(state.open_in_device(args[0], O_RDWR | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!node.is_open() || ::fstat(node.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        no_node(args[0], node.is_open() ? 0 : errno);
        return kFailed;
    }
    std::string before;
    sim::read_text("/proc/self/fd/" + std::to_string(node.get()), before);
    const std::string after = args[1] + "\n";
    if (::ftruncate(node.get(), 0) != 0 ||
        ::pwrite(node.get(), after.data(), after.size(), 0) != static_cast<ssize_t>(after.size())) {
        std::fprintf(stderr, "ardunctl: simulator: cannot write %s: %s\n", args[0].c_str(), std::strerror(errno));
        return kFailed;
    }
    if (!before.empty() && before.back() == '\n') before.pop_back();
    std::printf("%s: %s -> %s\n", args[0].c_str(), sim::escaped(before).c_str(), sim::escaped(args[1]).c_str());
    return 0;
}

// Takes a node, or a directory and all it holds, away from the simulated
// device, as a phone without it would be.
int remove_node(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] != '/') return kUsage;
    if (refused(args[0])) return kFailed;
    State state;
    sim::Device device;
    if (!open_device(invocation, state, device)) return kFailed;
    const size_t slash = args[0].find_last_of('/');
    const std::string name = args[0].substr(slash + 1);
    const support::Descriptor parent(state.open_in_device(args[0].substr(0, slash + 1), O_RDONLY | O_DIRECTORY));
    struct stat st;
    if (!parent.is_open() || name.empty() || ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        no_node(args[0], parent.is_open() ? 0 : errno);
        return kFailed;
    }
    if (!sim::remove_entry(parent.get(), name)) {
        std::fprintf(stderr, "ardunctl: simulator: cannot remove %s: %s\n", args[0].c_str(), std::strerror(errno));
        return kFailed;
    }
    std::printf("removed %s%s\n", args[0].c_str(), S_ISDIR(st.st_mode) ? " and all it held" : "");
    return 0;
}

struct SimCommand {
    const char *word;
    const char *usage;
    const char *help;
    int (*run)(const Invocation &, const std::vector<std::string> &);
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
    for (const SimCommand &c : kSimCommands) std::fprintf(out, "  ardunctl --sim [DIR] %-26s %s\n", c.usage, c.help);
}

int command(const Invocation &invocation, const std::vector<std::string> &words) {
    for (const SimCommand &c : kSimCommands) {
        if (words.empty() || words[0] != c.word) continue;
        const int status = c.run(invocation, {words.begin() + 1, words.end()});
        if (status == kUsage) std::fprintf(stderr, "ardunctl: usage: ardunctl --sim [DIR] %s\n", c.usage);
        return status;
    }
    std::fprintf(stderr, "ardunctl: %s\n", words.empty() ? "missing command after 'sim'" : ("unknown command 'sim " + words[0] + "'").c_str());
    print_help(stderr);
    return kUsage;
}

}  // namespace ardunctl::simulator
