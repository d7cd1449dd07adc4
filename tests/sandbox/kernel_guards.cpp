/*
 * Finds what the kernel still holds for a test and releases it, then checks the result by reading
 * kernel state back. Loop devices are found by listing /sys/block and matching each backing file
 * against a path; a match has its swap switched off and is then detached, in that order. The zram
 * and setting guards follow the same pattern of acting, re-reading and comparing. Destructors
 * cannot return an error, so those that verify their work report what is left as a test failure.
 */
#include "kernel_guards.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/swap.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "sandbox.h"
#include "watch.h"

namespace sandbox {
namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number twice, and by then the number might belong to
    // another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The backing file sysfs names for loop device `name` ("loop3"), if attached.
std::optional<std::string> backing_of(const std::string &name) {
    const auto text = read_file("/sys/block/" + name + "/loop/backing_file");
    if (!text) return std::nullopt;
    return trimmed(*text);
}

// The slash added to path keeps siblings out: for "/tmp/a", "/tmp/a/img" matches and "/tmp/ab"
// does not. A deleted file inside the directory still passes the prefix test, so the suffix
// matters only when path is itself the backing file.
bool beneath(const std::string &backing, const std::string &path) {
    static const std::string kDeleted = " (deleted)";
    if (backing == path || backing == path + kDeleted) return true;
    const std::string directory = path + "/";
    return backing.compare(0, directory.size(), directory) == 0;
}

// Loop device names ("loop3") backed beneath path.
std::vector<std::string> loop_names_beneath(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = ::opendir("/sys/block");
    if (dir == nullptr) return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 4, "loop") != 0) continue;
        // A loop device with nothing attached has no backing_file entry, so it yields nullopt and
        // is passed over.
        const auto backing = backing_of(name);
        if (backing && beneath(*backing, path)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Swap off and detach one loop device, if it is still backed beneath path
// once it is open (an open descriptor keeps its number from being handed
// to someone else's file meanwhile). "" when done, else what is left.
std::string put_back_loop(const std::string &name, const std::string &path) {
    const std::string device = "/dev/" + name;
    const Descriptor fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return device + ": cannot open it to put it back: " + std::strerror(errno);
    const auto backing = backing_of(name);
    if (!backing || !beneath(*backing, path)) return "";
    // The result is ignored because the device may never have been swap.
    swap_off_device(fd.get());
    // ENXIO means nothing is attached any more, which is the state wanted here.
    if (::ioctl(fd.get(), LOOP_CLR_FD, 0) != 0 && errno != ENXIO) {
        return device + ": cannot detach it: " + std::strerror(errno);
    }
    return "";
}

}  // namespace

// Without O_CREAT, O_EXCL on a block device asks for an exclusive claim. Any other open failure,
// such as a missing node, gives false.
bool claimed_exclusively(const std::string &path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    return fd.get() < 0 && errno == EBUSY;
}

// The /proc/self/fd link leads to the open device even when its /dev node is gone, so this needs
// /proc mounted.
bool swap_off_device(int fd) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    return ::swapoff(name.c_str()) == 0;
}

std::vector<std::string> loops_backed_beneath(const std::string &path) {
    std::vector<std::string> devices;
    for (const std::string &name : loop_names_beneath(path)) devices.push_back("/dev/" + name);
    return devices;
}

std::vector<std::string> put_back_loops_beneath(const std::string &path) {
    std::vector<std::string> left;
    for (const std::string &name : loop_names_beneath(path)) {
        const std::string problem = put_back_loop(name, path);
        if (!problem.empty()) left.push_back(problem);
    }
    // The kernel may finish a detach after the last descriptor closes; one
    // it defers for another opener shows here.
    std::vector<std::string> attached;
    // Each poll stores its listing in attached, so the last one is what gets reported. A device
    // that failed above can therefore appear twice in the result.
    if (!wait_until([&] { return (attached = loops_backed_beneath(path)).empty(); })) {
        for (const std::string &device : attached) left.push_back(device + " is still attached");
    }
    return left;
}

LoopsBeneath::~LoopsBeneath() {
    for (const std::string &problem : put_back_loops_beneath(path_)) {
        ADD_FAILURE() << "the host still holds a loop device backed beneath " << path_ << ": " << problem;
    }
}

// The result is ignored, so a target with nothing mounted on it is no failure.
Unmount::~Unmount() { ::umount2(target_.c_str(), MNT_DETACH); }

ZramClaim::ZramClaim(const std::string &name) {
    const std::string size = "/sys/block/" + name + "/disksize";
    fd_ = ::open(size.c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes a second claimant give up at once instead of waiting; held() is then false, as
    // it is when the device does not exist.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ZramClaim::~ZramClaim() {
    if (fd_ >= 0) ::close(fd_);
}

// The destructor runs this again even after an explicit call. A node that cannot be opened only
// skips the swap-off; the reset is still tried.
bool ZramReset::reset(std::string *why) const {
    const std::string node = "/dev/" + name_;
    {
        const Descriptor fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() >= 0) swap_off_device(fd.get());
    }  // closed: zram refuses a reset while the device is open
    const std::string reset_file = "/sys/block/" + name_ + "/reset";
    const Descriptor fd(::open(reset_file.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::write(fd.get(), "1", 1) != 1) {
        *why = reset_file + ": " + std::strerror(errno);
        return false;
    }
    // An unreadable size becomes "?", which differs from "0" and so counts as a failure.
    const std::string size = trimmed(read_file("/sys/block/" + name_ + "/disksize").value_or("?"));
    if (size != "0") {
        *why = name_ + " still has a size (" + size + ")";
        return false;
    }
    return true;
}

ZramReset::~ZramReset() {
    std::string why;
    if (!reset(&why)) ADD_FAILURE() << "the host's " << name_ << " was not put back: " << why;
}

// The value is kept untrimmed, newline included, so later comparisons are exact. readable_ tells
// an empty setting from one that could not be read, which the destructor leaves alone.
SettingRestore::SettingRestore(std::string path) : path_(std::move(path)) {
    const auto value = read_file(path_);
    readable_ = value.has_value();
    before_ = value.value_or("");
}

SettingRestore::~SettingRestore() {
    if (!readable_ || read_file(path_) == before_) return;
    const Descriptor fd(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
    const bool written =
        fd.get() >= 0 && ::write(fd.get(), before_.data(), before_.size()) == static_cast<ssize_t>(before_.size());
    // Reading back catches a write the kernel accepted without taking on the old value.
    if (!written || read_file(path_) != before_) {
        ADD_FAILURE() << path_ << " was not put back to " << before_ << ": " << std::strerror(errno);
    }
}

}  // namespace sandbox
