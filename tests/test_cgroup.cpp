// cgroup v1 probes, mounts and task-list permissions over a tmpfs standing in
// for /sys/fs/cgroup. Real controller mounts are refused here on purpose (no
// CAP_SYS_ADMIN, or root of a user namespace of its own): a successful one
// would attach the host's hierarchy, so that path lives in tests/kernel/.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::kinfo;
using sandbox::kerror;

// Checks the cgroup calls by their results, their log lines and the state they leave in the file
// system. Cases usually lay a tmpfs over the cgroup root, add files or take away a capability,
// make the call, then compare the logs in full, so an additional step that logged something would
// show up. The order matters: the root is laid while mounting is still allowed, and credentials
// change last. One mount test enters a user namespace instead and lets the code mount its own
// root. Owners, modes and mount counts show how far a failed call got.
constexpr const char *kRoot = "/sys/fs/cgroup";
constexpr gid_t kSystemGroup = 1000;

// ---- What the kernel shows ------------------------------------------------

using sandbox::Owner;
using sandbox::owner_of;

// One line of the mount table, cut down to what the tests compare.
struct Mount {
    std::string point;
    std::string type;
    std::string options;  // the super block's
};

// Returns the mounts on exactly this path in table order, so for stacked mounts the last entry is
// the topmost. Mounts hidden under a later one are still listed, which is why callers compare
// counts taken before and after instead of expecting zero. An unreadable table gives an empty
// list.
std::vector<Mount> mounts_at(const std::string &point) {
    std::vector<Mount> found;
    std::istringstream table(sandbox::read_file("/proc/self/mountinfo").value_or(""));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point, field;
        fields >> id >> parent >> device >> root >> mount_point;
        // The number of optional fields before the lone dash varies from line to line, so the
        // type, source and options can only be found by counting from the dash.
        while (fields >> field && field != "-") {}
        Mount m{mount_point, "", ""};
        std::string source;
        fields >> m.type >> source >> m.options;
        if (m.point == point) found.push_back(m);
    }
    return found;
}

bool has_option(const std::string &options, const std::string &wanted) {
    // Commas on both sides force a whole-option match: a search for gid=100 does not hit gid=1000,
    // and the first and last options need no special case.
    return ("," + options + ",").find("," + wanted + ",") != std::string::npos;
}

// ---- Credentials ------------------------------------------------------------

// Mounting is refused (EPERM); everything else still works.
void without_mount() { sandbox::withhold_capabilities({CAP_SYS_ADMIN}); }

// File-system user 1000 without `cap`: new files belong to 1000, and the
// file-system capabilities other than `cap` are raised again.
void as_file_user_without(int cap) {
    ::setfsuid(1000);
    // Has to follow setfsuid: leaving file-system user 0 makes the kernel drop the file-system
    // capabilities from the effective set, including those the test still needs. In the reverse
    // order the others would be lost as well.
    sandbox::withhold_capabilities({cap});
}
// User 1000 cannot give a file to user 0 without CAP_CHOWN, so the change of owner fails with
// EPERM.
void without_chown() { as_file_user_without(CAP_CHOWN); }
// The change of owner still works and hands the file to user 0. User 1000 is then not the owner,
// so chmod needs the missing CAP_FOWNER. As file-system user 0 the process would own the file, and
// chmod would succeed.
void without_fowner() { as_file_user_without(CAP_FOWNER); }

// Returns false when the map cannot be opened or is not taken whole. The kernel accepts a map only
// once and in a single write, so a short write cannot be continued.
bool write_map(pid_t pid, const char *map) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + map;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Maps 4294967295 ids starting at 0 onto themselves, which covers 0 to 4294967294; the one
    // left out is the invalid id -1. Owners such as 0 and 1000 therefore read the same inside and
    // outside.
    constexpr char kIdentity[] = "0 0 4294967295\n";
    const bool ok = ::write(fd, kIdentity, sizeof kIdentity - 1) == static_cast<ssize_t>(sizeof kIdentity - 1);
    ::close(fd);
    return ok;
}

