// The cpufreq list readers' cost: one open, one read and one close of the
// list file; one heap block for the array and one per governor text, all of
// which the caller gets. A governor text that cannot be copied releases
// every block of the call.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "heap_counter.h"
#include "sandbox.h"
#include "syscall_counter.h"
#include "watch.h"

// The governor texts are copied with strndup. This definition, exported by the
// test program, stands in for the C library's; armed, it refuses the copy
// after a given number of successful ones.
namespace {
std::atomic<int> g_strndup_successes_left{-1};  // negative: never refuse
}  // namespace

extern "C" char *strndup(const char *text, size_t limit) noexcept {
    const int left = g_strndup_successes_left.load();
    if (left == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    if (left > 0) g_strndup_successes_left.store(left - 1);
    const size_t length = ::strnlen(text, limit);
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

namespace {

const std::string kFrequencies = "/sys/devices/system/cpu/cpufreq/policy0/scaling_available_frequencies";
const std::string kGovernors = "/sys/devices/system/cpu/cpufreq/policy0/scaling_available_governors";

void lay_lists() {
    sandbox::mount_tmpfs("/sys/devices/system/cpu");
    sandbox::write_file(kFrequencies, "300000 600000 900000 1200000 \n", 0444);
    sandbox::write_file(kGovernors, "interactive powersave performance \n", 0444);
}

// Records are dropped in the process: they cost neither a system call nor a block.
void free_governors(char **names, int count) {
    for (int i = 0; i <= count; ++i) std::free(names[i]);
    std::free(names);
}

TEST(CpufreqListsBudget, OneOpenOneReadOneClose) {
    sandbox::run([] {
        lay_lists();
        sandbox::quiet_android_log();
        const budget::SyscallTrace trace = budget::trace_syscalls([] {
            int *values = nullptr;
            char **names = nullptr;
            EXPECT_EQ(get_available_frequencies(&values, kFrequencies.c_str()), 4);
            EXPECT_EQ(get_available_governors(&names, kGovernors.c_str()), 3);
        });
        if (!trace.traced) GTEST_SKIP() << trace.why_not;
        EXPECT_EQ(trace.calls, (std::vector<long>{SYS_openat, SYS_read, SYS_close, SYS_openat, SYS_read, SYS_close}))
            << trace.describe();
    });
}

TEST(CpufreqListsBudget, TheCallerGetsEveryBlock) {
    sandbox::run([] {
        lay_lists();
        sandbox::quiet_android_log();
        int *values = nullptr;
        char **names = nullptr;
        budget::HeapCounts frequencies, governors;
        {
            budget::HeapScope heap;
            get_available_frequencies(&values, kFrequencies.c_str());
            frequencies = heap.counts();
        }
        {
            budget::HeapScope heap;
            get_available_governors(&names, kGovernors.c_str());
            governors = heap.counts();
        }
        EXPECT_EQ(frequencies.allocations, 1u);
        EXPECT_EQ(frequencies.bytes, 5 * sizeof(int));
        EXPECT_EQ(frequencies.releases, 0u);
        EXPECT_EQ(governors.allocations, 1u + 3u);
        EXPECT_EQ(governors.releases, 0u);
        std::free(values);
        free_governors(names, 3);
    });
}

TEST(CpufreqListsBudget, FailedCopyReleasesEveryBlockOfTheCall) {
    for (const int copies : {0, 1, 2}) {
        SCOPED_TRACE(copies);
        sandbox::run([&] {
            lay_lists();
            sandbox::quiet_android_log();
            char **names = reinterpret_cast<char **>(0x1);
            budget::HeapCounts counts;
            int result;
            {
                budget::HeapScope heap;
                g_strndup_successes_left = copies;
                result = get_available_governors(&names, kGovernors.c_str());
                g_strndup_successes_left = -1;
                counts = heap.counts();
            }
            EXPECT_EQ(result, -1);
            EXPECT_EQ(names, reinterpret_cast<char **>(0x1));
            EXPECT_EQ(counts.allocations, 1u + static_cast<size_t>(copies));  // the array and the copies made
            EXPECT_EQ(counts.releases, counts.allocations);
        });
    }
}

}  // namespace
