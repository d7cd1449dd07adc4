// cgroup v1 memory and freezer controllers under /sys/fs/cgroup: probes, the
// tmpfs root, the controller mounts, and opening their task lists to the
// system group. Nothing is remembered; the kernel's mounts and modes are the
// state, and a failed step leaves the earlier ones done.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "frame/descriptor.h"
#include "frame/log.h"

namespace ardun {
namespace {

constexpr const char *kRoot = "/sys/fs/cgroup";
// Applied by the tmpfs mount itself, so the root needs no hand_over afterwards. Mode 0750 lets
// group 1000 list and enter it, but not create directories there.
constexpr const char *kRootData = "mode=0750,uid=0,gid=1000";
constexpr node::Owner kRootAndSystemGroup = {.user = 0, .group = 1000};
constexpr mode_t kDirectoryMode = 0750;
// Group write is what lets members of group 1000 move tasks into the cgroup by writing their ids.
constexpr mode_t kTasksMode = 0660;

// The texts differ in use: mount_failed is a format that takes the error text, while mounted is
// printed as plain text. The tasks file comes from the kernel and exists only once the controller
// is mounted on directory.
struct Controller {
    const char *directory;
    const char *tasks;
    const char *subsystem;
    const char *mount_failed;
    const char *mounted;
};

constexpr Controller kMemory = {
    "/sys/fs/cgroup/memory",
    "/sys/fs/cgroup/memory/tasks",
    "memory",
    "mount cgroup memory subsys failed: %s\n",
    "cgroup mount, cgroup memory subsys mount success\n",
};

constexpr Controller kFreezer = {
    "/sys/fs/cgroup/freezer",
    "/sys/fs/cgroup/freezer/tasks",
    "freezer",
    "mount cgroup freezer subsys failed: %s\n",
    "cgroup mount, cgroup freezer subsys mount success\n",
};

constexpr const char *kMemoryLimit = "/sys/fs/cgroup/memory/memory.limit_in_bytes";
constexpr const char *kMoveCharge = "/sys/fs/cgroup/memory/memory.move_charge_at_immigrate";
// They name the node themselves, and give no error text.
constexpr node::Messages kMoveChargeMessages = {
    .channel = node::Channel::kKernelLog,
    .open_failed = "Cannot open move_charge_at_immigrate for write.\n",
    .write_failed = "write move_charge_at_immigrate failed\n",
};

// The parent must already be a file system that allows mkdir, which sysfs does not. Any mkdir
// failure ends the step, EEXIST included, so a directory that is already there yields false and
// mount_controller does not go on to mount.
bool make_controller_directory(const Controller &controller) {
    if (::mkdir(controller.directory, kDirectoryMode) != 0) {
        log::kernel_error("mkdir %s failed, %s\n", controller.directory, std::strerror(errno));
        return false;
    }
    // Set explicitly: mkdir's mode passed through the umask.
    return node::hand_over(controller.directory, kRootAndSystemGroup, kDirectoryMode);
}

int mount_controller(const Controller &controller) {
    if (!make_controller_directory(controller)) return -1;
    // A cgroup mount has no backing device, hence "none"; the data string selects which v1
    // controller is attached.
    if (::mount("none", controller.directory, "cgroup", 0, controller.subsystem) != 0) {
        log::kernel_error(controller.mount_failed, std::strerror(errno));
        return -1;
    }
    log::kernel_info("%s", controller.mounted);
    return 0;
}

// Returns 1 or 0, never a negative error. The directory alone is not enough: the limit file
// appears only when the memory controller is mounted there, so a bare directory gives 0 with the
// second message.
int memory_controller_supported() {
    if (!node::exists(kMemory.directory)) {
        log::error_untagged("CGroup not supported on the device.\n");
        return 0;
    }
    if (node::exists(kMemoryLimit)) return 1;
    log::error_untagged("memory control is not supported on the device.\n");
    return 0;
}

int freezer_supported() {
    if (!node::exists(kFreezer.directory)) {
        log::error_untagged("CGroup freezer not supported on the device.\n");
        return 0;
    }
    // Unlike a missing directory, a missing tasks file gives 0 without a log line.
    return node::exists(kFreezer.tasks) ? 1 : 0;
}

// The tmpfs has to come first, because it hides whatever lay under kRoot and provides the place
// for the controller directories. Meant to run once: a second tmpfs would stack on the first and
// cover the controllers mounted in it.
int mount_root_and_memory() {
    if (::mount("none", kRoot, "tmpfs", 0, kRootData) != 0) {
        log::kernel_error("mount cgroup failed, %s\n", std::strerror(errno));
        return -1;
    }
    return mount_controller(kMemory);
}

// Does not mount the root, so a writable file system must already be at kRoot, such as the one
// from mount_root_and_memory.
int mount_freezer() {
    log::kernel_info("cgroup mount freezer start\n");
    return mount_controller(kFreezer);
}

int open_freezer_tasks() {
    return node::hand_over(kFreezer.tasks, kRootAndSystemGroup, kTasksMode) ? 0 : -1;
}

// Needs the memory controller mounted, since both files belong to it. Success is whatever
// non-negative value node::write returns, not a fixed 0 as in open_freezer_tasks, so callers
// should test for a negative result. If the later steps fail, the tasks file stays handed over.
int open_memory_tasks_and_move_charge() {
    if (!node::hand_over(kMemory.tasks, kRootAndSystemGroup, kTasksMode)) return -1;
    const Descriptor fd = node::open(kMoveCharge, O_WRONLY | O_CLOEXEC, kMoveChargeMessages);
    if (!fd.is_open()) return -1;
    const ssize_t written = node::write(fd, kMoveCharge, "1", kMoveChargeMessages);
    if (written >= 0) log::kernel_info("move_charge_at_immigrate is set to 1.\n");
    return static_cast<int>(written);
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int cgroup_supported(void) { return ardun::memory_controller_supported(); }
extern "C" ARDUN_API int cgroup_freezer_supported(void) { return ardun::freezer_supported(); }
// Set-up order: this call first, then cgroup_basic_config for memory; for the freezer,
// cgroup_try_mount_cgroup_freezer and then cgroup_basic_freezer_config.
extern "C" ARDUN_API int cgroup_try_mount_cgroup(void) { return ardun::mount_root_and_memory(); }
extern "C" ARDUN_API int cgroup_try_mount_cgroup_freezer(void) { return ardun::mount_freezer(); }
extern "C" ARDUN_API int cgroup_basic_freezer_config(void) { return ardun::open_freezer_tasks(); }
extern "C" ARDUN_API int cgroup_basic_config(void) { return ardun::open_memory_tasks_and_move_charge(); }
