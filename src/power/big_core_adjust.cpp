// Big-core auto-adjust: the host's CPU-state report, the online big cores
// (CPUs 4 to 7), their core_ctl limits and the cluster's frequency decide
// whether to lower the minimum or cap the maximum of online big cores.
#include <cstdint>
#include <cstdio>

#include "ardun_drv.h"
#include "common/node_io.h"
#include "power/cpu_gpu_nodes.h"
#include "power/perf_lock.h"

namespace ardun {
namespace {

constexpr int kFirstBigCore = 4;
constexpr int kLastBigCore = 7;
constexpr int kHighFrequencyKHz = 1248000;  // first value that counts as high
constexpr size_t kSysPathSize = 128;

// The usual sysfs read: the number, or -1 (reported when unopenable).
int read_sys_number(const char *path) { return static_cast<int>(node::read_integer_or(path, -1)); }

bool big_core_online(int cpu) {
    char path[kSysPathSize];
    (void)std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/online", cpu);
    return read_sys_number(path) == 1;
}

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

enum class Operand : uint8_t { kOne, kOnes, kTwos };

int operand_value(Operand operand, const StateCounts &counts) {
    switch (operand) {
        case Operand::kOne: return 1;
        case Operand::kOnes: return counts.ones;
        case Operand::kTwos: return counts.twos;
    }
    return 0;
}

// n = online - subtrahend when online > threshold, else 0; the request is
// made when n is below the row's limit.
struct AdjustRow {
    bool needs_online;  // ends the call unless a big core is online
    bool wants_high;    // the frequency test: F high (true) or low (false)
    Operand threshold;
    Operand subtrahend;
    int CoreLimits::*limit;
    int (*request)(int duration, int n);
};

// Indexed by (ones > 0) + 2 * (twos > 0). In the first row the online test
// already ensures online > 0, where online - 1 is what the formula gives.
constexpr AdjustRow kAdjustRows[] = {
    {true, false, Operand::kOne, Operand::kOne, &CoreLimits::min_cpus, perf_lock_min_cpus},
    {true, false, Operand::kOnes, Operand::kOnes, &CoreLimits::min_cpus, perf_lock_min_cpus},
    {false, true, Operand::kTwos, Operand::kTwos, &CoreLimits::max_cpus, perf_lock_max_cpus},
    {false, true, Operand::kTwos, Operand::kOne, &CoreLimits::max_cpus, perf_lock_max_cpus},
};

const AdjustRow &row_for(const StateCounts &counts) {
    return kAdjustRows[(counts.ones > 0 ? 1 : 0) + (counts.twos > 0 ? 2 : 0)];
}

}  // namespace

// 0 when no big core is online, -1 when the first online one's frequency
// cannot be read.
int big_core_cur_freq() {
    for (int cpu = kFirstBigCore; cpu <= kLastBigCore; ++cpu) {
        if (!big_core_online(cpu)) continue;
        char path[kSysPathSize];
        (void)std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/scaling_cur_freq", cpu);
        return read_sys_number(path);
    }
    return 0;
}

}  // namespace ardun

extern "C" {

ARDUN_API int cpu_autosave_handle(int duration, int *states, int count) {
    using namespace ardun;
    if (!perf_lock_library_loaded()) perf_lock_load_library();
    const StateCounts counts = count_states(states, count);
    const int online = big_cores_online();
    CoreLimits limits;
    limits.min_cpus = read_sys_number(cpu_gpu_nodes::kMinCpus);
    limits.max_cpus = read_sys_number(cpu_gpu_nodes::kMaxCpus);

    const AdjustRow &row = row_for(counts);
    if (row.needs_online && online <= 0) return 0;
    if ((big_core_cur_freq() >= kHighFrequencyKHz) != row.wants_high) return 0;
    const int threshold = operand_value(row.threshold, counts);
    const int n = online > threshold ? online - operand_value(row.subtrahend, counts) : 0;
    if (n < limits.*row.limit) row.request(duration, n);
    return 0;
}

ARDUN_API int platform_autosave_handle(int duration, int *states, int count) {
    return cpu_autosave_handle(duration, states, count);
}

}  // extern "C"
