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
#include "simulator_parts.h"

namespace ardunctl::simulator {
namespace {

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
// nobody reads the node until the call is over. With a shape, each read
// (a packet pipe's record) goes in as the line it makes.
class FifoDrain {
public:
    using Shape = std::string (*)(const char *data, size_t size);
    FifoDrain(int fifo, const State &state, const char *journal, Shape shape = nullptr) : fifo_(fifo), shape_(shape) {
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
            if (journal_ < 0) continue;
            const std::string line = shape_ != nullptr ? shape_(buffer, static_cast<size_t>(n)) : std::string();
            const char *bytes = shape_ != nullptr ? line.data() : buffer;
            const size_t size = shape_ != nullptr ? line.size() : static_cast<size_t>(n);
            if (::write(journal_, bytes, size) != static_cast<ssize_t>(size)) {
            }
        }
    }

    int fifo_;
    Shape shape_;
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
    FifoDrain *kmsg = nullptr;
    std::set<std::string> mounts;  // those already journaled (or there before the call)
};
Settle g_settle;

void settle() {
    if (g_settle.state == nullptr) return;
    sim::memsw_driver::save();
    journal_new_mounts(g_settle.mounts, *g_settle.state);
    g_settle.mounts = mount_lines();
    if (g_settle.wsevents != nullptr) g_settle.wsevents->catch_up();
    if (g_settle.kmsg != nullptr) g_settle.kmsg->catch_up();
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
    if (!sim::interpose::arm(setup)) child_failed(std::string("cannot follow the kernel log: ") + std::strerror(errno));
    sim::mounts::arm(state);
    follow_android_log(invocation.library);

    FifoDrain drain(wsevents.fd, state, "wsevents");
    const int records = sim::interpose::kmsg_records();
    if (records < 0) child_failed(std::string("cannot follow the kernel log: ") + std::strerror(errno));
    FifoDrain kernel_log(records, state, "kmsg", sim::interpose::journal_line);
    g_settle = {&state, &drain, &kernel_log, mount_lines()};
    const int status = call(out);
    std::fflush(out);
    drain.finish();
    kernel_log.finish();
    sim::interpose::stop_kmsg_records();
    settle();
    g_settle = {};
    return status;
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

}  // namespace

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
