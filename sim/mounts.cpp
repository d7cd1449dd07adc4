#include "mounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "beneath.h"
#include "support/descriptor.h"
#include "support/tree.h"

namespace sim::mounts {
namespace {

struct Kept {
    std::string type;   // "tmpfs" or "cgroup"
    std::string point;  // the device path
    std::string data;   // the tmpfs options, or the controller's subsystems
};

const State *g_state = nullptr;
std::set<std::string> g_points;  // mounted by this call
int g_pristine = -1;  // the device's root with nothing mounted over it

int raw_mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data) {
    return static_cast<int>(::syscall(SYS_mount, source, target, type, flags, data));
}

bool kept_type(const std::string &type) { return type == "tmpfs" || type == "cgroup"; }

bool plain_data(const std::string &data) {
    return !data.empty() && data.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789=,_") == std::string::npos;
}

bool keepable(const Kept &k) {
    return kept_type(k.type) && beneath::unfit_path(k.point).empty() && in_device_tree(k.point) && plain_data(k.data);
}

std::string kept_file(const State &state) { return state.dir + "/mounts"; }

std::vector<Kept> kept(const State &state) {
    std::vector<Kept> out;
    std::string text;
    if (!read_text(kept_file(state), text)) return out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words_of(line);
        const Kept k = w.size() == 3 ? Kept{w[0], w[1], w[2]} : Kept{};
        if (keepable(k)) out.push_back(k);
    }
    return out;
}

void keep(const State &state, const Kept &k) {
    std::string text;
    read_text(kept_file(state), text);
    text.append(k.type).append(" ").append(k.point).append(" ").append(k.data).append("\n");
    write_text(kept_file(state), text, 0600);
}

// The mount point in the call's own view (the root is the device's, and
// nothing is followed out of it). A call's mount needs its point, as the
// kernel's does; mounting a kept one again makes it, as it was made
// inside a file system mounted before it.
int open_point(const std::string &point, bool make) {
    const support::Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.is_open()) return -1;
    return make ? support::make_tree_beneath(root.get(), point.c_str()) : beneath::open(root.get(), point, O_PATH | O_DIRECTORY);
}

// A directory of the device tree at point, made with an empty "tasks"
// when the phone has none: what a controller mounted there shows.
bool make_controller_files(const State &state, const std::string &point) {
    const support::Descriptor device(beneath::open(state.fd, "device", O_RDONLY | O_DIRECTORY));
    const support::Descriptor dir(device.is_open() ? support::make_tree_beneath(device.get(), point.c_str(), 0755) : -1);
    if (!dir.is_open()) return false;
    const support::Descriptor tasks(::openat(dir.get(), "tasks", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    return tasks.is_open();
}

// The device tree's own directory at point, as a mount of its own: cloned
// from the device's root as it was before anything was mounted over it.
int controller_files(const State &state, const std::string &point) {
    int fd = beneath::open(g_pristine, point, O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && make_controller_files(state, point)) {
        fd = beneath::open(g_pristine, point, O_PATH | O_DIRECTORY);
    }
    const support::Descriptor dir(fd);
    if (!dir.is_open()) return -1;
    return static_cast<int>(
        ::syscall(SYS_open_tree, dir.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
}

int mount_at(const State &state, const Kept &k, const char *source, bool again) {
    const support::Descriptor point(open_point(k.point, again));
    if (!point.is_open()) return -1;
    if (k.type == "tmpfs") {
        const std::string target = "/proc/self/fd/" + std::to_string(point.get());
        return raw_mount(source, target.c_str(), "tmpfs", 0, k.data.c_str());
    }
    const support::Descriptor files(controller_files(state, k.point));
    if (!files.is_open()) return -1;
    return static_cast<int>(::syscall(SYS_move_mount, files.get(), "", point.get(), "",
                                      MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH));
}

void journal(const State &state, const Kept &k, const char *source) {
    std::string line = k.point;
    line.append(" ").append(k.type).append(" ").append(source).append(" rw,").append(k.data).append("\n");
    const support::Descriptor fd(state.open_journal("mounts"));
    if (fd.is_open() && ::write(fd.get(), line.data(), line.size()) < 0) {
    }
}

// A new mount of a kept type, as the phone's kernel would keep it; any
// other mount (and every mount before arm()) is the kernel's own.
int simulated_mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data) {
    if (g_state == nullptr || flags != 0 || target == nullptr || type == nullptr || !kept_type(type) ||
        data == nullptr) {
        return raw_mount(source, target, type, flags, data);
    }
    const Kept k{type, target, static_cast<const char *>(data)};
    if (!keepable(k)) return raw_mount(source, target, type, flags, data);
    if (mount_at(*g_state, k, source != nullptr ? source : "none", false) != 0) return -1;
    keep(*g_state, k);
    g_points.insert(k.point);
    journal(*g_state, k, source != nullptr ? source : "none");
    return 0;
}

}  // namespace

bool keep_pristine_root(const std::string &root) {
    g_pristine = static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, root.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    return g_pristine >= 0;
}

bool mount_kept(const State &state, std::string &error) {
    for (const Kept &k : kept(state)) {
        if (mount_at(state, k, "none", true) != 0) {
            error = "cannot mount " + k.type + " at " + k.point + " again: " + beneath::reason(errno);
            return false;
        }
    }
    return true;
}

void arm(const State &state) { g_state = &state; }

const std::set<std::string> &points_mounted() { return g_points; }

void drop(const State &state) { ::unlinkat(state.fd, "mounts", 0); }

}  // namespace sim::mounts

// The executable exports it, so the driver library's mount() calls reach it
// before the C library's (see sim/CMakeLists.txt).
extern "C" int mount(const char *source, const char *target, const char *type, unsigned long flags,
                     const void *data) {
    return sim::mounts::simulated_mount(source, target, type, flags, data);
}
