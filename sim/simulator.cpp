// The device simulator behind "ardunctl --sim": each invocation runs in a
// child process inside a private mount namespace whose root is the state
// directory's device tree, with the rest of the machine bound into it, so
// the library meets its real paths. The parent stays outside, follows the
// zram sizes with loop devices and reports what the call changed.
#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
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
#include <mutex>
#include <thread>

#include "beneath.h"
#include "checkpoint.h"
#include "support/descriptor.h"
#include "extension_library.h"
#include "interpose.h"
#include "loops.h"
#include "memsw_driver.h"
#include "mounts.h"
#include "mount_namespace.h"
#include "simulator.h"
#include "state.h"
#include "state_dir.h"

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
        if (sim::mounts::points_mounted().count(f[4]) != 0) continue;  // journaled as the call asked for it
        out += f[4] + " " + (dash + 1 < f.size() ? f[dash + 1] : "?") + " " + (dash + 2 < f.size() ? f[dash + 2] : "?") +
               " " + (dash + 3 < f.size() ? f[dash + 3] : "") + "\n";
    }
    if (out.empty()) return;
    const support::Descriptor fd(state.open_journal("mounts"));
    if (fd.is_open() && ::write(fd.get(), out.data(), out.size()) < 0) {
    }
}

// Copies what a FIFO node receives into a journal while the call runs. A
// record bigger than the pipe would otherwise block the writer for good:
// nobody reads the node until the call is over.
class FifoDrain {
public:
    FifoDrain(int fifo, const State &state, const char *journal) : fifo_(fifo) {
        if (fifo_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        journal_ = state.open_journal(journal);
        thread_ = std::thread([this] { follow(); });
    }
    FifoDrain(const FifoDrain &) = delete;
    FifoDrain &operator=(const FifoDrain &) = delete;
    ~FifoDrain() {
        finish();
        for (int *fd : {&stop_[0], &stop_[1], &journal_, &fifo_}) support::close_descriptor(*fd);
    }

    // Takes in what the node holds now, as a step of the call ends.
    void catch_up() { copy_available(); }

    // Takes the last bytes in and stops following.
    void finish() {
        if (!thread_.joinable()) return;
        if (::write(stop_[1], "", 1) != 1) {
        }
        thread_.join();
    }

private:
    void follow() {
        struct pollfd watched[2] = {{fifo_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
            copy_available();
            if (watched[1].revents != 0) return;
        }
    }

    // One copier at a time, so that the journal keeps the bytes in order.
    void copy_available() {
        const std::lock_guard<std::mutex> one_at_a_time(copying_);
        char buffer[16384];
        ssize_t n;
        while ((n = ::read(fifo_, buffer, sizeof buffer)) > 0) {
            if (journal_ >= 0 && ::write(journal_, buffer, static_cast<size_t>(n)) != n) {
            }
        }
    }

    int fifo_;
    int stop_[2] = {-1, -1};
    int journal_ = -1;
    std::mutex copying_;
    std::thread thread_;
};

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
    FifoDrain *wsevents = nullptr;
    std::set<std::string> mounts;  // those already journaled (or there before the call)
};
Settle g_settle;

void settle() {
    if (g_settle.state == nullptr) return;
    sim::memsw_driver::save();
    journal_new_mounts(g_settle.mounts, *g_settle.state);
    g_settle.mounts = mount_lines();
    if (g_settle.wsevents != nullptr) g_settle.wsevents->catch_up();
}

struct Node {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

// A node of the description, found beneath device/ with no link followed.
Node open_node(const State &state, const sim::Device &device, sim::Entry::Kind kind, int flags) {
    Node node;
    const sim::Entry *e = device.find(kind);
    if (e == nullptr) return node;
    support::Descriptor fd(state.open_in_device(e->path, flags));
    struct stat st;
    if (!fd.is_open() || ::fstat(fd.get(), &st) != 0) return node;
    node.dev = st.st_dev;
    node.ino = st.st_ino;
    node.fd = fd.release();
    return node;
}

// What the call's zram devices follow: the state and device of the invocation.
const State *g_call_state = nullptr;
const sim::Device *g_call_device = nullptr;

// A zram device got a size within the call: its loop device now, as the
// kernel gives a sized zram device its disk at once.
void follow_zram_sizes_in_call() {
    static bool following = false;
    if (following || g_call_state == nullptr) return;
    following = true;
    std::vector<std::string> notes;  // the parent tells what the call attached
    sim::follow_zram_sizes(*g_call_state, *g_call_device, notes);
    following = false;
}

// A recording the call is asked to make (ARDUN_RECORD naming a file) is
// a file of the caller's machine, which the call sees read-only: it is
// made here, before the namespace, as the recording library makes it, and
// handed in by its descriptor ("fd:N"). When it cannot be made, the name
// stays, and the library inside says why it does not record.
void hand_in_recording() {
    const char *target = std::getenv("ARDUN_RECORD");
    if (target == nullptr || *target == '\0' || std::strncmp(target, "fd:", 3) == 0) return;
    const int fd = ::open(target, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);  // kept for the call
    if (fd >= 0) ::setenv("ARDUN_RECORD", ("fd:" + std::to_string(fd)).c_str(), 1);
}

// The child's side: lay the device over the real paths, then call. Only
// the device trees and the state directory can be written from here on:
// the rest of the machine, /proc included, is bound read-only, so nothing
// a description or a profile names reaches the host.
int enter_and_call(const State &state, const sim::Device &device, const Invocation &invocation,
                   const std::function<int(std::FILE *)> &call, std::FILE *out) {
    // Relative paths of the call (a library, a script) mean what they mean
    // to the caller: the machine is bound at the same paths inside.
    char caller_dir[PATH_MAX];
    const bool has_caller_dir = ::getcwd(caller_dir, sizeof caller_dir) != nullptr;
    hand_in_recording();
    // unshare() moves the working directory into the new namespace with
    // the process: the state directory, found there by its descriptor.
    if (::fchdir(state.fd) != 0) child_failed(std::string("cannot enter the state directory: ") + std::strerror(errno));
    check(mountns::enter_private());
    int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) child_failed(std::string("cannot open the state directory: ") + std::strerror(errno));
    const std::string root = "/proc/self/fd/" + std::to_string(here) + "/device";
    check(mountns::bind(root, root));
    if (!sim::mounts::keep_pristine_root(root)) child_failed(std::string("cannot clone the device's root: ") + std::strerror(errno));
    check(mountns::mirror_root(root, {"dev", "sys", "proc", "data"}, true));
    int vm = ::open((root + "/proc/sys/vm").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (vm < 0) child_failed("no /proc/sys/vm in " + state.shown + "/device: " + std::strerror(errno));
    check(mountns::bind("/proc", root + "/proc", true, true));
    check(mountns::bind("/proc/self/fd/" + std::to_string(vm), root + "/proc/sys/vm"));
    support::close_descriptor(vm);
    // The state directory, writable at its own name: the stand-ins judge
    // their directories by name, ancestors included, as on any machine.
    check(mountns::bind("/proc/self/fd/" + std::to_string(here), root + state.shown));

    sim::interpose::Setup setup;
    struct stat st;
    if (::stat(root.c_str(), &st) == 0) setup.device_fs = st.st_dev;
    Node kmsg = open_node(state, device, sim::Entry::Kind::Kmsg, O_PATH);
    setup.kmsg_dev = kmsg.dev;
    setup.kmsg_ino = kmsg.ino;
    support::close_descriptor(kmsg.fd);
    setup.kmsg_journal = state.open_journal("kmsg");
    std::string error;
    if (!sim::memsw_driver::start(state, device, error)) child_failed(error);
    const Node wsevents = open_node(state, device, sim::Entry::Kind::Wsevents, O_RDWR | O_NONBLOCK);
    g_android_journal = state.open_journal("android");

    sim::keep_host_dev();
    g_call_state = &state;
    g_call_device = &device;
    setup.zram_sized = follow_zram_sizes_in_call;

    check(mountns::change_root(root));
    support::close_descriptor(here);
    if (has_caller_dir && ::chdir(caller_dir) != 0 && ::chdir("/") != 0) child_failed("cannot enter /");
    std::string unmounted;
    if (!sim::mounts::mount_kept(state, unmounted)) std::fprintf(stderr, "ardunctl: simulator: %s\n", unmounted.c_str());
    ::setenv("ARDUN_PROPERTY_DIR", (state.shown + "/properties").c_str(), 1);
    ::setenv("ARDUN_STANDIN_DIR", (state.shown + "/standins").c_str(), 1);
    sim::interpose::arm(setup);
    sim::mounts::arm(state);
    follow_android_log(invocation.library);

    FifoDrain drain(wsevents.fd, state, "wsevents");
    g_settle = {&state, &drain, mount_lines()};
    const int status = call(out);
    std::fflush(out);
    drain.finish();
    settle();
    g_settle = {};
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

// The named description's text, read once: what is laid out and what the
// state keeps are the same bytes.
bool read_description(const std::string &file, std::string &text) {
    std::string error;
    if (support::read_description(file, text, error)) return true;
    std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
    return false;
}

void print_notes(std::FILE *out, const std::vector<std::string> &notes) {
    for (const std::string &n : notes) std::fprintf(out, "ardunctl: simulator: %s\n", n.c_str());
}

bool lay_out(const State &state, const std::string &source, const std::string &text, std::vector<std::string> &notes) {
    std::string error;
    if (sim::lay_out(state, source, text, notes, error)) return true;
    std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
    return false;
}

// The state directory, checked and open.
bool open_state(const Invocation &invocation, State &state) {
    std::string error;
    if (sim::open_state_dir(invocation.state_dir, true, state, error)) return true;
    std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
    return false;
}

// The state directory and its device, laid out on first use.
bool open_device(const Invocation &invocation, State &state, sim::Device &device) {
    if (!open_state(invocation, state)) return false;
    if (!state.laid_out()) {
        std::string text;
        std::vector<std::string> notes;
        if (!read_description(ARDUN_SIM_DEVICE, text) || !lay_out(state, ARDUN_SIM_DEVICE, text, notes)) return false;
        print_notes(stderr, notes);
        std::fprintf(stderr, "ardunctl: simulator: laid out %s in %s\n", ARDUN_SIM_DEVICE, state.shown.c_str());
    }
    std::string text, error;
    if (!read_description(state.description(), text) ||
        !support::parse_description(text, state.shown + "/device.desc", device, error)) {
        if (!error.empty()) std::fprintf(stderr, "ardunctl: simulator: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The state and device for a call, with nothing a description names left
// to load (notes say what was replaced).
bool open_for_a_call(const Invocation &invocation, State &state, sim::Device &device, std::vector<std::string> &notes) {
    if (!open_device(invocation, state, device)) return false;
    if (sim::confine_extension_library(state, notes)) return true;
    std::fprintf(stderr, "ardunctl: simulator: cannot hold %s to the stand-ins: %s\n", sim::kExtensionLibraryKey,
                 std::strerror(errno));
    return false;
}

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
    std::vector<std::string> notes;
    if (!open_for_a_call(invocation, state, device, notes)) return kFailed;
    const sim::Snapshot before = sim::take_snapshot(state);
    const std::set<std::string> swapping = swapping_devices(state);
    const std::vector<sim::Loop> loops = sim::recorded_loops(state);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return kFailed;
    if (pid == 0) _exit(enter_and_call(state, device, invocation, call, stdout));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    sim::note_attached(loops, sim::recorded_loops(state), notes);  // within the call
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
                              std::set<std::string> &swapping, std::vector<sim::Loop> &loops) {
    Differences out;
    std::vector<sim::Loop> now_loops = sim::recorded_loops(state);
    sim::note_attached(loops, now_loops, out.notes);  // within the step
    const std::set<std::string> now_swapping = swapping_devices(state);
    for (const std::string &d : now_swapping) {
        if (!swapping.count(d)) out.notes.push_back("the kernel swaps on " + d);
    }
    for (const std::string &d : swapping) {
        if (!now_swapping.count(d)) out.notes.push_back("the kernel no longer swaps on " + d);
    }
    swapping = now_swapping;
    sim::follow_zram_sizes(state, device, out.notes);
    loops = sim::recorded_loops(state);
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
    std::vector<std::string> notes;
    if (!open_for_a_call(invocation, state, device, notes)) return kFailed;
    print_notes(stderr, notes);  // standard output is the steps' report
    // What the first step changed is measured from here, before the child runs.
    sim::Snapshot before = sim::take_snapshot(state);
    std::set<std::string> swapping = swapping_devices(state);
    std::vector<sim::Loop> loops = sim::recorded_loops(state);
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return kFailed;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int &end : channel) support::close_descriptor(end);
        return kFailed;
    }
    if (pid == 0) {
        support::close_descriptor(channel[0]);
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
    support::close_descriptor(channel[1]);
    while (sim::checkpoint::wait_for_question(channel[0])) {
        if (!sim::checkpoint::send_all(channel[0],
                                       sim::checkpoint::encode(differences_since(state, device, before, swapping, loops)))) {
            break;
        }
    }
    support::close_descriptor(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ardunctl::simulator
