// wsevent_log_buf_write after its first record against a raw writev(2) of the
// same three parts to the library's own descriptor (the null device standing
// at the wsevents node), on one thread (on the bench's one CPU) and on eight
// at once (over every CPU).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ardun_drv.h"
#include "cpu_pin.h"

namespace {

constexpr int kPriority = 6;
constexpr char kTag[] = "ardun_drv";
constexpr char kMessage[] = "memory pressure event, level 3";
constexpr char kMessageFormat[] = "memory pressure event, level %d";

// The library's wsevents descriptor, or -1. A tmpfs with the null device as
// the wsevents node lies over /dev just long enough for the first record to
// open it; /dev is then the bench process's own again.
int open_channel_on_null() {
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return -1;
    int fd = -1;
    if (::mknod("/dev/pradix_wsevents", S_IFCHR | 0666, makedev(1, 3)) == 0 &&
        wsevent_log_buf_write(kPriority, kTag, kMessage) > 0) {
        for (int candidate = 3; candidate < 1024 && fd < 0; ++candidate) {
            char link[64], target[64] = {};
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", candidate);
            if (::readlink(link, target, sizeof target - 1) > 0 && std::strcmp(target, "/dev/pradix_wsevents") == 0) {
                fd = candidate;
            }
        }
    }
    ::umount2("/dev", MNT_DETACH);  // the descriptor keeps the node alive
    return fd;
}

int channel() {
    static const int fd = open_channel_on_null();
    return fd;
}

void BM_wsevent_log_buf_write(benchmark::State &state) {
    if (channel() < 0) return state.SkipWithError("cannot lay the wsevents node over /dev");
    for (auto _ : state) benchmark::DoNotOptimize(wsevent_log_buf_write(kPriority, kTag, kMessage));
}
BENCHMARK(BM_wsevent_log_buf_write);
BENCHMARK(BM_wsevent_log_buf_write)
    ->Threads(8)
    ->Setup(bench::allow_every_cpu)
    ->Teardown(bench::back_to_pinned_cpu);

// The same record formatted: wsevent_log_buf_print against the writev of
// the record already formatted.
void BM_wsevent_log_buf_print(benchmark::State &state) {
    if (channel() < 0) return state.SkipWithError("cannot lay the wsevents node over /dev");
    for (auto _ : state) benchmark::DoNotOptimize(wsevent_log_buf_print(kPriority, kTag, kMessageFormat, 3));
}
BENCHMARK(BM_wsevent_log_buf_print);

void raw_writes(benchmark::State &state) {
    const int fd = channel();
    if (fd < 0) return state.SkipWithError("cannot lay the wsevents node over /dev");
    unsigned char priority = kPriority;
    const iovec parts[] = {
        {&priority, 1},
        {const_cast<char *>(kTag), sizeof kTag},
        {const_cast<char *>(kMessage), sizeof kMessage},
    };
    for (auto _ : state) benchmark::DoNotOptimize(::writev(fd, parts, 3));
}

void BM_wsevent_log_buf_write_baseline(benchmark::State &state) { raw_writes(state); }
BENCHMARK(BM_wsevent_log_buf_write_baseline);
BENCHMARK(BM_wsevent_log_buf_write_baseline)
    ->Threads(8)
    ->Setup(bench::allow_every_cpu)
    ->Teardown(bench::back_to_pinned_cpu);

void BM_wsevent_log_buf_print_baseline(benchmark::State &state) { raw_writes(state); }
BENCHMARK(BM_wsevent_log_buf_print_baseline);

}  // namespace