// Root of an identity-mapped user namespace with a mount namespace of its
// own: tmpfs mounts, mkdir, chown and chmod work as before, but a cgroup v1
// mount is refused, since the cgroup namespace still belongs to the host.
void enter_user_namespace() {
    // Skips and failed assertions in this function only return from it, so the caller has to check
    // for both before going on.
    SANDBOX_SKIP_UNDER_EMULATION("the emulator's own thread keeps the process out of a new user namespace");
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t self = ::getpid();
    // Forked before unshare, so the helper stays in the parent namespace, where it may write the
    // maps. It waits on the pipe until the new namespace exists.
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {  // maps must be written from the parent namespace
        ::close(go[1]);
        char byte;
        // Blocks until the parent has left its namespace; writing earlier would hit the maps of
        // the old one. If unshare fails no byte comes, and the closed pipe ends the read with 0.
        // That works only because the helper has closed its own copy of the write end.
        const bool ok = ::read(go[0], &byte, 1) == 1 && write_map(self, "uid_map") && write_map(self, "gid_map");
        _exit(ok ? 0 : 1);
    }
    const int entered = ::unshare(CLONE_NEWUSER | CLONE_NEWNS);
    // Saved at once, because the close and waitpid below may overwrite errno before the skip
    // message uses it.
    const int err = errno;
    if (entered == 0) {
        ASSERT_EQ(::write(go[1], "x", 1), 1);
    }
    ::close(go[1]);
    int status = 0;
    ::waitpid(helper, &status, 0);
    // Checked after waitpid, so the helper is reaped even when the test is skipped.
    if (entered != 0) GTEST_SKIP() << "no user namespace here: " << std::strerror(err);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "uid/gid maps not written";
    // Without a map the process would see the overflow user id here instead of 0.
    ASSERT_EQ(::getuid(), 0u);
}

// A tmpfs over the real cgroup root, so that nothing below it is the host's.
void lay_root() {
    // Mounted before any capability is withheld, since this step needs the right to mount that
    // some cases then remove.
    sandbox::mount_tmpfs(kRoot);
    sandbox::capture_kernel_log();
    sandbox::capture_android_log();
}

// ---- Probes -----------------------------------------------------------------

struct ProbeCase {
    const char *name;
    // Runs inside the sandbox after lay_root, so what it creates lands on the fresh tmpfs.
    std::function<void()> lay;
    int (*probe)();
    int expected;
    const char *message;  // Android log, error, no tag; null for none
};

TEST(CgroupProbes, AnswerFromWhatTheRootHolds) {
    const std::string root = kRoot;
    const std::vector<ProbeCase> cases = {
        {"memory with its limit file",
         [&] { sandbox::write_file(root + "/memory/memory.limit_in_bytes", "9223372036854771712\n"); },
         cgroup_supported, 1, nullptr},
        {"no memory directory", [] {}, cgroup_supported, 0, "CGroup not supported on the device.\n"},
        {"memory without its limit file", [&] { sandbox::make_dirs(root + "/memory"); }, cgroup_supported, 0,
         "memory control is not supported on the device.\n"},
        {"memory as a link to a directory with the limit file",
         [&] {
             // The link and its target both lie on the tmpfs. The expected 1 shows that the probe
             // follows a linked directory, while the dangling link in the next case counts as
             // missing.
             sandbox::write_file(root + "/elsewhere/memory.limit_in_bytes", "1");
             sandbox::make_symlink(root + "/elsewhere", root + "/memory");
         },
         cgroup_supported, 1, nullptr},
        {"limit file as a dangling link",
         [&] {
             sandbox::make_dirs(root + "/memory");
             sandbox::make_symlink(root + "/gone", root + "/memory/memory.limit_in_bytes");
         },
         cgroup_supported, 0, "memory control is not supported on the device.\n"},
        {"freezer with its task list", [&] { sandbox::write_file(root + "/freezer/tasks", ""); },
         cgroup_freezer_supported, 1, nullptr},
        {"no freezer directory", [] {}, cgroup_freezer_supported, 0, "CGroup freezer not supported on the device.\n"},
        {"freezer without its task list", [&] { sandbox::make_dirs(root + "/freezer"); }, cgroup_freezer_supported,
         0, nullptr},
        {"freezer as a plain file", [&] { sandbox::write_file(root + "/freezer", ""); }, cgroup_freezer_supported, 0,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_root();
            c.lay();
            EXPECT_EQ(c.probe(), c.expected);
            std::vector<sandbox::AndroidRecord> expected;
            // With a null message the expected list stays empty, so a probe that answers 0
            // silently is checked for its silence too: the freezer does this when its directory
            // has no task list.
            if (c.message != nullptr) expected.push_back({ANDROID_LOG_ERROR, sandbox::untagged_name(), c.message});
            EXPECT_EQ(sandbox::android_log(), expected);
            EXPECT_EQ(sandbox::kernel_log(), "");
        });
    }
}

