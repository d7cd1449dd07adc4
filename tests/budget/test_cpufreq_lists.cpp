// The cpufreq list readers' cost: one open, one read and one close of the
// list file; one heap block for the array and one per governor text, all of
// which the caller gets. A governor text that cannot be copied releases
// every block of the call.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"
#include "watch.h"

namespace {

const std::string kFrequencies = "/sys/devices/system/cpu/cpufreq/policy0/scaling_available_frequencies";
const std::string kGovernors = "/sys/devices/system/cpu/cpufreq/policy0/scaling_available_governors";

void lay_lists() {
    sandbox::mount_tmpfs("/sys/devices/system/cpu");
    sandbox::write_file(kFrequencies, "300000 600000 900000 1200000 \n", 0444);
    // Texts of three lengths: a copy can be refused by its size alone.
    sandbox::write_file(kGovernors, "ondemand powersave performance \n", 0444);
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
        EXPECT_SYSCALLS(
            [] {
                int *values = nullptr;
                char **names = nullptr;
                EXPECT_EQ(get_available_frequencies(&values, kFrequencies.c_str()), 4);
                EXPECT_EQ(get_available_governors(&names, kGovernors.c_str()), 3);
            },
            {SYS_openat, SYS_read, SYS_close, SYS_openat, SYS_read, SYS_close});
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

// The copy refused, by the size of its block (the text and its NUL), and
// the copies made before it.
struct RefusedCopy {
    size_t refused_size;
    size_t copies_made;
};

constexpr RefusedCopy kRefusedCopies[] = {
    {sizeof "ondemand", 0},
    {sizeof "powersave", 1},
    {sizeof "performance", 2},
};

TEST(CpufreqListsBudget, FailedCopyReleasesEveryBlockOfTheCall) {
    for (const RefusedCopy &c : kRefusedCopies) {
        SCOPED_TRACE(c.copies_made);
        sandbox::run([&] {
            lay_lists();
            sandbox::quiet_android_log();
            char **names = reinterpret_cast<char **>(0x1);
            budget::HeapCounts counts;
            size_t refused = 0;
            int result;
            {
                budget::HeapScope heap;
                budget::RefuseAllocations refusal(c.refused_size);
                result = get_available_governors(&names, kGovernors.c_str());
                refused = refusal.refused();
                counts = heap.counts();
            }
            EXPECT_EQ(refused, 1u);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(names, reinterpret_cast<char **>(0x1));
            EXPECT_EQ(counts.allocations, 1u + c.copies_made);  // the array and the copies made
            EXPECT_EQ(counts.releases, counts.allocations);
        });
    }
}

}  // namespace
