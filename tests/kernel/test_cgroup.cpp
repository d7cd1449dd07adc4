// The cgroup set-up on the running kernel's v1 memory and freezer hierarchies.
//
// A v1 mount attaches the existing hierarchy, so a chown of its task list
// would reach the host. The calls therefore run in a private mount namespace,
// inside a child cgroup made for the test, with a cgroup namespace of their
// own: the library's mounts are then rooted at that child, whose files alone
// it can change. The child is removed afterwards and the host compared with
// what it was before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::kinfo;
using sandbox::kerror;

constexpr const char *kRoot = "/sys/fs/cgroup";
constexpr gid_t kSystemGroup = 1000;
// A limit no other cgroup carries, to recognise the child through the mount.
constexpr const char *kChildLimit = "1099511627776";

struct MountEntry {
    std::string root;  // within the file system
    std::string point;
    std::string type;
    std::string options;  // the super block's
};

std::vector<MountEntry> mount_table() {
    std::vector<MountEntry> entries;
    std::istringstream table(sandbox::read_file("/proc/self/mountinfo").value_or(""));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, field, source;
        MountEntry e;
        fields >> id >> parent >> device >> e.root >> e.point;
        while (fields >> field && field != "-") {}
        fields >> e.type >> source >> e.options;
        entries.push_back(e);
    }
    return entries;
}

// The mount on top at point, if any.
std::optional<MountEntry> top_mount(const std::string &point) {
    std::optional<MountEntry> top;
    for (const auto &e : mount_table()) {
        if (e.point == point) top = e;
    }
    return top;
}

std::set<std::string> option_set(const std::string &options) {
    std::set<std::string> set;
    std::istringstream in(options);
    std::string option;
    while (std::getline(in, option, ',')) set.insert(option);
    return set;
}

using sandbox::Owner;
using sandbox::owner_of;

bool write_text(const std::string &path, const std::string &text, int *err = nullptr) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (err != nullptr) *err = ok ? 0 : errno;
    if (fd >= 0) ::close(fd);
    return ok;
}

// ---- The host's hierarchies ---------------------------------------------------

struct Hierarchy {
    std::string controller;
    std::string mount_point;
    std::string own;  // directory of this process's cgroup in it
};

// The v1 hierarchy of controller as the host mounts it, or why it cannot serve.
std::optional<Hierarchy> find_hierarchy(const std::string &controller, std::string *why) {
    std::optional<MountEntry> mount;
    for (const auto &e : mount_table()) {
        if (e.type == "cgroup" && option_set(e.options).count(controller)) mount = e;
    }
    if (!mount) {
        *why = "no cgroup v1 " + controller + " hierarchy is mounted here";
        return std::nullopt;
    }
    std::set<std::string> others = option_set(mount->options);
    others.erase("rw");
    others.erase(controller);
    if (!others.empty()) {
        *why = "the " + controller + " hierarchy carries other options (" + mount->options +
               "), which a mount with \"" + controller + "\" alone would not match";
        return std::nullopt;
    }
    std::istringstream lines(sandbox::read_file("/proc/self/cgroup").value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        if (!option_set(line.substr(first + 1, second - first - 1)).count(controller)) continue;
        std::string path = line.substr(second + 1);
        if (mount->root != "/") {
            if (path.rfind(mount->root, 0) != 0) break;
            path = path.substr(mount->root.size());
        }
        return Hierarchy{controller, mount->point, mount->point + (path == "/" ? "" : path)};
    }
    *why = "this process's " + controller + " cgroup is not below the mounted hierarchy";
    return std::nullopt;
}

// A cgroup made for the test below this process's own, removed when it goes
// out of scope (its tasks have left by then: the sandboxed child has exited).
class ChildCgroup {
public:
    explicit ChildCgroup(const Hierarchy &h) : path_(h.own + "/ardun-kernel-test." + std::to_string(::getpid())) {
        created_ = ::mkdir(path_.c_str(), 0755) == 0;
        error_ = created_ ? 0 : errno;
    }
    ~ChildCgroup() {
        if (!created_) return;
        for (int attempt = 0; attempt < 1000; ++attempt) {  // a task may still be on its way out
            if (::rmdir(path_.c_str()) == 0 || errno != EBUSY) return;
            ::usleep(1000);
        }
        ADD_FAILURE() << "could not remove " << path_ << ": " << std::strerror(errno);
    }
    ChildCgroup(const ChildCgroup &) = delete;
    ChildCgroup &operator=(const ChildCgroup &) = delete;