// No /sys/fs/cgroup at all: the probes answer 0 and every step fails, each
// saying so.
TEST(CgroupTree, MissingRootFailsEveryCall) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        sandbox::capture_android_log();
        // Covers the parent directory, so the cgroup root is not merely empty but absent.
        sandbox::mount_tmpfs("/sys/fs");
        EXPECT_EQ(cgroup_supported(), 0);
        EXPECT_EQ(cgroup_freezer_supported(), 0);
        EXPECT_EQ(cgroup_basic_config(), -1);
        EXPECT_EQ(cgroup_basic_freezer_config(), -1);
        EXPECT_EQ(cgroup_try_mount_cgroup_freezer(), -1);
        EXPECT_EQ(cgroup_try_mount_cgroup(), -1);
        EXPECT_EQ(sandbox::android_log(),
                  (std::vector<sandbox::AndroidRecord>{
                      {ANDROID_LOG_ERROR, sandbox::untagged_name(), "CGroup not supported on the device.\n"},
                      {ANDROID_LOG_ERROR, sandbox::untagged_name(), "CGroup freezer not supported on the device.\n"}}));
        // Compared once for all calls, so the lines follow the call order above. The freezer mount
        // logs its start before mkdir fails, while the root mount logs nothing but its error.
        EXPECT_EQ(sandbox::kernel_log(), kerror("chown /sys/fs/cgroup/memory/tasks failed: No such file or directory\n") +
                                             kerror("chown /sys/fs/cgroup/freezer/tasks failed: No such file or directory\n") +
                                             kinfo("cgroup mount freezer start\n") +
                                             kerror("mkdir /sys/fs/cgroup/freezer failed, No such file or directory\n") +
                                             kerror("mount cgroup failed, No such file or directory\n"));
        EXPECT_FALSE(sandbox::exists(kRoot));
    });
}

// ---- Mounts -----------------------------------------------------------------

TEST(CgroupMount, RefusedRootMountEndsTheCall) {
    sandbox::run([] {
        lay_root();
        const size_t mounts = mounts_at(kRoot).size();
        // Comes after lay_root, which has to mount the tmpfs itself.
        without_mount();
        EXPECT_EQ(cgroup_try_mount_cgroup(), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("mount cgroup failed, Operation not permitted\n"));
        // The count includes the tmpfs from lay_root, so it must stay the same rather than be
        // zero.
        EXPECT_EQ(mounts_at(kRoot).size(), mounts);
        EXPECT_FALSE(sandbox::exists(std::string(kRoot) + "/memory"));
    });
}

TEST(CgroupMount, RootAndControllerDirectoriesBelongToTheSystemGroup) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        enter_user_namespace();
        // A skip or failed assertion in the helper does not end this function. Going on would make
        // the mount calls outside the new namespace.
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        ::umask(077);  // the directories' modes are set explicitly, not left to mkdir
        const std::string memory = std::string(kRoot) + "/memory";
        const std::string freezer = std::string(kRoot) + "/freezer";
        const size_t memory_mounts = mounts_at(memory).size();  // the host's, hidden below
        const size_t freezer_mounts = mounts_at(freezer).size();

        // Returns -1 although the root mount worked, because the memory controller is refused
        // after it. The checks below show that the root and the memory directory stay in place
        // after the failure.
        EXPECT_EQ(cgroup_try_mount_cgroup(), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("mount cgroup memory subsys failed: Operation not permitted\n"));
        const std::vector<Mount> root = mounts_at(kRoot);
        ASSERT_FALSE(root.empty());
        // The last entry is the mount just made on top of the host's.
        EXPECT_EQ(root.back().type, "tmpfs");
        EXPECT_TRUE(has_option(root.back().options, "mode=750")) << root.back().options;
        EXPECT_TRUE(has_option(root.back().options, "gid=1000")) << root.back().options;
        // With umask 077 a mode given to mkdir loses its group bits, so 0750 on the directories
        // can only come from an explicit chmod.
        EXPECT_EQ(owner_of(kRoot), (Owner{0750, 0, kSystemGroup}));
        EXPECT_EQ(owner_of(memory), (Owner{0750, 0, kSystemGroup}));
        EXPECT_EQ(mounts_at(memory).size(), memory_mounts);

        // The freezer goes into the root just made.
        EXPECT_EQ(cgroup_try_mount_cgroup_freezer(), -1);
        // Reading the log also empties it: the memory error checked above does not appear again.
        EXPECT_EQ(sandbox::kernel_log(), kinfo("cgroup mount freezer start\n") +
                                             kerror("mount cgroup freezer subsys failed: Operation not permitted\n"));
        EXPECT_EQ(owner_of(freezer), (Owner{0750, 0, kSystemGroup}));
        EXPECT_EQ(mounts_at(freezer).size(), freezer_mounts);
    });
}

