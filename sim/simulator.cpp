// The device simulator behind "ardunctl --sim": each invocation runs in a
// child process inside a private mount namespace whose root is the state
// directory's device tree, with the rest of the machine bound into it, so
// the library meets its real paths. The parent stays outside, follows the
// zram sizes with loop devices and reports what the call changed.
#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "checkpoint.h"
#include "interpose.h"
#include "loops.h"
#include "memsw_driver.h"
#include "mount_namespace.h"
#include "simulator.h"
#include "state.h"

#ifndef ARDUN_SIM_DEFAULT_DIR
#error "ARDUN_SIM_DEFAULT_DIR names the default state directory"
#endif
#ifndef ARDUN_SIM_DEVICE
#error "ARDUN_SIM_DEVICE names the default device description"
#endif

namespace ardunctl::simulator {
namespace {

using sim::Change;
using sim::State;

constexpr int kFailed = 1, kUsage = 2;

int g_android_journal = -1;

void android_record(const __android_logger_data *data, const char *message) {
    static const char kLetters[] = "??VDIWEF";
    const int p = data->priority;
    std::string line = std::string(1, p >= 0 && p < 8 ? kLetters[p] : '?') + " " + (data->tag ? data->tag : "") +
                       ": " + sim::escaped(message != nullptr ? message : "");
    while (line.size() >= 2 && line.compare(line.size() - 2, 2, "\\n") == 0) line.resize(line.size() - 2);
    line += "\n";
    if (::write(g_android_journal, line.data(), line.size()) < 0) {
    }
}

// Follows the library's Android-log records into the journal instead of the terminal.
void follow_android_log(const std::string &library) {
    ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);  // a failure shows when the command runs
    using SetLogger = void (*)(__android_logger_function);
    if (auto set = reinterpret_cast<SetLogger>(::dlsym(RTLD_DEFAULT, "__android_log_set_logger"))) {
        set(android_record);
    }
}

std::set<std::string> mount_lines() {
    std::set<std::string> lines;
    std::string text;
    sim::read_text("/proc/self/mountinfo", text);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.insert(line);
    return lines;
}

// "mount point, type, source, options" of each mount the call made.
void journal_new_mounts(const std::set<std::string> &before, const State &state) {
    std::string out;
    for (const std::string &line : mount_lines()) {
        if (before.count(line)) continue;
        std::istringstream in(line);
        std::vector<std::string> f;
        std::string w;
        while (in >> w) f.push_back(w);
        size_t dash = 0;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 5 || dash + 3 >= f.size() + 1) continue;
        out += f[4] + " " + (dash + 1 < f.size() ? f[dash + 1] : "?") + " " + (dash + 2 < f.size() ? f[dash + 2] : "?") +
               " " + (dash + 3 < f.size() ? f[dash + 3] : "") + "\n";
    }
    if (out.empty()) return;
    const int fd = state.open_journal("mounts");
    if (fd < 0) return;
    if (::write(fd, out.data(), out.size()) < 0) {
    }
    ::close(fd);
}

void drain_fifo(int fifo, const State &state, const char *journal) {
    if (fifo < 0) return;
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fifo, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.empty()) return;
    const int fd = state.open_journal(journal);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) < 0) {
    }
    ::close(fd);
}

