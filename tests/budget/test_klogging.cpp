// klogging's cost per record: one write(2), after the first record, which
// also opens /dev/kmsg, and no heap allocation at all.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstdio>
#include <string>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

// Sends sample records through klogging inside a sandbox with a captured kernel log, and measures
// them by system-call trace and heap counts. The sandbox body has to start with the log unopened,
// so the first record shows the open. A test of later records sends one before it measures.
void config_record() { klogging(6, "ardun", "config %s to %d success\n", "x", 5); }

TEST(KloggingBudget, FirstRecordOpensThenWrites) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        EXPECT_SYSCALLS(config_record, {SYS_openat, SYS_write});
    });
}

TEST(KloggingBudget, EveryLaterRecordIsOneWrite) {
    sandbox::run([] {
        sandbox::capture_kernel_log();
        // Takes the open out of the measurement; without it the trace would begin with an openat.
        config_record();
        EXPECT_SYSCALLS(
            [] {
                config_record();
                klogging(3, "ardun", "%s: need execute as root\n", "set_cpu_powermode_exp");
                klogging(6, "ardun", "%-8s|%08x|%+.3d|%c\n", "left", 0xbeefu, 7, 'z');
            },
            {SYS_write, SYS_write, SYS_write});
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
        // Built between the two scopes, because a 600-character string takes heap memory of its
        // own.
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
        // The long record is cut at 511 bytes: the 10 of "<6>ardun: " plus 501 of the 600 letters.
        // Its newline is lost, so the next record follows directly.
        EXPECT_EQ(sandbox::kernel_log(), "<6>ardun: config x to 5 success\n<6>ardun: config x to 5 success\n<6>ardun: " +
                                             std::string(501, 'a') + "<6>ardun: -1 2 3 " + pointer + " %\n");
    });
}

}  // namespace
