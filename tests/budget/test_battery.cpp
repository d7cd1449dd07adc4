// The battery estimate's cost: one open, read and close per file, no heap.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

// Together the two files give the charge both tests expect: 57 percent of 4000000 is 2280000.
void lay_battery() {
    sandbox::mount_tmpfs("/sys/class");
    sandbox::write_file("/sys/class/power_supply/bms/capacity", "57\n", 0444);
    sandbox::write_file("/sys/class/power_supply/bms/charge_full_design", "4000000\n", 0444);
}

TEST(BatteryBudget, TwoFilesReadOnceEach) {
    sandbox::run([] {
        lay_battery();
        // The inner assertion runs in the traced child, between the markers, so its success must
        // cost no system call either.
        EXPECT_SYSCALLS([] { EXPECT_EQ(get_current_battery_uAh(), 2280000); },
                        {SYS_openat, SYS_read, SYS_close, SYS_openat, SYS_read, SYS_close});
    });
}

TEST(BatteryBudget, AllocatesNothing) {
    sandbox::run([] {
        lay_battery();
        budget::HeapScope heap;
        const int charge = get_current_battery_uAh();
        // Taken before the assertions, which could allocate while the scope is still open.
        const size_t allocations = heap.allocations();
        EXPECT_EQ(charge, 2280000);
        EXPECT_EQ(allocations, 0u);
    });
}

}  // namespace
