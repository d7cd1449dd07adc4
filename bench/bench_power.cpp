// CPU power costs. A privileged built-in mode switch against a raw
// open/write/close loop over the same five nodes and values; one
// cpu_autosave_handle call per decision-table row, with the vendor library
// stand-in loaded, counting the files the library opens and the system
// calls of the whole call (the stand-in's included).
//
// Every benchmark lays its fixture on a tmpfs of its own over /sys (the
// driver runs in a private mount namespace) and removes it at the end. The
// property store, and the stand-in's journal, live on that tmpfs too; the
// journal and the core_ctl limits are read-only there, so a request leaves
// the row as it was and the journal does not grow.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "support/descriptor.h"
#include "support/tree.h"
#include "support/whole_file.h"
#ifdef ARDUN_BENCH_SYSCALLS
#include "syscall_counter.h"
#endif

namespace {

const std::string kCpu = "/sys/devices/system/cpu";
const std::string kCoreCtl = kCpu + "/cpu4/core_ctl";

struct NodeValue {
    const char *node;
    const char *value;
};

// The "high" list of the profile table.
constexpr NodeValue kHighMode[] = {
    {"/sys/module/msm_performance/parameters/cpu_max_freq", "4:4294967295 5:4294967295 6:4294967295 7:4294967295"},
    {"/sys/devices/system/cpu/cpu4/cpufreq/interactive/min_sample_time", "40000"},
    {"/sys/devices/system/cpu/cpu4/core_ctl/max_cpus", "4"},
    {"/sys/devices/system/cpu/cpu4/core_ctl/min_cpus", "4"},
    {"/sys/class/kgsl/kgsl-3d0/max_gpuclk", "630000000"},
};

void read_only(const std::string &path) {
    ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr);
    ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
}

class SysFixture {
public:
    SysFixture() {
        mounted_ = ::mount("tmpfs", "/sys", "tmpfs", 0, "mode=0755") == 0;
        if (!mounted_) return;
        for (const NodeValue &pair : kHighMode) {
            const std::string node = pair.node;
            support::make_tree(AT_FDCWD, node.substr(0, node.rfind('/')).c_str());
            support::write_file(AT_FDCWD, node.c_str(), std::string("old"));
        }
        support::make_tree(AT_FDCWD, "/sys/.bench/properties");
        support::make_tree(AT_FDCWD, "/sys/.bench/journal");
        read_only("/sys/.bench/journal");
        ::setenv("ARDUN_PROPERTY_DIR", "/sys/.bench/properties", 1);
        ::setenv("ARDUN_STANDIN_DIR", "/sys/.bench/journal", 1);
        support::write_file(AT_FDCWD, "/sys/.bench/properties/ro.vendor.extension_library", std::string(ARDUN_PERF_PATH));
    }
    ~SysFixture() {
        if (mounted_) ::umount2("/sys", MNT_DETACH);
    }
    bool ok() const { return mounted_; }

private:
    bool mounted_;
};

void BM_set_cpu_powermode_exp(benchmark::State &state) {
    SysFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /sys");
    for (auto _ : state) benchmark::DoNotOptimize(set_cpu_powermode_exp("high"));
}
BENCHMARK(BM_set_cpu_powermode_exp);

