// Big-core auto-adjust: the host's CPU-state report, the online big cores
// (CPUs 4 to 7), their core_ctl limits and the cluster's frequency decide
// whether to lower the minimum or cap the maximum of online big cores.
#include <cstdint>
#include <iterator>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "common/text.h"
#include "power/cpu_gpu_nodes.h"
#include "power/perf_lock.h"

namespace ardun {
namespace {

constexpr int kFirstBigCore = 4;
constexpr int kLastBigCore = 7;
constexpr int kHighFrequencyKHz = 1248000;  // first value that counts as high

// The big cores' nodes, written out: the cores are fixed, so their paths are
// constants and no call formats one.
struct BigCoreNodes {
    const char *online;
    const char *current_frequency;
};

constexpr BigCoreNodes kBigCoreNodes[] = {
    {"/sys/devices/system/cpu/cpu4/online", "/sys/devices/system/cpu/cpu4/cpufreq/scaling_cur_freq"},
    {"/sys/devices/system/cpu/cpu5/online", "/sys/devices/system/cpu/cpu5/cpufreq/scaling_cur_freq"},
    {"/sys/devices/system/cpu/cpu6/online", "/sys/devices/system/cpu/cpu6/cpufreq/scaling_cur_freq"},
    {"/sys/devices/system/cpu/cpu7/online", "/sys/devices/system/cpu/cpu7/cpufreq/scaling_cur_freq"},
};
static_assert(std::size(kBigCoreNodes) == kLastBigCore - kFirstBigCore + 1);

const BigCoreNodes &nodes_of(int cpu) { return kBigCoreNodes[cpu - kFirstBigCore]; }

// The usual sysfs read: the number, or -1 (reported when unopenable).
int read_sys_number(const char *path) { return text::saturate_to_int(node::read_integer_or(path, -1)); }

bool big_core_online(int cpu) { return read_sys_number(nodes_of(cpu).online) == 1; }

int big_cores_online() {
    int online = 0;
    for (int cpu = kFirstBigCore; cpu <= kLastBigCore; ++cpu) online += big_core_online(cpu) ? 1 : 0;
    return online;
}

struct StateCounts {
    int ones = 0;
    int twos = 0;
};

// Only the entries from index 4 on describe the big cores.
StateCounts count_states(const int *states, int count) {
    StateCounts counts;
    for (int i = kFirstBigCore; i < count; ++i) {
        counts.ones += states[i] == 1 ? 1 : 0;
        counts.twos += states[i] == 2 ? 1 : 0;
    }
    return counts;
}

struct CoreLimits {
    int min_cpus;
    int max_cpus;
};

enum class Frequency : uint8_t { kLow, kHigh };

Frequency frequency_class(int khz) { return khz >= kHighFrequencyKHz ? Frequency::kHigh : Frequency::kLow; }

// A request for n, made when n is below the limit it lowers.
struct Request {
    int CoreLimits::*limit;
    int (*send)(int duration, int n);
};

constexpr Request kMinRequest = {&CoreLimits::min_cpus, perf_lock_min_cpus};
constexpr Request kMaxRequest = {&CoreLimits::max_cpus, perf_lock_max_cpus};

struct AdjustRow {
    bool (*is_case)(const StateCounts &counts);
    bool online_test;  // online > 0
    Frequency frequency_test;
    int (*n)(int online, const StateCounts &counts);
    Request request;
};

constexpr AdjustRow kAdjustRows[] = {
    {.is_case = [](const StateCounts &c) { return c.ones == 0 && c.twos == 0; },
     .online_test = true,
     .frequency_test = Frequency::kLow,
     .n = [](int online, const StateCounts &) { return online - 1; },
     .request = kMinRequest},
    {.is_case = [](const StateCounts &c) { return c.ones > 0 && c.twos == 0; },
     .online_test = true,
     .frequency_test = Frequency::kLow,
     .n = [](int online, const StateCounts &c) { return online > c.ones ? online - c.ones : 0; },
     .request = kMinRequest},
    {.is_case = [](const StateCounts &c) { return c.twos > 0 && c.ones == 0; },
     .online_test = false,
     .frequency_test = Frequency::kHigh,
     .n = [](int online, const StateCounts &c) { return online > c.twos ? online - c.twos : 0; },
     .request = kMaxRequest},
    {.is_case = [](const StateCounts &c) { return c.twos > 0 && c.ones > 0; },
     .online_test = false,
     .frequency_test = Frequency::kHigh,
     .n = [](int online, const StateCounts &c) { return online > c.twos ? online - 1 : 0; },
     .request = kMaxRequest},
};

// Exactly one row's case holds for any counts.
const AdjustRow &row_for(const StateCounts &counts) {
    for (const AdjustRow &row : kAdjustRows) {
        if (row.is_case(counts)) return row;
    }
    return kAdjustRows[0];  // not reached
}

}  // namespace

// 0 when no big core is online, -1 when the first online one's frequency
// cannot be read.
int big_core_cur_freq() {
    for (int cpu = kFirstBigCore; cpu <= kLastBigCore; ++cpu) {
        if (big_core_online(cpu)) return read_sys_number(nodes_of(cpu).current_frequency);
    }
    return 0;
}

namespace {

int adjust(int duration, const int *states, int count) {
    if (!perf_lock_library_loaded()) perf_lock_load_library();
    const StateCounts counts = count_states(states, count);
    const int online = big_cores_online();
    CoreLimits limits;
    limits.min_cpus = read_sys_number(cpu_gpu_nodes::kMinCpus);
    limits.max_cpus = read_sys_number(cpu_gpu_nodes::kMaxCpus);

    const AdjustRow &row = row_for(counts);
    if (row.online_test && online <= 0) return 0;
    if (frequency_class(big_core_cur_freq()) != row.frequency_test) return 0;
    const int n = row.n(online, counts);
    if (n < limits.*row.request.limit) row.request.send(duration, n);
    return 0;
}

}  // namespace
}  // namespace ardun

extern "C" ARDUN_API int cpu_autosave_handle(int duration, int *states, int count) {
    return ardun::adjust(duration, states, count);
}
extern "C" ARDUN_API int platform_autosave_handle(int duration, int *states, int count) {
    return ardun::adjust(duration, states, count);
}
