// Guards for what the kernel holds on a kernel test's behalf: swap areas,
// loop devices, mounts, a zram device's size, a sysctl value. Each puts its resource
// back when it goes out of scope, whatever the code under test did: a swapon
// it never undid, under a name that went with the sandboxed child's private
// tree; a failed assertion that skipped the test's own clean-up; a child
// killed at its time-out. The kernel is asked by device, never by the name a
// call used, and what cannot be put back fails the test, naming it.
//
//   const sandbox::LoopsBeneath loops(state_dir);  // the simulator's devices
//   const sandbox::ZramReset zram("zram0");
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sandbox {

// Whether the block device at path is held exclusively (a swap area or a
// mounted file system holds it so): an exclusive open fails with EBUSY.
bool claimed_exclusively(const std::string &path);

// Switches swap off on the block device open at fd, under whatever name it
// was switched on: the kernel matches the device, not the name. True when
// it was swap.
bool swap_off_device(int fd);

// "/dev/loopN" of each loop device whose backing file is path, lies beneath
// the directory path, or was one of those and has been deleted.
std::vector<std::string> loops_backed_beneath(const std::string &path);

// Switches swap off on each of those and detaches it. Returns what could
// not be put back, one line each.
std::vector<std::string> put_back_loops_beneath(const std::string &path);

// Puts back every loop device backed beneath a directory (or by a file)
// when it goes: for the simulator's state directories, whose devices the
// tool attaches and a test that stops early never tears down.
class LoopsBeneath {
public:
    explicit LoopsBeneath(std::string path) : path_(std::move(path)) {}
    ~LoopsBeneath();
    LoopsBeneath(const LoopsBeneath &) = delete;
    LoopsBeneath &operator=(const LoopsBeneath &) = delete;

private:
    std::string path_;
};

// Keeps zram device NAME for this test against the other test runs on the
// machine (other trees, other checkouts): each takes the same lock, an
// flock on /sys/block/NAME/disksize, for as long as it uses the device, so
// that one run's reset never undoes another's sizing.
class ZramClaim {
public:
    explicit ZramClaim(const std::string &name);
    ~ZramClaim();
    ZramClaim(const ZramClaim &) = delete;
    ZramClaim &operator=(const ZramClaim &) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Switches swap off on /dev/NAME and resets /sys/block/NAME when it goes.
class ZramReset {
public:
    explicit ZramReset(std::string name) : name_(std::move(name)) {}
    ~ZramReset();
    ZramReset(const ZramReset &) = delete;
    ZramReset &operator=(const ZramReset &) = delete;

    // Swap off and reset now; false, with the reason in *why, when the
    // device is still swap or still has a size.
    bool reset(std::string *why) const;

private:
    std::string name_;
};

// Unmounts what is mounted at a path when it goes (detached, with whatever
// is mounted over it): a file system on a loop device holds the device
// until then.
class Unmount {
public:
    explicit Unmount(std::string target) : target_(std::move(target)) {}
    ~Unmount();
    Unmount(const Unmount &) = delete;
    Unmount &operator=(const Unmount &) = delete;

private:
    std::string target_;
};

// Writes back the value a sysctl (or any settable kernel file) had when the
// guard was made, if it differs when the guard goes.
class SettingRestore {
public:
    explicit SettingRestore(std::string path);
    ~SettingRestore();
    SettingRestore(const SettingRestore &) = delete;
    SettingRestore &operator=(const SettingRestore &) = delete;

    bool readable() const { return readable_; }
    const std::string &before() const { return before_; }

private:
    std::string path_;
    std::string before_;
    bool readable_ = false;
};

}  // namespace sandbox