struct StepCase {
    const char *name;
    std::function<void()> lay;  // after the root; may change the credentials
    std::string record;
};

// The cases follow the order of the steps: mkdir, chown, chmod, mount. Since the log must hold
// just the start line and one error, a step that ran on after a failure and logged its own would
// break the comparison. An existing directory counts as a failure, not as work already done.
TEST(CgroupMount, FreezerStopsAtTheFirstFailingStep) {
    const std::string freezer = std::string(kRoot) + "/freezer";
    const std::vector<StepCase> cases = {
        {"directory already there", [&] { sandbox::make_dirs(freezer); },
         "mkdir /sys/fs/cgroup/freezer failed, File exists\n"},
        {"read-only root", [] { sandbox::make_read_only(kRoot); },
         "mkdir /sys/fs/cgroup/freezer failed, Read-only file system\n"},
        {"owner cannot be changed", without_chown, "chown /sys/fs/cgroup/freezer failed: Operation not permitted\n"},
        {"mode cannot be changed", without_fowner, "chmod /sys/fs/cgroup/freezer failed: Operation not permitted\n"},
        {"mount refused", without_mount, "mount cgroup freezer subsys failed: Operation not permitted\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_root();
            // Taken before the case is laid and credentials change, as the baseline for the check
            // after the call.
            const size_t mounts = mounts_at(freezer).size();  // the host's, hidden below
            c.lay();
            EXPECT_EQ(cgroup_try_mount_cgroup_freezer(), -1);
            EXPECT_EQ(sandbox::kernel_log(), kinfo("cgroup mount freezer start\n") + kerror(c.record));
            EXPECT_EQ(mounts_at(freezer).size(), mounts);
            EXPECT_TRUE(sandbox::android_log().empty());
        });
    }
}

// ---- Task lists ---------------------------------------------------------------

struct TaskListConfig {
    const char *controller;
    int (*configure)();
    // Success differs between the two: the freezer call returns 0, the memory call the number of
    // bytes it wrote, which is 1. Failure is -1 for both.
    int success;
};
const TaskListConfig kTaskListConfigs[] = {
    {"freezer", cgroup_basic_freezer_config, 0},
    {"memory", cgroup_basic_config, 1},
};

void lay_controller(const std::string &controller) {
    lay_root();
    // Starts at 0644 and with text in it, so that the later 0660 must come from the call and a
    // truncated list would be noticed.
    sandbox::write_file(std::string(kRoot) + "/" + controller + "/tasks", "1\n", 0644);
    // Only the memory call goes on to write this file after the task list; the freezer call does
    // not need it.
    if (controller == "memory") {
        sandbox::write_file(std::string(kRoot) + "/memory/memory.move_charge_at_immigrate", "0\n", 0644);
    }
}

TEST(CgroupTaskLists, OpenToTheSystemGroup) {
    for (const auto &config : kTaskListConfigs) {
        SCOPED_TRACE(config.controller);
        sandbox::run([&] {
            const std::string tasks = std::string(kRoot) + "/" + config.controller + "/tasks";
            lay_controller(config.controller);
            EXPECT_EQ(config.configure(), config.success);
            EXPECT_EQ(owner_of(tasks), (Owner{0660, 0, kSystemGroup}));
            EXPECT_EQ(sandbox::read_file(tasks), "1\n");
        });
    }
}

