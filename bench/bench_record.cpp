// The recording library's cost: a call through it with recording on, against
// the same call made directly. Each run loads a fresh copy of the recording
// library (its own first call, its own recording file), so every iteration
// is recorded and none meets the size limit.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "bench_fixture.h"
#include "support/descriptor.h"
#include "support/whole_file.h"

namespace {

// Two lines of about 110 bytes a call: well inside 16 MiB.
constexpr int kIterations = 20000;

bool route_kmsg_to_null() {
    static const bool routed = ::mount("/dev/null", "/dev/kmsg", nullptr, MS_BIND, nullptr) == 0;
    return routed;
}

// A copy of the recording library under a new name, loaded with recording on.
class Recorder {
public:
    Recorder() {
        static int runs = 0;
        const std::string stem = std::string(ARDUN_BENCH_DIR) + "/bench-record-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(runs++);
        library_ = stem + ".so";
        trace_ = stem + ".trace";
        if (!copy(ARDUN_RECORD_LIBRARY_PATH, library_)) return;
        ::setenv("ARDUN_RECORD", trace_.c_str(), 1);
        ::setenv("ARDUN_RECORD_LIBRARY", ARDUN_LIBRARY_PATH, 1);
        handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Recorder() {
        if (handle_ != nullptr) dlclose(handle_);
        ::unsetenv("ARDUN_RECORD");
        ::unlink(library_.c_str());
        ::unlink(trace_.c_str());
    }
    // Every page of the recording's mapping made writable now, as the
    // recording itself does not: what a call costs apart from the faults.
    bool prefault() const {
        FILE *maps = std::fopen("/proc/self/maps", "re");
        if (maps == nullptr) return false;
        bool done = false;
        char line[4096];
        while (!done && std::fgets(line, sizeof line, maps) != nullptr) {
            unsigned long low = 0;
            unsigned long high = 0;
            if (std::strstr(line, trace_.c_str()) == nullptr || std::sscanf(line, "%lx-%lx", &low, &high) != 2) continue;
            done = ::madvise(reinterpret_cast<void *>(low), high - low, MADV_POPULATE_WRITE) == 0;
        }
        std::fclose(maps);
        return done;
    }
    template <class Function>
    Function *symbol(const char *name) const {
        return handle_ != nullptr ? reinterpret_cast<Function *>(dlsym(handle_, name)) : nullptr;
    }

private:
    static bool copy(const char *from, const std::string &to) {
        const support::Descriptor in(::open(from, O_RDONLY | O_CLOEXEC));
        const support::Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
        bool ok = in.is_open() && out.is_open();
        char buffer[65536];
        for (ssize_t n; ok && (n = ::read(in.get(), buffer, sizeof buffer)) > 0;) {
            ok = ::write(out.get(), buffer, static_cast<size_t>(n)) == n;
        }
        return ok;
    }

    std::string library_;
    std::string trace_;
    void *handle_ = nullptr;
};

void BM_recorded_klogging(benchmark::State &state) {
    if (!route_kmsg_to_null()) return state.SkipWithError("cannot bind /dev/null over /dev/kmsg");
    const Recorder recorder;
    auto *recorded = recorder.symbol<decltype(klogging)>("klogging");
    if (recorded == nullptr) return state.SkipWithError("cannot load the recording library");
    // The first call loads the real library and opens the recording: none
    // of that is timed.
    recorded(6, "ardun", "warm-up");
    for (auto _ : state) recorded(6, "ardun", "config %s to %d success\n", "x", 5);
}
BENCHMARK(BM_recorded_klogging)->Iterations(kIterations);

void BM_recorded_klogging_baseline(benchmark::State &state) {
    if (!route_kmsg_to_null()) return state.SkipWithError("cannot bind /dev/null over /dev/kmsg");
    for (auto _ : state) klogging(6, "ardun", "config %s to %d success\n", "x", 5);
}
BENCHMARK(BM_recorded_klogging_baseline)->Iterations(kIterations);

// /proc/sys/vm as a tmpfs with the two tunables the call writes.
class VmTunables {
public:
    VmTunables() : vm_("/proc/sys/vm") {
        if (!vm_.ok()) return;
        support::write_file(AT_FDCWD, "/proc/sys/vm/page-cluster", std::string("3"));
        support::write_file(AT_FDCWD, "/proc/sys/vm/swappiness", std::string("60"));
    }
    bool ok() const { return vm_.ok(); }

private:
    bench::Tmpfs vm_;
};

template <class Call>
void over_vm_tunables(benchmark::State &state, Call call) {
    const VmTunables vm;
    if (!vm.ok()) return state.SkipWithError("cannot mount a tmpfs over /proc/sys/vm");
    // Outside the timed loop: the recording library's first call loads the
    // real library and opens the recording.
    if (call(100) != 0) return state.SkipWithError("a tunable was not written");
    for (auto _ : state) {
        if (call(100) != 0) return state.SkipWithError("a tunable was not written");
    }
}

// The difference itself, against the machine's load: every iteration is a
// round of kChunk direct calls and then kChunk recorded ones, and the
// counter over_ns is the median of the rounds' differences per call (the
// recording file's first-write faults included). The time column is a
// round's.
constexpr int kChunk = 250;
constexpr int kAlternatingRounds = 60;

template <class Direct, class Recorded>
void alternate(benchmark::State &state, Direct direct, Recorded recorded) {
    std::vector<double> over;
    over.reserve(kAlternatingRounds);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kChunk; ++i) direct();
        const auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < kChunk; ++i) recorded();
        const auto end = std::chrono::steady_clock::now();
        over.push_back(std::chrono::duration<double, std::nano>((end - middle) - (middle - start)).count() / kChunk);
    }
    if (over.empty()) return;
    std::nth_element(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(over.size() / 2), over.end());
    state.counters["over_ns"] = over[over.size() / 2];
}

