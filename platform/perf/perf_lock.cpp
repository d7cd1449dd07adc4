// Host stand-in for the vendor performance library. perf_lock_acq hands out
// a new lock handle for every request, journals the request and applies the
// two core-count families to the big cluster's core_ctl limits, so that a
// following reader of min_cpus / max_cpus sees them:
//
//   0x700 + n (n = 1..), 0x788   at least n (0x788: 0) online big cores -> min_cpus
//   0x8FF - n (n = 0..)          at most n online big cores             -> max_cpus
//
// n is bounded by the four cores of the cluster; other words are journalled
// only. The journal is "perf.journal" in $ARDUN_STANDIN_DIR (default: see
// standin_files.h), one line per call:
//
//   perf_lock_acq(handle=0, duration=0, list={1795}, count=1) = 1
//   perf_lock_rel(handle=1) = 0
//
// Built with PERF_STANDIN_HANDLE_STEP the handles are step, 2 * step, ...
// (0: every request refused, negative: negative handles); with
// PERF_STANDIN_NO_RELEASE it lacks perf_lock_rel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin_files.h"
#include "support/whole_file.h"

#define PERF_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef PERF_STANDIN_HANDLE_STEP
#define PERF_STANDIN_HANDLE_STEP 1
#endif

namespace {

constexpr const char *kMinCpusNode = "/sys/devices/system/cpu/cpu4/core_ctl/min_cpus";
constexpr const char *kMaxCpusNode = "/sys/devices/system/cpu/cpu4/core_ctl/max_cpus";
constexpr int kClusterCores = 4;
constexpr int kMaxJournalledWords = 16;

int g_requests = 0;

void journal(const char *line, size_t length) {
    standin::append_line(standin::kStandinDir, "perf.journal", line, length);
}

// Like core_ctl's own nodes: written in place, never created.
void write_limit(const char *node, int value) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", value);
    support::write_file(AT_FDCWD, node, text, static_cast<size_t>(length), O_TRUNC);
}

int bounded(int n) { return n > kClusterCores ? kClusterCores : n; }

void apply(int word) {
    if (word == 0x788) {
        write_limit(kMinCpusNode, 0);
    } else if (word > 0x700 && word < 0x788) {
        write_limit(kMinCpusNode, bounded(word - 0x700));
    } else if (word > 0x800 && word <= 0x8FF) {
        write_limit(kMaxCpusNode, bounded(0x8FF - word));
    }
}

}  // namespace

PERF_EXPORT int perf_lock_acq(int handle, int duration, int *list, int count) {
    const int granted = PERF_STANDIN_HANDLE_STEP * ++g_requests;
    char line[512];
    int length = std::snprintf(line, sizeof line, "perf_lock_acq(handle=%d, duration=%d, list={", handle, duration);
    for (int i = 0; list != nullptr && i < count && i < kMaxJournalledWords; ++i) {
        length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), "%s%d", i ? "," : "",
                                list[i]);
    }
    length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), "}, count=%d) = %d\n", count,
                            granted);
    journal(line, static_cast<size_t>(length));
    if (granted == 0) return 0;
    for (int i = 0; list != nullptr && i < count; ++i) apply(list[i]);
    return granted;
}

#ifndef PERF_STANDIN_NO_RELEASE
PERF_EXPORT int perf_lock_rel(int handle) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "perf_lock_rel(handle=%d) = 0\n", handle);
    journal(line, static_cast<size_t>(length));
    return 0;
}
#endif
