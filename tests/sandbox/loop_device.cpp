#include "loop_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "kernel_guards.h"
#include "sandbox.h"
#include "watch.h"

namespace sandbox {
namespace {

constexpr int kAttempts = 32;  // other processes may take the free device first

std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

int configure(int loop_fd, int backing_fd) {
    loop_config config{};
    config.fd = static_cast<__u32>(backing_fd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    return ::ioctl(loop_fd, LOOP_CONFIGURE, &config);
}

}  // namespace

std::unique_ptr<LoopDevice> LoopDevice::attach(const std::string &backing, off_t bytes, std::string *why) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        *why = failure("no loop devices here (/dev/loop-control)");
        return nullptr;
    }
    const int file = ::open(backing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::ftruncate(file, bytes) != 0) {
        *why = failure("backing file " + backing);
        if (file >= 0) ::close(file);
        ::close(control);
        return nullptr;
    }
    std::unique_ptr<LoopDevice> loop;
    *why = "no free loop device";
    for (int attempt = 0; attempt < kAttempts && !loop; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            *why = failure("LOOP_CTL_GET_FREE");
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *why = failure(path);
            continue;
        }
        struct stat st;
        if (configure(fd, file) == 0 && ::fstat(fd, &st) == 0) {
            loop.reset(new LoopDevice(fd, path, st.st_rdev, backing));
        } else {
            *why = failure("LOOP_CONFIGURE " + path);
            ::close(fd);
        }
    }
    ::close(file);
    ::close(control);
    return loop;
}

void LoopDevice::swap_off() {
    // By device: /proc/swaps names a swap area by the path swapon was given,
    // as the caller's mounts showed it, and a sandboxed child's private /dev
    // is gone with the child ("/loop3" is all that is left of its name).
    if (!swap_off_device(fd_)) ::swapoff(path_.c_str());  // no /proc here (a fixture over it)
}

LoopDevice::~LoopDevice() {
    swap_off();
    ::ioctl(fd_, LOOP_CLR_FD);
    ::close(fd_);
    // The kernel may finish the detach after the close; what it still holds
    // then is put back by device, or named.
    if (wait_until([&] { return loops_backed_beneath(backing_).empty(); })) return;
    for (const std::string &problem : put_back_loops_beneath(backing_)) {
        ADD_FAILURE() << "the host still holds " << path_ << " over " << backing_ << ": " << problem;
    }
}

std::optional<SwapsEntry> proc_swaps_entry(const std::string &path) {
    const auto swaps = read_file("/proc/swaps");
    if (!swaps) return std::nullopt;
    std::istringstream lines(*swaps);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        SwapsEntry entry{};
        if (!(fields >> name) || name != path) continue;
        if (fields >> entry.type >> entry.size_kib >> entry.used_kib >> entry.priority) return entry;
    }
    return std::nullopt;
}

}  // namespace sandbox