[[noreturn]] void child_failed(const std::string &what) {
    std::fprintf(stderr, "ardunctl: simulator: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(kFailed);
}

void check(bool ok) {
    if (!ok) child_failed(mountns::last_failure());
}

// What the child's calls did so far, put where the parent's snapshot sees
// it: the driver's thresholds, the mounts made since the last time, the
// wsevents records. Runs after the call, and at each step of a script.
struct Settle {
    const State *state = nullptr;
    int wsevents_fd = -1;
    std::set<std::string> mounts;  // those already journaled (or there before the call)
};
Settle g_settle;

void settle() {
    if (g_settle.state == nullptr) return;
    sim::memsw_driver::save();
    journal_new_mounts(g_settle.mounts, *g_settle.state);
    g_settle.mounts = mount_lines();
    drain_fifo(g_settle.wsevents_fd, *g_settle.state, "wsevents");
}

struct Node {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

Node open_node(const State &state, const sim::Device &device, sim::Entry::Kind kind, int flags) {
    Node node;
    const sim::Entry *e = device.find(kind);
    if (e == nullptr) return node;
    const std::string path = state.on_host(e->path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return node;
    node.dev = st.st_dev;
    node.ino = st.st_ino;
    if (flags >= 0) node.fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return node;
}

// The child's side: lay the device over the real paths, then call.
int enter_and_call(const State &state, const sim::Device &device, const Invocation &invocation,
                   const std::function<int(std::FILE *)> &call, std::FILE *out) {
    const std::string root = state.device();
    check(mountns::enter_private());
    check(mountns::bind(root, root));
    check(mountns::mirror_root(root, {"dev", "sys", "proc", "data"}));
    const int vm = ::open((root + "/proc/sys/vm").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (vm < 0) child_failed("no " + root + "/proc/sys/vm: " + std::strerror(errno));
    check(mountns::bind("/proc", root + "/proc", true));
    check(mountns::bind("/proc/self/fd/" + std::to_string(vm), root + "/proc/sys/vm"));
    ::close(vm);

    sim::interpose::Setup setup;
    struct stat st;
    if (::stat(root.c_str(), &st) == 0) setup.device_fs = st.st_dev;
    const Node kmsg = open_node(state, device, sim::Entry::Kind::Kmsg, -1);
    setup.kmsg_dev = kmsg.dev;
    setup.kmsg_ino = kmsg.ino;
    setup.kmsg_journal = state.open_journal("kmsg");
    std::string error;
    if (!sim::memsw_driver::start(state, device, error)) child_failed(error);
    const Node wsevents = open_node(state, device, sim::Entry::Kind::Wsevents, O_RDWR | O_NONBLOCK);
    g_android_journal = state.open_journal("android");

    check(mountns::change_root(root));
    ::setenv("ARDUN_PROPERTY_DIR", state.properties().c_str(), 1);
    ::setenv("ARDUN_STANDIN_DIR", state.standins().c_str(), 1);
    sim::interpose::arm(setup);
    follow_android_log(invocation.library);

    g_settle = {&state, wsevents.fd, mount_lines()};
    const int status = call(out);
    std::fflush(out);
    settle();
    return status;
}

struct Label {
    const char *kind;
    const char *text;
};
constexpr Label kLabels[] = {
    {"node", ""},
    {"mode", "owner and mode of "},
    {"new", "new "},
    {"removed", "removed "},
    {"property", "property "},
    {"standin", "stand-in state "},
    {"request", "service request: "},
    {"display", "display library: "},
    {"perf", "performance library: "},
    {"kmsg", "kernel log: "},
    {"wsevents", "wsevents: "},
    {"log", "android log: "},
    {"mount", "mounted: "},
    {"driver", "driver: "},
    {"driver-state", "driver state "},
};

std::string readable(const Change &c) {
    std::string label = c.kind + ": ";
    for (const Label &l : kLabels) {
        if (c.kind == l.kind) label = l.text;
    }
    if (c.subject.empty()) return label + c.after;
    if (c.kind == "new") return label + c.subject + ": " + c.after;
    if (c.kind == "removed") return label + c.subject;
    return label + c.subject + ": " + c.before + " -> " + c.after;
}

std::string json_text(const std::string &text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char code[8];
            (void)std::snprintf(code, sizeof code, "\\u%04x", ch);
            out += code;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string json_changes(const std::vector<Change> &changes, const std::vector<std::string> &notes) {
    std::string out = "\"changes\":[";
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change &c = changes[i];
        if (i != 0) out += ',';
        out += std::string("{\"kind\":") + json_text(c.kind) + ",\"subject\":" + json_text(c.subject) +
               ",\"before\":" + json_text(c.before) + ",\"after\":" + json_text(c.after) + "}";
    }
    out += "],\"notes\":[";
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i != 0) out += ',';
        out += json_text(notes[i]);
    }
    return out + "]";
}

void print_changes(const char *heading, const std::vector<Change> &changes, const std::vector<std::string> &notes) {
    std::printf("%s\n", heading);
    if (changes.empty() && notes.empty()) std::printf("    (nothing)\n");
    for (const Change &c : changes) std::printf("    %s\n", readable(c).c_str());
    for (const std::string &n : notes) std::printf("    %s\n", n.c_str());
    std::fflush(stdout);
}

bool inside_device_paths(const std::string &dir) {
    for (const char *top : {"/dev", "/sys", "/proc", "/data"}) {
        const size_t n = std::strlen(top);
        if (dir.compare(0, n, top) == 0 && (dir.size() == n || dir[n] == '/')) return true;
    }
    return false;
}

// Why an existing state directory is not the caller's private one, or "".
// Its files decide what a privileged host loads and writes, so it must not
// be a link, someone else's, or writable by group or others.
std::string unfit_state_dir(const std::string &dir) {
    struct stat status;
    if (::lstat(dir.c_str(), &status) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(status.st_mode)) return "it is not a directory";
    if (status.st_uid != ::geteuid()) {
        return "it belongs to uid " + std::to_string(status.st_uid) + ", not to uid " + std::to_string(::geteuid());
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "group or others can write to it";
    return "";
}

// The state directory as an absolute path, laid out on first use.
bool open_state(const Invocation &invocation, State &state, sim::Device &device, bool lay_out_if_new) {
    std::string dir = invocation.state_dir;
    if (dir.empty()) {
        std::fprintf(stderr, "ardunctl: simulator: no state directory\n");
        return false;
    }
    if (dir[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
        dir = std::string(cwd) + "/" + dir;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (inside_device_paths(dir)) {
        std::fprintf(stderr, "ardunctl: simulator: %s lies under a path the simulator lays over\n", dir.c_str());
        return false;
    }
    if (const std::string why = unfit_state_dir(dir); !why.empty()) {
        std::fprintf(stderr, "ardunctl: simulator: refusing %s: %s\n", dir.c_str(), why.c_str());
        return false;
    }
    state.dir = dir;
    std::string error;
    if (!state.laid_out()) {
        if (!lay_out_if_new) return true;
        if (!sim::lay_out(state, ARDUN_SIM_DEVICE, error)) {
            std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
            return false;
        }
        std::fprintf(stderr, "ardunctl: simulator: laid out %s in %s\n", ARDUN_SIM_DEVICE, dir.c_str());
    }
    if (!sim::load_description(state.description(), device, error)) {
        std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
        return false;
    }
    return true;
}

// ---- The sim group ---------------------------------------------------------------

int reset(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() > 1) return kUsage;
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, false)) return kFailed;
    std::vector<std::string> notes;
    sim::tear_down_loops(state, notes);
    std::string description = ARDUN_SIM_DEVICE;
    if (!args.empty()) {
        description = args[0];
    } else if (state.laid_out()) {
        description = state.description();
    }
    std::string copy;  // the old state's own copy goes with it
    if (!sim::read_text(description, copy)) {
        std::fprintf(stderr, "ardunctl: simulator: cannot read %s\n", description.c_str());
        return kFailed;
    }
    std::string error;
    sim::Device checked;  // judged as the user's file, before anything is laid out
    if (!support::parse_description(copy, description, checked, error)) {
        std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
        return kFailed;
    }
    const std::string staged = state.dir + ".device";
    sim::write_text(staged, copy);
    const bool ok = sim::lay_out(state, staged, error);
    ::unlink(staged.c_str());
    if (!ok) {
        std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
        return kFailed;
    }
    for (const std::string &n : notes) std::printf("%s\n", n.c_str());
    std::printf("laid out a fresh device in %s\n", state.dir.c_str());
    return 0;
}

int teardown(const Invocation &invocation, const std::vector<std::string> &args) {
    if (!args.empty()) return kUsage;
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, false)) return kFailed;
    std::vector<std::string> notes;
    if (state.laid_out()) sim::tear_down_loops(state, notes);
    for (const std::string &n : notes) std::printf("%s\n", n.c_str());
    if (notes.empty()) std::printf("no loop device or swap area to tear down\n");
    return 0;
}