    bool created() const { return created_; }
    const std::string &path() const { return path_; }
    std::string error() const { return std::strerror(error_); }

private:
    std::string path_;
    bool created_ = false;
    int error_ = 0;
};

// What a wrong mount or chown would change on the host.
std::vector<std::string> host_state(const Hierarchy &memory, const Hierarchy &freezer) {
    std::vector<std::string> state;
    auto note = [&](const std::string &path) {
        std::ostringstream line;
        line << path << " " << owner_of(path);
        state.push_back(line.str());
    };
    for (const Hierarchy *h : {&memory, &freezer}) {
        note(h->mount_point);
        note(h->mount_point + "/tasks");
        note(h->mount_point + "/cgroup.procs");
        note(h->own + "/tasks");
        note(h->own + "/cgroup.procs");
    }
    note(kRoot);
    state.push_back("move_charge_at_immigrate " +
                    sandbox::read_file(memory.own + "/memory.move_charge_at_immigrate").value_or("(none)"));
    // Mounts where the library's would go; the rest of the table is other
    // programs' business, and may change meanwhile.
    const std::string cgroups = std::string(kRoot) + "/";
    for (const auto &e : mount_table()) {
        if (e.point == kRoot || e.point.compare(0, cgroups.size(), cgroups) == 0) {
            state.push_back("mount " + e.point + " " + e.type + " " + e.options);
        }
    }
    return state;
}

// ---- The calls, inside the child cgroup ---------------------------------------------

struct Children {
    std::string memory;
    std::string freezer;
};

void join(const std::string &cgroup) {
    ASSERT_TRUE(write_text(cgroup + "/cgroup.procs", std::to_string(::getpid()))) << cgroup << ": " << std::strerror(errno);
}

// Whether this kernel still takes "1" in move_charge_at_immigrate (newer ones
// refuse it with EINVAL); the child's setting is put back to 0.
bool kernel_moves_charges(const std::string &memory_child) {
    const std::string file = memory_child + "/memory.move_charge_at_immigrate";
    int err = 0;
    const bool taken = write_text(file, "1", &err);
    if (taken) {
        EXPECT_TRUE(write_text(file, "0"));
    }
    std::cout << "memory.move_charge_at_immigrate = 1: "
              << (taken ? "taken" : std::string("refused, ") + std::strerror(err)) << "\n";
    return taken;
}