void BM_set_cpu_powermode_exp_baseline(benchmark::State &state) {
    SysFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /sys");
    for (auto _ : state) {
        for (const NodeValue &pair : kHighMode) {
            const support::Descriptor fd(::open(pair.node, O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (!fd.is_open()) continue;
            benchmark::DoNotOptimize(::write(fd.get(), pair.value, __builtin_strlen(pair.value)));
        }
    }
}
BENCHMARK(BM_set_cpu_powermode_exp_baseline);

struct AdjustRow {
    const char *label;
    const char *online[4];
    const char *frequency;
    std::vector<int> states;
};

const AdjustRow kRows[] = {
    {"1: fast, no request", {"1", "1", "1", "1"}, "1248000", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"1: slow, min request", {"1", "1", "1", "1"}, "300000", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"1: none online, F not read", {"0", "0", "0", "0"}, "300000", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"2: slow, min request", {"1", "1", "1", "1"}, "300000", {0, 0, 0, 0, 1, 1, 0, 0}},
    {"3: fast, max request", {"0", "1", "1", "1"}, "1248000", {0, 0, 0, 0, 2, 2, 0, 0}},
    {"3: only cpu7, max request", {"0", "0", "0", "1"}, "1248000", {0, 0, 0, 0, 2, 0, 0, 0}},
    {"4: fast, max request", {"1", "1", "1", "1"}, "1248000", {0, 0, 0, 0, 1, 2, 0, 0}},
};

void lay_out_row(const AdjustRow &row) {
    for (int cpu = 4; cpu <= 7; ++cpu) {
        const std::string dir = kCpu + "/cpu" + std::to_string(cpu);
        support::make_tree(AT_FDCWD, (dir + "/cpufreq").c_str());
        support::write_file(AT_FDCWD, (dir + "/online").c_str(), std::string(row.online[cpu - 4]));
        support::write_file(AT_FDCWD, (dir + "/cpufreq/scaling_cur_freq").c_str(), std::string(row.frequency));
    }
    support::write_file(AT_FDCWD, (kCoreCtl + "/min_cpus").c_str(), std::string("4"));
    support::write_file(AT_FDCWD, (kCoreCtl + "/max_cpus").c_str(), std::string("4"));
    read_only(kCoreCtl);
}

// Files the library opened to read during one call (closed unwritten).
size_t count_reads(const AdjustRow &row) {
    const support::Descriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const int fd = watch.get();
    for (int cpu = 4; cpu <= 7; ++cpu) {
        const std::string dir = kCpu + "/cpu" + std::to_string(cpu);
        ::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_NOWRITE);
        ::inotify_add_watch(fd, (dir + "/cpufreq").c_str(), IN_CLOSE_NOWRITE);
    }
    ::inotify_add_watch(fd, kCoreCtl.c_str(), IN_CLOSE_NOWRITE);
    std::vector<int> states = row.states;
    cpu_autosave_handle(0, states.data(), static_cast<int>(states.size()));
    size_t reads = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            reads += (event->len > 0 && !(event->mask & IN_ISDIR)) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return reads;
}

void BM_cpu_autosave_handle(benchmark::State &state) {
    const AdjustRow &row = kRows[state.range(0)];
    SysFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /sys");
    lay_out_row(row);
    std::vector<int> states = row.states;
    const int count = static_cast<int>(states.size());
    cpu_autosave_handle(0, states.data(), count);  // loads the vendor library
    state.counters["opens"] = static_cast<double>(count_reads(row));
#ifdef ARDUN_BENCH_SYSCALLS
    const budget::SyscallTrace trace = budget::trace_syscalls([&] { cpu_autosave_handle(0, states.data(), count); });
    if (trace.traced) {
        state.counters["syscalls"] = static_cast<double>(trace.calls.size());
        state.counters["openat"] = static_cast<double>(trace.count(SYS_openat));
    }
#endif
    state.SetLabel(row.label);
    for (auto _ : state) benchmark::DoNotOptimize(cpu_autosave_handle(0, states.data(), count));
}
BENCHMARK(BM_cpu_autosave_handle)->DenseRange(0, static_cast<int>(std::size(kRows)) - 1);

#ifdef ARDUN_BENCH_SYSCALLS
// System calls per node of a built-in mode switch (goal: 3).
void BM_mode_switch_syscalls(benchmark::State &state) {
    SysFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("cannot mount a tmpfs over /sys");
    const budget::SyscallTrace trace = budget::trace_syscalls([] { set_cpu_powermode_exp("high"); });
    if (!trace.traced) return state.SkipWithError(trace.why_not.c_str());
    const size_t uid_checks = trace.count(SYS_getuid);
    state.counters["syscalls"] = static_cast<double>(trace.calls.size());
    state.counters["per_node"] = static_cast<double>(trace.calls.size() - uid_checks) / std::size(kHighMode);
    for (auto _ : state) benchmark::DoNotOptimize(set_cpu_powermode_exp("high"));
}
BENCHMARK(BM_mode_switch_syscalls)->Iterations(1);
#endif

}  // namespace