bool matches(const Change &c, const std::string &filter) {
    return filter.empty() || c.kind == filter || c.subject.find(filter) != std::string::npos ||
           readable(c).find(filter) != std::string::npos;
}

int show(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() > 1) return kUsage;
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, true)) return kFailed;
    const std::string filter = args.empty() ? "" : args[0];
    sim::Snapshot baseline;
    if (!sim::load_baseline(state, baseline)) {
        std::fprintf(stderr, "ardunctl: simulator: no baseline in %s; run 'sim reset'\n", state.dir.c_str());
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
        std::string value;
        if (sim::read_text(state.on_host(filter), value)) {
            if (!value.empty() && value.back() == '\n') value.pop_back();
            notes.push_back(filter + ": " + sim::escaped(value) + " (unchanged)");
        }
    }
    if (invocation.json) {
        std::printf("{\"state\":%s,%s}\n", json_text(state.dir).c_str(), json_changes(shown, notes).c_str());
        return 0;
    }
    print_changes(("changed since the layout (" + state.dir + "):").c_str(), shown, notes);
    return 0;
}

int set(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() != 2 || args[0].empty() || args[0][0] != '/') return kUsage;
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, true)) return kFailed;
    const std::string host = state.on_host(args[0]);
    struct stat st;
    if (args[0].find("/../") != std::string::npos || ::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "ardunctl: simulator: %s is no node of the simulated device\n", args[0].c_str());
        return kFailed;
    }
    std::string before;
    sim::read_text(host, before);
    if (!sim::write_text(host, args[1] + "\n")) return kFailed;
    if (!before.empty() && before.back() == '\n') before.pop_back();
    std::printf("%s: %s -> %s\n", args[0].c_str(), sim::escaped(before).c_str(), sim::escaped(args[1]).c_str());
    return 0;
}

