// The VM swap tunables as zram_swap_extra_sysctl writes them (page-cluster,
// then swappiness, each with its success record) against a shell echo per
// node and against the bare open, write and close of each (the floor), on
// tmpfs files standing over /proc/sys/vm.
#include <benchmark/benchmark.h>

#include "ardun_drv.h"
#include "bench_fixture.h"
#include "support/whole_file.h"

namespace {

constexpr const char *kPageCluster = "/proc/sys/vm/page-cluster";
constexpr const char *kSwappiness = "/proc/sys/vm/swappiness";

template <class Body>
void over_vm_tunables(benchmark::State &state, Body body) {
    bench::Tmpfs vm("/proc/sys/vm");
    if (!vm.ok()) return state.SkipWithError("cannot mount a tmpfs over /proc/sys/vm");
    support::write_file(AT_FDCWD, kPageCluster, std::string("3"));
    support::write_file(AT_FDCWD, kSwappiness, std::string("60"));
    for (auto _ : state) {
        if (!body()) return state.SkipWithError("a tunable was not written");
    }
}

void BM_zram_swap_extra_sysctl(benchmark::State &state) {
    over_vm_tunables(state, [] { return zram_swap_extra_sysctl(100) == 0; });
}
BENCHMARK(BM_zram_swap_extra_sysctl);

void BM_zram_swap_extra_sysctl_baseline(benchmark::State &state) {
    over_vm_tunables(state, [] { return bench::shell_echo(kPageCluster, "0") && bench::shell_echo(kSwappiness, "100"); });
}
BENCHMARK(BM_zram_swap_extra_sysctl_baseline)->Unit(benchmark::kMicrosecond);

void BM_zram_swap_extra_sysctl_floor(benchmark::State &state) {
    over_vm_tunables(state, [] { return bench::write_node(kPageCluster, "0") && bench::write_node(kSwappiness, "100"); });
}
BENCHMARK(BM_zram_swap_extra_sysctl_floor);

}  // namespace