TEST(CgroupTaskLists, StopAtTheFirstFailingStep) {
    for (const auto &config : kTaskListConfigs) {
        const std::string tasks = std::string(kRoot) + "/" + config.controller + "/tasks";
        // Built again for each controller, because the closures and the expected messages use its
        // path. Both chown failures caused by the file come first, then the two caused by missing
        // capabilities.
        const std::vector<StepCase> cases = {
            {"no task list", [&] { sandbox::remove_path(tasks); },
             "chown " + tasks + " failed: No such file or directory\n"},
            {"read-only task list", [&] { sandbox::make_read_only(tasks); },
             "chown " + tasks + " failed: Read-only file system\n"},
            {"owner cannot be changed", without_chown, "chown " + tasks + " failed: Operation not permitted\n"},
            {"mode cannot be changed", without_fowner, "chmod " + tasks + " failed: Operation not permitted\n"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(config.controller) + ": " + c.name);
            sandbox::run([&] {
                lay_controller(config.controller);
                c.lay();
                EXPECT_EQ(config.configure(), -1);
                EXPECT_EQ(sandbox::kernel_log(), kerror(c.record));
                // The name is a char pointer, so one side has to be a std::string for the text to
                // be compared and not the addresses. The unchanged 0 shows that charge moving is
                // not touched once the task list has failed.
                if (config.controller == std::string("memory")) {
                    EXPECT_EQ(sandbox::read_file(std::string(kRoot) + "/memory/memory.move_charge_at_immigrate"),
                              "0\n");
                }
            });
        }
    }
}

TEST(CgroupTaskLists, ChmodFailureKeepsTheNewOwner) {
    sandbox::run([] {
        lay_controller("freezer");
        without_fowner();
        EXPECT_EQ(cgroup_basic_freezer_config(), -1);
        // The group has already changed while the mode is still the laid-out 0644: the call does
        // not undo its chown when chmod fails.
        EXPECT_EQ(owner_of(std::string(kRoot) + "/freezer/tasks"), (Owner{0644, 0, kSystemGroup}));
    });
}

// ---- Charge moving ------------------------------------------------------------

TEST(CgroupChargeMoving, IsSwitchedOnAndTheByteCountReturned) {
    sandbox::run([] {
        lay_controller("memory");
        // The 1 is the length of the write, not a yes or no answer.
        EXPECT_EQ(cgroup_basic_config(), 1);
        // One byte over the start of the old text, no newline, no truncation.
        EXPECT_EQ(sandbox::read_file(std::string(kRoot) + "/memory/memory.move_charge_at_immigrate"), "1\n");
        EXPECT_EQ(sandbox::kernel_log(), kinfo("move_charge_at_immigrate is set to 1.\n"));
        EXPECT_TRUE(sandbox::android_log().empty());
    });
}

TEST(CgroupChargeMoving, FailuresReturnMinusOne) {
    const std::string file = std::string(kRoot) + "/memory/memory.move_charge_at_immigrate";
    // The first two cases fail on open and share a message. In the last one /dev/full opens
    // normally but refuses the write for lack of space, which reaches the separate write error.
    const std::vector<StepCase> cases = {
        {"no such file", [&] { sandbox::remove_path(file); }, "Cannot open move_charge_at_immigrate for write.\n"},
        {"read-only file", [&] { sandbox::make_read_only(file); }, "Cannot open move_charge_at_immigrate for write.\n"},
        {"write refused", [&] { sandbox::bind_mount("/dev/full", file); }, "write move_charge_at_immigrate failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            lay_controller("memory");
            c.lay();
            EXPECT_EQ(cgroup_basic_config(), -1);
            EXPECT_EQ(sandbox::kernel_log(), kerror(c.record));
            // The task list is handled before the charge file, and its new owner and mode remain
            // although the call returns -1.
            EXPECT_EQ(owner_of(std::string(kRoot) + "/memory/tasks"), (Owner{0660, 0, kSystemGroup}));
        });
    }
}

}  // namespace
