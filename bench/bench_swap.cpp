// Switching a fresh loop device on as swap: zram_swap_activate against what
// a device engineer would otherwise run, util-linux mkswap then swapon -p N,
// and against the floor of the job, one page of header written and synced
// plus the swapon call. Swap is switched off again between iterations,
// outside the timing. The loop device lies over a file of the build tree's
// disk file system and goes away with the process. Never over a tmpfs: the
// pages of a tmpfs file are themselves swapped out, onto this very device or
// another one like it, and a swapoff that must read them back through the
// device can wait for itself for ever (seen on a loaded build machine).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ardun_drv.h"
#include "support/descriptor.h"
#ifdef ARDUN_BENCH_SYSCALLS
#include "syscall_counter.h"
#endif

#ifndef ARDUN_BENCH_DIR
#error "ARDUN_BENCH_DIR names a directory on a disk file system"
#endif

namespace {

constexpr off_t kDeviceBytes = 64 << 20;
// Fixed: the untimed swapoff between iterations takes tens of milliseconds.
// Three repetitions of 34 iterations keep the run as long as one of 100.
constexpr int kIterations = 34;
constexpr int kRepetitions = 3;

// The device for every iteration: auto-clear detaches it when its last
// descriptor, kept here for the life of the process, closes.
struct BenchDevice {
    int fd = -1;
    std::string path;
    std::string error;

    BenchDevice() {
        // Under valgrind (the counting run) swapoff is no system call at all,
        // while the baseline's swapon, a program of its own, still switches
        // swap on: nothing could switch it off again, so no device is made.
        if (::swapoff("") != 0 && errno == ENOSYS) {
            error = "this process cannot switch swap off (valgrind?)";
            return;
        }
        const std::string dir = ARDUN_BENCH_DIR;
        const std::string backing = dir + "/bench-swap-backing";
        const support::Descriptor backing_fd(::open(backing.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const support::Descriptor control_fd(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        const int file = backing_fd.get();
        const int control = control_fd.get();
        if (file < 0 || control < 0 || ::ftruncate(file, kDeviceBytes) != 0) {
            error = std::string("no backing file or loop devices: ") + std::strerror(errno);
        }
        for (int attempt = 0; error.empty() && fd < 0 && attempt < 32; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            path = "/dev/loop" + std::to_string(number);
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            loop_config config{};
            config.fd = static_cast<__u32>(file);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (fd >= 0 && ::ioctl(fd, LOOP_CONFIGURE, &config) != 0) support::close_descriptor(fd);
        }
        if (error.empty() && fd < 0) error = "no free loop device";
        ::unlink(backing.c_str());
        // Failure records must not reach the machine's kernel log.
        ::mount("/dev/null", "/dev/kmsg", nullptr, MS_BIND, nullptr);
    }
    ~BenchDevice() {
        swap_off();
        support::close_descriptor(fd);
    }
    // By the descriptor, not by path: the kernel matches the device, and
    // a name this namespace gave it may not be the one swap was switched on by.
    void swap_off() const {
        if (fd < 0) return;
        char name[32];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        ::swapoff(name);
    }
};

BenchDevice &device() {
    static BenchDevice on_disk;
    return on_disk;
}

int run_tool(const char *const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ) == 0) {
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Times body, switching swap off again after each iteration, untimed.
template <class Body>
void swap_on_loop(benchmark::State &state, Body body) {
    BenchDevice &dev = device();
    if (!dev.error.empty()) return state.SkipWithError(dev.error.c_str());
    for (auto _ : state) {
        if (!body(dev.path.c_str())) return state.SkipWithError("swap was not switched on");
        state.PauseTiming();
        dev.swap_off();
        state.ResumeTiming();
    }
}

void BM_swap_activate(benchmark::State &state) {
#ifdef ARDUN_BENCH_SYSCALLS
    const BenchDevice &dev = device();
    if (dev.error.empty()) {
        const budget::SyscallTrace trace = budget::trace_syscalls([&] { zram_swap_activate(dev.path.c_str()); });
        dev.swap_off();
        if (trace.traced) state.counters["syscalls"] = static_cast<double>(trace.calls.size());
    }
#endif
    swap_on_loop(state, [](const char *path) { return zram_swap_activate(path) == 0; });
}
BENCHMARK(BM_swap_activate)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions);

void BM_swap_activate_baseline(benchmark::State &state) {
    swap_on_loop(state, [](const char *path) {
        const std::string priority(1, std::string(path).back());
        const char *const mkswap[] = {"mkswap", path, nullptr};
        const char *const swapon[] = {"swapon", "-p", priority.c_str(), path, nullptr};
        return run_tool(mkswap) == 0 && run_tool(swapon) == 0;
    });
}
BENCHMARK(BM_swap_activate_baseline)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions);

void BM_swap_activate_floor(benchmark::State &state) {
    const long page = ::sysconf(_SC_PAGESIZE);
    std::string header(static_cast<size_t>(page), '\0');
    const uint32_t fields[2] = {1, static_cast<uint32_t>(kDeviceBytes / page - 1)};
    std::memcpy(header.data() + 1024, fields, sizeof fields);
    std::memcpy(header.data() + page - 10, "SWAPSPACE2", 10);
    swap_on_loop(state, [&](const char *path) {
        const support::Descriptor fd(::open(path, O_WRONLY | O_CLOEXEC));
        const bool written = ::write(fd.get(), header.data(), header.size()) == page && ::fsync(fd.get()) == 0;
        return written && ::swapon(path, 0x8000 | (path[std::strlen(path) - 1] - '0')) == 0;
    });
}
BENCHMARK(BM_swap_activate_floor)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions);

}  // namespace