void BM_recorded_zram_swap_extra_sysctl(benchmark::State &state) {
    const Recorder recorder;
    auto *recorded = recorder.symbol<decltype(zram_swap_extra_sysctl)>("zram_swap_extra_sysctl");
    if (recorded == nullptr) return state.SkipWithError("cannot load the recording library");
    over_vm_tunables(state, recorded);
}
BENCHMARK(BM_recorded_zram_swap_extra_sysctl)->Iterations(kIterations);

void BM_recorded_zram_swap_extra_sysctl_baseline(benchmark::State &state) {
    over_vm_tunables(state, zram_swap_extra_sysctl);
}
BENCHMARK(BM_recorded_zram_swap_extra_sysctl_baseline)->Iterations(kIterations);

void BM_recorded_klogging_alternating(benchmark::State &state, bool prefaulted) {
    if (!route_kmsg_to_null()) return state.SkipWithError("cannot bind /dev/null over /dev/kmsg");
    const Recorder recorder;
    auto *recorded = recorder.symbol<decltype(klogging)>("klogging");
    if (recorded == nullptr) return state.SkipWithError("cannot load the recording library");
    recorded(6, "ardun", "warm-up");
    if (prefaulted && !recorder.prefault()) return state.SkipWithError("cannot make the recording's pages writable");
    alternate(
        state, [] { klogging(6, "ardun", "config %s to %d success\n", "x", 5); },
        [recorded] { recorded(6, "ardun", "config %s to %d success\n", "x", 5); });
}
BENCHMARK_CAPTURE(BM_recorded_klogging_alternating, faults, false)->Iterations(kAlternatingRounds);
BENCHMARK_CAPTURE(BM_recorded_klogging_alternating, prefaulted, true)->Iterations(kAlternatingRounds);

void BM_recorded_zram_swap_extra_sysctl_alternating(benchmark::State &state, bool prefaulted) {
    const Recorder recorder;
    auto *recorded = recorder.symbol<decltype(zram_swap_extra_sysctl)>("zram_swap_extra_sysctl");
    if (recorded == nullptr) return state.SkipWithError("cannot load the recording library");
    const VmTunables vm;
    if (!vm.ok()) return state.SkipWithError("cannot mount a tmpfs over /proc/sys/vm");
    if (recorded(100) != 0 || zram_swap_extra_sysctl(100) != 0) return state.SkipWithError("a tunable was not written");
    if (prefaulted && !recorder.prefault()) return state.SkipWithError("cannot make the recording's pages writable");
    alternate(
        state, [] { (void)zram_swap_extra_sysctl(100); }, [recorded] { (void)recorded(100); });
}
BENCHMARK_CAPTURE(BM_recorded_zram_swap_extra_sysctl_alternating, faults, false)->Iterations(kAlternatingRounds);
BENCHMARK_CAPTURE(BM_recorded_zram_swap_extra_sysctl_alternating, prefaulted, true)
    ->Iterations(kAlternatingRounds);

// The first write into a page of a file mapped as the recording maps its
// own: every iteration writes into a page not written before, of a file
// reserved as the recording reserves it (posix_fallocate) or, for
// comparison, only given its length (sparse).
constexpr size_t kFaultFileBytes = size_t{16} << 20;
constexpr int kFaultPages = 2048;

void BM_recording_first_write(benchmark::State &state, bool fallocated) {
    const std::string path = std::string(ARDUN_BENCH_DIR) + "/bench-record-fault-" + std::to_string(::getpid());
    const support::Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ::unlink(path.c_str());
    const auto length = static_cast<off_t>(kFaultFileBytes);
    if (!fd.is_open() || (fallocated ? ::posix_fallocate(fd.get(), 0, length) : ::ftruncate(fd.get(), length)) != 0) {
        return state.SkipWithError("cannot make the file");
    }
    void *map = ::mmap(nullptr, kFaultFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return state.SkipWithError("cannot map the file");
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    char *next = static_cast<char *>(map);
    for (auto _ : state) {
        *next = 'x';
        benchmark::ClobberMemory();
        next += page;
    }
    ::munmap(map, kFaultFileBytes);
}
BENCHMARK_CAPTURE(BM_recording_first_write, fallocated, true)->Iterations(kFaultPages);
BENCHMARK_CAPTURE(BM_recording_first_write, sparse, false)->Iterations(kFaultPages);

}  // namespace
