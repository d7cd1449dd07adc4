// klogging against a raw write(2) of the same, already formatted record to
// the same descriptor (/dev/null bound over /dev/kmsg).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "ardun_drv.h"
#include "support/descriptor.h"

namespace {

constexpr char kRecord[] = "<6>ardun: config x to 5 success\n";  // 32 bytes

bool route_kmsg_to_null() {
    static const bool routed = ::mount("/dev/null", "/dev/kmsg", nullptr, MS_BIND, nullptr) == 0;
    return routed;
}

void BM_klogging(benchmark::State &state) {
    if (!route_kmsg_to_null()) return state.SkipWithError("cannot bind /dev/null over /dev/kmsg");
    for (auto _ : state) klogging(6, "ardun", "config %s to %d success\n", "x", 5);
}
BENCHMARK(BM_klogging);

void BM_klogging_baseline(benchmark::State &state) {
    const support::Descriptor fd(::open("/dev/null", O_WRONLY));
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd.get(), kRecord, sizeof kRecord - 1));
}
BENCHMARK(BM_klogging_baseline);

}  // namespace