void mount_and_configure(const Children &children) {
    const std::string pid_line = std::to_string(::getpid()) + "\n";
    const std::string memory = std::string(kRoot) + "/memory";
    const std::string freezer = std::string(kRoot) + "/freezer";

    join(children.memory);
    join(children.freezer);
    const std::string limit = sandbox::read_file(children.memory + "/memory.limit_in_bytes").value_or("");
    ASSERT_EQ(limit, std::string(kChildLimit) + "\n");
    const bool moves_charges = kernel_moves_charges(children.memory);
    ASSERT_EQ(::unshare(CLONE_NEWCGROUP), 0) << std::strerror(errno);
    sandbox::capture_kernel_log();
    sandbox::capture_android_log();
    ::umask(077);

    // Root and memory controller.
    ASSERT_EQ(cgroup_try_mount_cgroup(), 0) << sandbox::kernel_log();
    EXPECT_EQ(sandbox::kernel_log(), kinfo("cgroup mount, cgroup memory subsys mount success\n"));
    const auto root_mount = top_mount(kRoot);
    ASSERT_TRUE(root_mount);
    EXPECT_EQ(root_mount->type, "tmpfs");
    EXPECT_TRUE(option_set(root_mount->options).count("mode=750")) << root_mount->options;
    EXPECT_TRUE(option_set(root_mount->options).count("gid=1000")) << root_mount->options;
    EXPECT_EQ(owner_of(kRoot), (Owner{0750, 0, kSystemGroup}));
    const auto memory_mount = top_mount(memory);
    ASSERT_TRUE(memory_mount);
    EXPECT_EQ(memory_mount->type, "cgroup");
    EXPECT_EQ(memory_mount->root, "/");
    EXPECT_TRUE(option_set(memory_mount->options).count("memory")) << memory_mount->options;
    // The mount shows the child cgroup: its limit, and this process alone
    // (by process: an emulator adds threads of its own).
    EXPECT_EQ(sandbox::read_file(memory + "/memory.limit_in_bytes"), limit);
    EXPECT_EQ(sandbox::read_file(memory + "/cgroup.procs"), pid_line);
    EXPECT_EQ(cgroup_supported(), 1);

    EXPECT_EQ(cgroup_basic_config(), moves_charges ? 1 : -1);
    EXPECT_EQ(sandbox::kernel_log(), moves_charges ? kinfo("move_charge_at_immigrate is set to 1.\n")
                                                   : kerror("write move_charge_at_immigrate failed\n"));
    EXPECT_EQ(sandbox::read_file(memory + "/memory.move_charge_at_immigrate"), moves_charges ? "1\n" : "0\n");
    EXPECT_EQ(owner_of(memory + "/tasks"), (Owner{0660, 0, kSystemGroup}));

    // Freezer controller in the same root.
    ASSERT_EQ(cgroup_try_mount_cgroup_freezer(), 0) << sandbox::kernel_log();
    EXPECT_EQ(sandbox::kernel_log(),
              kinfo("cgroup mount freezer start\n") + kinfo("cgroup mount, cgroup freezer subsys mount success\n"));
    const auto freezer_mount = top_mount(freezer);
    ASSERT_TRUE(freezer_mount);
    EXPECT_EQ(freezer_mount->type, "cgroup");
    EXPECT_EQ(freezer_mount->root, "/");
    EXPECT_TRUE(option_set(freezer_mount->options).count("freezer")) << freezer_mount->options;
    EXPECT_EQ(sandbox::read_file(freezer + "/cgroup.procs"), pid_line);
    EXPECT_EQ(cgroup_freezer_supported(), 1);
    EXPECT_EQ(cgroup_basic_freezer_config(), 0);
    EXPECT_EQ(owner_of(freezer + "/tasks"), (Owner{0660, 0, kSystemGroup}));
    EXPECT_EQ(sandbox::kernel_log(), "");
    EXPECT_TRUE(sandbox::android_log().empty());

    // The directories under the mounts, seen through a bind of the root alone.
    const std::string below = sandbox::scratch() + "/below";
    sandbox::make_dirs(below);
    ASSERT_EQ(::mount(kRoot, below.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(owner_of(below + "/memory"), (Owner{0750, 0, kSystemGroup}));
    EXPECT_EQ(owner_of(below + "/freezer"), (Owner{0750, 0, kSystemGroup}));
}

TEST(CgroupKernel, MountsAndOpensTheControllersOfAChildCgroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to make cgroups";
    if (!sandbox::exists("/proc/self/ns/cgroup")) GTEST_SKIP() << "this kernel has no cgroup namespaces";
    std::string why;
    const auto memory = find_hierarchy("memory", &why);
    if (!memory) GTEST_SKIP() << why;
    const auto freezer = find_hierarchy("freezer", &why);
    if (!freezer) GTEST_SKIP() << why;

    const std::vector<std::string> before = host_state(*memory, *freezer);
    std::string memory_child, freezer_child;
    {
        ChildCgroup memory_cgroup(*memory);
        if (!memory_cgroup.created()) GTEST_SKIP() << "cannot make " << memory_cgroup.path() << ": " << memory_cgroup.error();
        ChildCgroup freezer_cgroup(*freezer);
        if (!freezer_cgroup.created()) GTEST_SKIP() << "cannot make " << freezer_cgroup.path() << ": " << freezer_cgroup.error();
        memory_child = memory_cgroup.path();
        freezer_child = freezer_cgroup.path();
        ASSERT_TRUE(write_text(memory_child + "/memory.limit_in_bytes", kChildLimit)) << std::strerror(errno);
        sandbox::run([&] { mount_and_configure({memory_child, freezer_child}); });
    }
    EXPECT_FALSE(sandbox::exists(memory_child));
    EXPECT_FALSE(sandbox::exists(freezer_child));
    EXPECT_EQ(host_state(*memory, *freezer), before);
}

}  // namespace
