// The recording library's cost: a call through it with recording on, against
// the same call made directly. Each run loads a fresh copy of the recording
// library (its own first call, its own recording file), so every iteration
// is recorded and none meets the size limit.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

template <class Call>
void over_vm_tunables(benchmark::State &state, Call call) {
    bench::Tmpfs vm("/proc/sys/vm");
    if (!vm.ok()) return state.SkipWithError("cannot mount a tmpfs over /proc/sys/vm");
    support::write_file(AT_FDCWD, "/proc/sys/vm/page-cluster", std::string("3"));
    support::write_file(AT_FDCWD, "/proc/sys/vm/swappiness", std::string("60"));
    // Outside the timed loop: the recording library's first call loads the
    // real library and opens the recording.
    if (call(100) != 0) return state.SkipWithError("a tunable was not written");
    for (auto _ : state) {
        if (call(100) != 0) return state.SkipWithError("a tunable was not written");
    }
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

}  // namespace
