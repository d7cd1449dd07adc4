// What finding a vendor device node costs: the two kernel-log records, an
// open, directory reads and a close of /dev (and of /dev/pradix where the
// node is nested), and a stat of the node. The one heap block is the copy
// of the path the library keeps; the directories are read into a buffer on
// the stack.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

struct Layout {
    const char *name;
    const char *node;  // made a regular file, owned by the system user already
    std::vector<long> calls;
};

const Layout kLayouts[] = {
    {"flat", "/dev/pradix_wsevents",
     {SYS_write, SYS_openat, SYS_getdents64, SYS_close, SYS_write, SYS_newfstatat}},
    {"nested", "/dev/pradix/wsevents",
     {SYS_write, SYS_openat, SYS_getdents64, SYS_openat, SYS_getdents64, SYS_close, SYS_close, SYS_write,
      SYS_newfstatat}},
};

void lay_out(const Layout &layout) {
    sandbox::mount_tmpfs("/dev", "mode=0755");
    sandbox::capture_kernel_log();
    sandbox::make_dirs("/dev/pradix");
    sandbox::write_file(layout.node, "");
    ASSERT_EQ(::chown(layout.node, 1000, 1000), 0);
    ASSERT_EQ(::chmod(layout.node, 0660), 0);
}

TEST(DeviceDiscoveryBudget, DirectoryReadsAndAStatOfTheNode) {
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        sandbox::run([&] {
            lay_out(layout);
            ASSERT_EQ(wsevent_device_init(), 0);  // the first record opens the kernel log
            EXPECT_SYSCALLS([] { wsevent_device_init(); }, layout.calls);
        });
    }
}

TEST(DeviceDiscoveryBudget, AllocatesOnlyTheKeptPath) {
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        sandbox::run([&] {
            lay_out(layout);
            ASSERT_EQ(wsevent_device_init(), 0);
            budget::HeapCounts counts;
            int result;
            {
                budget::HeapScope heap;
                result = wsevent_device_init();
                counts = heap.counts();
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(counts.allocations, 1u);
            EXPECT_EQ(counts.bytes, std::string(layout.node).size() + 1);
            EXPECT_EQ(counts.releases, 0u);  // a caller may still hold the path found before
        });
    }
}

}  // namespace
