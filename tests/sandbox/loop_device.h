// A real block device for the tests that need one: a loop device over a
// backing file. It is set up with auto-clear, so the kernel detaches it once
// the last descriptor closes, even when the test process dies; the
// destructor first switches off any swap on it, under whatever name it was
// switched on, then detaches it, and fails the test if the kernel still
// holds it over the backing file.
//
//   std::string why;
//   auto loop = sandbox::LoopDevice::attach(dir + "/backing", 40 * 1024, &why);
//   if (!loop) GTEST_SKIP() << why;
//   ... loop->path() is /dev/loopN ...
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace sandbox {

class LoopDevice {
public:
    // Creates (or truncates) backing to `bytes` and attaches a free loop
    // device to it; null with *why set when that is not possible here.
    static std::unique_ptr<LoopDevice> attach(const std::string &backing, off_t bytes, std::string *why);

    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    const std::string &path() const { return path_; }
    dev_t device() const { return device_; }

    // Switches off swap on the device, under whatever name it was switched on.
    void swap_off();

private:
    LoopDevice(int fd, std::string path, dev_t device, std::string backing)
        : fd_(fd), path_(std::move(path)), device_(device), backing_(std::move(backing)) {}

    int fd_;
    std::string path_;
    dev_t device_;
    std::string backing_;
};

// path's line in /proc/swaps, if it is listed there.
struct SwapsEntry {
    std::string type;
    long long size_kib;
    long long used_kib;
    int priority;
};
std::optional<SwapsEntry> proc_swaps_entry(const std::string &path);
inline bool listed_in_proc_swaps(const std::string &path) { return proc_swaps_entry(path).has_value(); }

}  // namespace sandbox