// Takes a node, or a directory and all it holds, away from the simulated
// device, as a phone without it would be.
int remove_node(const Invocation &invocation, const std::vector<std::string> &args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] != '/') return kUsage;
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, true)) return kFailed;
    bool in_tree = false;
    for (const char *tree : sim::kDeviceTrees) {
        const size_t n = std::strlen(tree);
        in_tree = in_tree || (args[0].compare(0, n, tree) == 0 && args[0].size() > n && args[0][n] == '/');
    }
    const std::string host = state.on_host(args[0]);
    struct stat st;
    if (!in_tree || args[0].find("/..") != std::string::npos || ::lstat(host.c_str(), &st) != 0) {
        std::fprintf(stderr, "ardunctl: simulator: %s is no node of the simulated device\n", args[0].c_str());
        return kFailed;
    }
    if (!sim::remove_tree(host)) {
        std::fprintf(stderr, "ardunctl: simulator: cannot remove %s: %s\n", args[0].c_str(), std::strerror(errno));
        return kFailed;
    }
    std::printf("removed %s%s\n", args[0].c_str(), S_ISDIR(st.st_mode) ? " and all it held" : "");
    return 0;
}

// "/dev/block/zramN (/dev/loopM)" of each loop device the kernel swaps on.
std::set<std::string> swapping_devices(const State &state) {
    std::set<std::string> out;
    for (const sim::Loop &l : sim::recorded_loops(state)) {
        if (sim::swapping_on(l)) {
            out.insert("/dev/block/zram" + std::to_string(l.zram) + " (/dev/loop" + std::to_string(l.number) + ")");
        }
    }
    return out;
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

int run(const Invocation &invocation, const std::function<int(std::FILE *)> &call) {
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, true)) return kFailed;
    const sim::Snapshot before = sim::take_snapshot(state);
    const std::set<std::string> swapping = swapping_devices(state);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return kFailed;
    if (pid == 0) _exit(enter_and_call(state, device, invocation, call, stdout));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::vector<std::string> notes;
    const std::set<std::string> now_swapping = swapping_devices(state);
    for (const std::string &d : now_swapping) {
        if (!swapping.count(d)) notes.push_back("the kernel swaps on " + d);
    }
    for (const std::string &d : swapping) {
        if (!now_swapping.count(d)) notes.push_back("the kernel no longer swaps on " + d);
    }
    sim::follow_zram_sizes(state, device, notes);
    const std::vector<Change> changes = sim::changes(state, before, sim::take_snapshot(state));
    print_changes("  what changed:", changes, notes);
    return code;
}

namespace {

// What changed since before (which becomes now), with the loop devices
// following the zram sizes first, as after a single call.
Differences differences_since(const State &state, const sim::Device &device, sim::Snapshot &before,
                              std::set<std::string> &swapping) {
    Differences out;
    const std::set<std::string> now_swapping = swapping_devices(state);
    for (const std::string &d : now_swapping) {
        if (!swapping.count(d)) out.notes.push_back("the kernel swaps on " + d);
    }
    for (const std::string &d : swapping) {
        if (!now_swapping.count(d)) out.notes.push_back("the kernel no longer swaps on " + d);
    }
    swapping = now_swapping;
    sim::follow_zram_sizes(state, device, out.notes);
    sim::Snapshot now = sim::take_snapshot(state);
    for (const Change &c : sim::changes(state, before, now)) {
        out.changes.push_back({c.kind, c.subject, c.before, c.after, readable(c)});
    }
    before = std::move(now);
    return out;
}

}  // namespace

int run_steps(const Invocation &invocation, const std::function<int(std::FILE *, const Checkpoint &)> &body) {
    State state;
    sim::Device device;
    if (!open_state(invocation, state, device, true)) return kFailed;
    // What the first step changed is measured from here, before the child runs.
    sim::Snapshot before = sim::take_snapshot(state);
    std::set<std::string> swapping = swapping_devices(state);
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return kFailed;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return kFailed;
    }
    if (pid == 0) {
        ::close(channel[0]);
        const int parent = channel[1];
        const Checkpoint checkpoint = [parent] {
            std::fflush(stdout);
            settle();
            Differences answer;
            if (!sim::checkpoint::ask(parent) || !sim::checkpoint::receive(parent, answer)) {
                answer.notes.emplace_back("(the simulator did not answer)");
            }
            return answer;
        };
        _exit(enter_and_call(state, device, invocation, [&](std::FILE *out) { return body(out, checkpoint); },
                             stdout));
    }
    ::close(channel[1]);
    while (sim::checkpoint::wait_for_question(channel[0])) {
        if (!sim::checkpoint::send_all(channel[0],
                                       sim::checkpoint::encode(differences_since(state, device, before, swapping)))) {
            break;
        }
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ardunctl::simulator
