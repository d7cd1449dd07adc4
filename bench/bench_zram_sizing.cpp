// zram sizing of two devices (count them under /sys/block, then per device
// open, read the size, write the new one, close) against a shell echo per
// device and the bare open, write and close of each attribute (the floor),
// on tmpfs files standing over /sys/block. The attributes keep their text
// after the value read, so every call writes.
#include <benchmark/benchmark.h>

#include "ardun_drv.h"
#include "bench_fixture.h"
#include "support/tree.h"
#include "support/whole_file.h"

namespace {

constexpr const char *kDisksizes[] = {"/sys/block/zram0/disksize", "/sys/block/zram1/disksize"};
constexpr const char *kHalf = "268435456";  // 512 MiB over two devices

template <class Body>
void over_two_devices(benchmark::State &state, Body body) {
    bench::Tmpfs block("/sys/block");
    if (!block.ok()) return state.SkipWithError("cannot mount a tmpfs over /sys/block");
    for (const char *name : {"zram0", "zram1", "loop0"}) support::make_tree(AT_FDCWD, (std::string("/sys/block/") + name).c_str());
    for (const char *attribute : kDisksizes) support::write_file(AT_FDCWD, attribute, std::string("0\n"));
    for (auto _ : state) {
        if (!body()) return state.SkipWithError("a device was not sized");
    }
}

void BM_zram_try_config_devices(benchmark::State &state) {
    over_two_devices(state, [] { return zram_try_config_devices(512, 2) == 0; });
}
BENCHMARK(BM_zram_try_config_devices);

void BM_zram_try_config_devices_baseline(benchmark::State &state) {
    over_two_devices(state, [] { return bench::shell_echo(kDisksizes[0], kHalf) && bench::shell_echo(kDisksizes[1], kHalf); });
}
BENCHMARK(BM_zram_try_config_devices_baseline)->Unit(benchmark::kMicrosecond);

void BM_zram_try_config_devices_floor(benchmark::State &state) {
    over_two_devices(state, [] { return bench::write_node(kDisksizes[0], kHalf, O_RDWR) && bench::write_node(kDisksizes[1], kHalf, O_RDWR); });
}
BENCHMARK(BM_zram_try_config_devices_floor);

}  // namespace
