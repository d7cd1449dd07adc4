// The wsevents channel's cost per record: after the first record, which
// resolves and opens the node, one writev(2) and no heap call; with no
// device, nothing at all.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

// Measures the wsevents channel with an empty regular file standing in for the device node, or
// with a bare /dev for the missing-device case. The first record settles whether the channel is
// open, and later ones reuse that outcome. So a test of later records sends one first, outside the
// measured part, and each sandbox body counts on starting with the channel untried.
void device_node() {
    sandbox::mount_tmpfs("/dev");
    sandbox::write_file("/dev/pradix_wsevents", "");
}

void record() { wsevent_log_buf_write(6, "ardun_drv", "memory pressure event\n"); }

TEST(WseventsBudget, FirstRecordOpensTheNodeOnceThenWrites) {
    sandbox::run([] {
        device_node();
        EXPECT_SYSCALLS(record, [](const budget::SyscallTrace &trace) {
            // Counts instead of a full list, which leaves room for other calls while the node is
            // looked up.
            EXPECT_EQ(trace.count(SYS_openat), 1u) << trace.describe();
            EXPECT_EQ(trace.count(SYS_writev), 1u) << trace.describe();
            // Guards the next line: back() on an empty vector is undefined.
            ASSERT_FALSE(trace.calls.empty());
            EXPECT_EQ(trace.calls.back(), SYS_writev) << trace.describe();
        });
    });
}

TEST(WseventsBudget, EveryLaterRecordIsOneWritev) {
    sandbox::run([] {
        device_node();
        record();
        EXPECT_SYSCALLS(
            [] {
                record();
                // A priority too large for one byte, a null tag and an empty message still have to
                // cost one writev.
                wsevent_log_buf_write(262, nullptr, "");
                wsevent_log_buf_print(3, "ardun_drv", "level %d of %s\n", 3, "memory");
            },
            {SYS_writev, SYS_writev, SYS_writev});
    });
}

TEST(WseventsBudget, WithoutADeviceLaterRecordsCostNoSystemCall) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        // This failed try closes the channel for good, so the records below don't look for the
        // node again.
        record();
        EXPECT_SYSCALLS(
            [] {
                record();
                wsevent_log_buf_print(3, "t", "%d", 1);
            },
            {});
    });
}

TEST(WseventsBudget, RecordsAllocateNothingAfterTheFirst) {
    sandbox::run([] {
        device_node();
        budget::HeapCounts first, later;
        const std::string long_text(3000, 'x');
        {
            budget::HeapScope heap;
            record();
            first = heap.counts();
        }
        {
            budget::HeapScope heap;
            record();
            wsevent_log_buf_write(1, nullptr, long_text.c_str());
            wsevent_log_buf_print(2, "t", "%s %d %p", long_text.c_str(), 7, static_cast<void *>(&later));
            later = heap.counts();
        }
        EXPECT_EQ(first.allocations, 1u);  // the remembered node path
        EXPECT_EQ(later.allocations, 0u);
        // No release either: the path kept by the first record stays allocated.
        EXPECT_EQ(later.releases, 0u);
    });
}

}  // namespace
