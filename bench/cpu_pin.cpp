/*
 * Samples the idle counters of the CPUs twice, restricts the calling thread to the allowed CPU
 * whose counter grew most, and lets multi-threaded benchmarks lift and restore that restriction.
 * pin_to_quietest_cpu must run first, since it fills both masks; the two hooks only apply them,
 * and do nothing unless pinning succeeded.
 */
#include "cpu_pin.h"

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <vector>

namespace bench {
namespace {

cpu_set_t g_allowed;  // the process's CPUs at start
cpu_set_t g_pinned;
bool g_is_pinned = false;

// Idle plus I/O-wait ticks of each CPU, by number (0 for a CPU not listed).
std::vector<unsigned long long> idle_ticks() {
    std::vector<unsigned long long> ticks(CPU_SETSIZE, 0);
    FILE *stat = std::fopen("/proc/stat", "r");
    if (stat == nullptr) return ticks;
    char line[512];
    while (std::fgets(line, sizeof line, stat) != nullptr) {
        int cpu = -1;
        unsigned long long user, nice, system, idle, iowait;
        // %d skips blanks, so the aggregate "cpu  ..." line can match as well, its first total
        // taken as a CPU number; the range check keeps such a number from indexing past the
        // vector.
        if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle, &iowait) == 6 &&
            cpu >= 0 && cpu < CPU_SETSIZE) {
            ticks[static_cast<size_t>(cpu)] = idle + iowait;
        }
    }
    std::fclose(stat);
    return ticks;
}

}  // namespace

int pin_to_quietest_cpu() {
    if (::sched_getaffinity(0, sizeof g_allowed, &g_allowed) != 0) return -1;
    const std::vector<unsigned long long> before = idle_ticks();
    const timespec look = {0, 200 * 1000 * 1000};
    ::nanosleep(&look, nullptr);
    const std::vector<unsigned long long> after = idle_ticks();
    int quietest = -1;
    unsigned long long most_idle = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &g_allowed)) continue;
        // The ticks are running totals, so only their growth tells the present load: 1000 to 1015
        // (15) beats 9000 to 9003 (3). On a tie the lowest-numbered CPU stays.
        const unsigned long long idle = after[static_cast<size_t>(cpu)] - before[static_cast<size_t>(cpu)];
        if (quietest < 0 || idle > most_idle) {
            quietest = cpu;
            most_idle = idle;
        }
    }
    if (quietest < 0) return -1;
    CPU_ZERO(&g_pinned);
    CPU_SET(quietest, &g_pinned);
    if (::sched_setaffinity(0, sizeof g_pinned, &g_pinned) != 0) return -1;
    g_is_pinned = true;
    return quietest;
}

void allow_every_cpu(const benchmark::State &) {
    if (g_is_pinned) ::sched_setaffinity(0, sizeof g_allowed, &g_allowed);
}

void back_to_pinned_cpu(const benchmark::State &) {
    if (g_is_pinned) ::sched_setaffinity(0, sizeof g_pinned, &g_pinned);
}

}  // namespace bench
