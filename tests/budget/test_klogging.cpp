// klogging's cost per record: one write(2), after the first record, which
// also opens /dev/kmsg, and no heap allocation at all.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "heap_counter.h"
#include "sandbox.h"
#include "syscall_counter.h"

namespace {

void config_record() { klogging(6, "ardun", "config %s to %d success\n", "x", 5); }

TEST(KloggingBudget, FirstRecordOpensThenWrites) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        const budget::SyscallTrace trace = budget::trace_syscalls(config_record);
        if (!trace.traced) GTEST_SKIP() << trace.why_not;
        EXPECT_EQ(trace.calls, (std::vector<long>{SYS_openat, SYS_write})) << trace.describe();
    });
}

TEST(KloggingBudget, EveryLaterRecordIsOneWrite) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        config_record();
        const budget::SyscallTrace trace = budget::trace_syscalls([] {
            config_record();
            klogging(3, "ardun", "%s: need execute as root\n", "set_cpu_powermode_exp");
            klogging(6, "ardun", "%-8s|%08x|%+.3d|%c\n", "left", 0xbeefu, 7, 'z');
        });
        if (!trace.traced) GTEST_SKIP() << trace.why_not;
        EXPECT_EQ(trace.calls, (std::vector<long>{SYS_write, SYS_write, SYS_write})) << trace.describe();
    });
}

TEST(KloggingBudget, RecordsAllocateNothing) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        budget::HeapCounts first;
        budget::HeapCounts later;
        {
            budget::HeapScope heap;
            config_record();
            first = heap.counts();
        }
        const std::string long_text(600, 'a');
        {
            budget::HeapScope heap;
            config_record();
            klogging(6, "ardun", "%s\n", long_text.c_str());
            klogging(6, "ardun", "%d %u %x %p %%\n", -1, 2u, 3u, static_cast<void *>(&later));
            later = heap.counts();
        }
        EXPECT_EQ(first.allocations, 0u);
        EXPECT_EQ(later.allocations, 0u);
        char pointer[32];
        std::snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(&later));
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: config x to 5 success\n<6>ardun: config x to 5 success\n<6>ardun: " +
                                             std::string(501, 'a') + "<6>ardun: -1 2 3 " + pointer + " %\n");
    });
}

}  // namespace
