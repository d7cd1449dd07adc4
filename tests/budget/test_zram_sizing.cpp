// What zram sizing costs: counting the devices is an open, directory reads
// and a close, sizing adds an open, a read, a write and a close per device
// and one kernel-log write per record, and neither allocates.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "heap_counter.h"
#include "sandbox.h"

namespace {

const std::vector<long> kDirectoryRead = {SYS_openat, SYS_getdents64, SYS_getdents64, SYS_close};
// The record "config ... success" is written before the attribute closes.
const std::vector<long> kDeviceSizing = {SYS_openat, SYS_read, SYS_write, SYS_write, SYS_close};

// /sys/block with these entries; zram devices get a disksize reading "0\n".
void lay_out_block(const std::vector<std::string> &entries) {
    sandbox::mount_tmpfs("/sys/block");
    for (const std::string &entry : entries) {
        sandbox::make_dirs("/sys/block/" + entry);
        if (entry.compare(0, 4, "zram") == 0) sandbox::write_file("/sys/block/" + entry + "/disksize", "0\n");
    }
}

std::vector<std::string> loop_devices(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("loop" + std::to_string(i));
    return names;
}

TEST(ZramBudget, CountingIsAnOpenDirectoryReadsAndAClose) {
    sandbox::run([] {
        lay_out_block({"zram0", "zram1", "vda"});
        EXPECT_EQ(supported_zram_devices(), 2);
        EXPECT_SYSCALLS([] { supported_zram_devices(); }, kDirectoryRead);
    });
}

// More entries than one read's buffer holds: more reads, nothing else.
TEST(ZramBudget, ALargeDirectoryTakesMoreReadsOnly) {
    sandbox::run([] {
        std::vector<std::string> entries = loop_devices(400);
        entries.insert(entries.begin() + 200, "zram0");
        entries.push_back("zram1");
        lay_out_block(entries);
        EXPECT_EQ(supported_zram_devices(), 2);
        EXPECT_SYSCALLS([] { supported_zram_devices(); }, [](const budget::SyscallTrace &trace) {
            ASSERT_GE(trace.calls.size(), 5u) << trace.describe();
            EXPECT_EQ(trace.calls.front(), SYS_openat) << trace.describe();
            EXPECT_EQ(trace.calls.back(), SYS_close) << trace.describe();
            const std::vector<long> reads(trace.calls.begin() + 1, trace.calls.end() - 1);
            EXPECT_EQ(reads, std::vector<long>(trace.calls.size() - 2, SYS_getdents64)) << trace.describe();
        });
    });
}

TEST(ZramBudget, SizingTwoDevicesMakesFifteenCalls) {
    sandbox::run([] {
        lay_out_block({"zram0", "zram1", "loop0"});
        sandbox::capture_kernel_log();
        ASSERT_EQ(zram_try_config_devices(512, 0), 0);  // the first record opens the kernel log
        std::vector<long> expected = kDirectoryRead;
        expected.push_back(SYS_write);  // "discover 2 zram devices, init 2"
        for (int device = 0; device < 2; ++device) expected.insert(expected.end(), kDeviceSizing.begin(), kDeviceSizing.end());
        EXPECT_SYSCALLS([] { zram_try_config_devices(512, 2); }, expected);
        EXPECT_EQ(sandbox::read_file("/sys/block/zram1/disksize"), "0\n268435456");
    });
}

TEST(ZramBudget, CountingAndSizingAllocateNothing) {
    sandbox::run([] {
        std::vector<std::string> entries = loop_devices(300);
        entries.push_back("zram0");
        entries.push_back("zram1");
        lay_out_block(entries);
        sandbox::capture_kernel_log();
        budget::HeapCounts counts;
        int count = -1;
        int result = -1;
        {
            budget::HeapScope heap;
            count = supported_zram_devices();
            result = zram_try_config_devices(512, 2);
            counts = heap.counts();
        }
        EXPECT_EQ(count, 2);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(sandbox::read_file("/sys/block/zram1/disksize"), "0\n268435456");
    });
}

}  // namespace
