// The cgroup calls' cost: the system calls their steps name and no heap.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

// Architectures with the old calls get them from the C library; the others have the *at forms only.
#ifdef SYS_chown
constexpr long kChown = SYS_chown;
constexpr long kChmod = SYS_chmod;
#else
constexpr long kChown = SYS_fchownat;
constexpr long kChmod = SYS_fchmodat;
#endif

void lay_memory_controller() {
    sandbox::mount_tmpfs("/sys/fs/cgroup");
    sandbox::write_file("/sys/fs/cgroup/memory/tasks", "");
    sandbox::write_file("/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
    sandbox::write_file("/sys/fs/cgroup/memory/memory.move_charge_at_immigrate", "0\n");
    sandbox::write_file("/sys/fs/cgroup/freezer/tasks", "");
    sandbox::capture_kernel_log();
    klogging(6, "ardun", "open\n");  // the kernel-log device opens on the first record
    sandbox::kernel_log();
}

TEST(CgroupBudget, EachProbeStatsTwice) {
    sandbox::run([] {
        lay_memory_controller();
        EXPECT_SYSCALLS(
            [] {
                EXPECT_EQ(cgroup_supported(), 1);
                EXPECT_EQ(cgroup_freezer_supported(), 1);
            },
            {SYS_newfstatat, SYS_newfstatat, SYS_newfstatat, SYS_newfstatat});
    });
}

TEST(CgroupBudget, ChargeMovingIsOneWriteAndOneRecord) {
    sandbox::run([] {
        lay_memory_controller();
        EXPECT_SYSCALLS([] { EXPECT_EQ(cgroup_basic_config(), 1); },
                        {kChown, kChmod, SYS_openat, SYS_write, SYS_write, SYS_close});
    });
}

TEST(CgroupBudget, AllocatesNothing) {
    sandbox::run([] {
        lay_memory_controller();
        budget::HeapScope heap;
        cgroup_supported();
        cgroup_freezer_supported();
        cgroup_basic_freezer_config();
        cgroup_basic_config();
        cgroup_try_mount_cgroup_freezer();  // the freezer directory is there: mkdir fails, recorded
        const size_t allocations = heap.allocations();
        EXPECT_EQ(allocations, 0u);
        EXPECT_NE(sandbox::kernel_log().find("mkdir /sys/fs/cgroup/freezer failed, File exists\n"), std::string::npos);
    });
}

}  // namespace
