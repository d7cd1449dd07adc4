// Fixtures of the CPU power tests: the big cluster's and the GPU's nodes on a
// tmpfs over /sys, the vendor performance library stand-in and its journal,
// and a watch that tells which fixture files were opened to read or written.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "sandbox.h"

namespace power_fixture {

inline const std::string kCpu = "/sys/devices/system/cpu";
inline const std::string kCpuMaxFreq = "/sys/module/msm_performance/parameters/cpu_max_freq";
inline const std::string kMinSampleTime = kCpu + "/cpu4/cpufreq/interactive/min_sample_time";
inline const std::string kCoreCtl = kCpu + "/cpu4/core_ctl";
inline const std::string kMaxCpus = kCoreCtl + "/max_cpus";
inline const std::string kMinCpus = kCoreCtl + "/min_cpus";
inline const std::string kMaxGpuClk = "/sys/class/kgsl/kgsl-3d0/max_gpuclk";
inline const std::string kUncapped = "4:4294967295 5:4294967295 6:4294967295 7:4294967295";

inline std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// The five nodes of the built-in modes, each holding `content`.
inline const std::vector<std::string> &mode_nodes() {
    static const std::vector<std::string> nodes = {kCpuMaxFreq, kMinSampleTime, kMaxCpus, kMinCpus, kMaxGpuClk};
    return nodes;
}

// A fresh tmpfs over /sys with the mode nodes and the cluster's directories
// (online files, cpufreq and core_ctl) but no values in them yet.
inline void lay_out_sys(const std::string &content = "") {
    sandbox::mount_tmpfs("/sys");
    for (const std::string &node : mode_nodes()) {
        sandbox::make_dirs(dir_of(node));
        sandbox::write_file(node, content);
    }
    for (int cpu = 4; cpu <= 7; ++cpu) sandbox::make_dirs(kCpu + "/cpu" + std::to_string(cpu) + "/cpufreq");
}

inline std::string online_file(int cpu) { return kCpu + "/cpu" + std::to_string(cpu) + "/online"; }
inline std::string frequency_file(int cpu) { return kCpu + "/cpu" + std::to_string(cpu) + "/cpufreq/scaling_cur_freq"; }

// Points "ro.vendor.extension_library" at `library` (none when empty) and
// the stand-ins at a fresh directory. Needs sandbox::use_properties().
inline void use_perf_library(const std::string &library) {
    sandbox::use_standins();
    if (!library.empty()) sandbox::set_property("ro.vendor.extension_library", library);
}

// Properties, the /sys tree with the core_ctl limits at 4, and the vendor
// library stand-in named by its property.
inline void lay_out_with_vendor_library(const std::string &library) {
    sandbox::use_properties();
    lay_out_sys();
    sandbox::write_file(kMinCpus, "4");
    sandbox::write_file(kMaxCpus, "4");
    use_perf_library(library);
}

// The stand-in's journal, one call a line.
inline std::vector<std::string> perf_journal() { return sandbox::standin_lines("perf.journal"); }

inline std::string acquire(int handle, int duration, int word, int granted) {
    return "perf_lock_acq(handle=" + std::to_string(handle) + ", duration=" + std::to_string(duration) +
           ", list={" + std::to_string(word) + "}, count=1) = " + std::to_string(granted);
}

// Opens of files in the watched directories, in the order they were closed:
// reads (closed unwritten) and writes, by path.
class FileEvents {
public:
    FileEvents() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileEvents() { ::close(fd_); }
    FileEvents(const FileEvents &) = delete;
    FileEvents &operator=(const FileEvents &) = delete;

    void watch(const std::string &dir) {
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        if (wd >= 0) dirs_[wd] = dir;
    }
    std::vector<std::string> reads() { return take(IN_CLOSE_NOWRITE); }
    std::vector<std::string> writes() { return take(IN_CLOSE_WRITE); }

private:
    std::vector<std::string> take(uint32_t mask) {
        drain();
        std::vector<std::string> paths;
        for (const auto &[event, path] : events_) {
            if (event & mask) paths.push_back(path);
        }
        return paths;
    }
    void drain() {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && !(event->mask & IN_ISDIR)) {
                    events_.emplace_back(event->mask, dirs_[event->wd] + "/" + event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    int fd_;
    std::map<int, std::string> dirs_;
    std::vector<std::pair<uint32_t, std::string>> events_;
};

}  // namespace power_fixture
