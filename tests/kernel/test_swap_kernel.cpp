// Swap on real devices: headers written by the library on loop devices must
// be accepted by the kernel's swapon, and zram0 sized through sysfs. Each
// test puts the machine back as it found it (swapoff, detach, reset), also
// when it fails, and skips, saying why, where the device or root is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "ardun_drv.h"
#include "expect_syscalls.h"
#include "kernel_guards.h"
#include "loop_device.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using sandbox::kerror;

// Read at run time because header size, minimum area and expected sizes are all counted in pages
// of the running kernel.
const long kPage = ::sysconf(_SC_PAGESIZE);

// A loop device over a file of the build tree (swap needs a disk file
// system under the loop device, not tmpfs). Removed with its device.
struct DiskLoop {
    // Declared before the loop member on purpose: members are initialised in this order, and
    // attaching needs the finished path.
    std::string backing;
    std::unique_ptr<sandbox::LoopDevice> loop;

    // A failed attach leaves loop null with the reason in *why, so each test checks disk.loop
    // before using the device.
    DiskLoop(const std::string &name, off_t bytes, std::string *why)
        : backing(std::string(ARDUN_BINARY_DIR).append("/kernel-swap-").append(name)),
          loop(sandbox::LoopDevice::attach(backing, bytes, why)) {}
    ~DiskLoop() {
        // Members are destroyed only after this body, so without the explicit reset the file would
        // be unlinked while the device was still attached.
        loop.reset();
        ::unlink(backing.c_str());
    }
};

// Returns exactly one page, or an empty string when the open fails or the read comes up short.
std::string first_page(const std::string &path) {
    std::string page(static_cast<size_t>(kPage), '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, page.data(), page.size(), 0) != kPage) page.clear();
    if (fd >= 0) ::close(fd);
    return page;
}

// A macro, not a function: GTEST_SKIP returns from the function it stands in, so it has to expand
// inside the test body itself.
#define REQUIRE_ROOT() \
    if (::getuid() != 0) GTEST_SKIP() << "needs root: swapon, loop devices and zram are root's"

TEST(KernelSwap, LoopHeaderIsAcceptedWithThePathsPriority) {
    REQUIRE_ROOT();
    std::string why;
    const off_t bytes = 16 << 20;
    DiskLoop disk("accepted", bytes, &why);
    if (!disk.loop) GTEST_SKIP() << why;
    const std::string path = disk.loop->path();
    const dev_t device = disk.loop->device();
    // The body runs in a sandboxed child, so names the test checks again afterwards are taken out
    // here first.
    sandbox::run([&] {
        sandbox::capture_kernel_log();
        ASSERT_EQ(zram_swap_activate(path.c_str()), 0) << sandbox::kernel_log();
        const auto entry = sandbox::proc_swaps_entry(path);
        ASSERT_TRUE(entry.has_value()) << path << " not in /proc/swaps";
        EXPECT_EQ(entry->type, "partition");
        // The digit ending the device name is the priority: /dev/loop3 gives 3, /dev/loop12 gives
        // 2.
        EXPECT_EQ(entry->priority, path.back() - '0');
        // With 4 KiB pages, 16 MiB is 4096 pages; less the header page that leaves 4095 * 4 =
        // 16380 KiB.
        EXPECT_EQ(entry->size_kib, (bytes / kPage - 1) * (kPage / 1024)) << "every page but the header's";

        // Already active under this path: nothing more happens.
        const std::string header = first_page(path);
        EXPECT_EQ(zram_swap_activate(path.c_str()), 0);
        // Each read of the log is expected to hold only what was logged since the previous read,
        // so one message here also shows that the successful activation logged nothing.
        EXPECT_EQ(sandbox::kernel_log(), kerror("Device[" + path + "] already swapon.\n"));

        // Active under a path /proc/swaps does not show: the kernel holds the
        // device, so the exclusive open refuses to write over it.
        const std::string alias = sandbox::scratch() + "/alias1";
        // Same major and minor numbers, so this is the same device under a name that a text match
        // on /proc/swaps cannot find.
        sandbox::make_block_device(alias, major(device), minor(device));
        EXPECT_EQ(zram_swap_activate(alias.c_str()), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("Cannot open " + alias + "\n") +
                                             kerror("make swap of device[" + alias +
                                                    "] error:Device or resource busy"));
        EXPECT_EQ(first_page(path), header);

        EXPECT_EQ(zram_swap_deactivate(path.c_str()), 0);
        EXPECT_FALSE(sandbox::listed_in_proc_swaps(path));
        EXPECT_EQ(sandbox::kernel_log(), "");
        // The area is already off, so the kernel answers this second swapoff with EINVAL.
        EXPECT_EQ(zram_swap_deactivate(path.c_str()), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("swapoff failed for " + path + "\n") +
                                             kerror("turn off swap device[" + path + "] error:Invalid argument"));
    });
    // Checked once more outside the child, against the host's own list.
    EXPECT_FALSE(sandbox::listed_in_proc_swaps(path));
}

TEST(KernelSwap, PathEndingInALetterGetsPriorityZero) {
    REQUIRE_ROOT();
    std::string why;
    DiskLoop disk("letter", 1 << 20, &why);
    if (!disk.loop) GTEST_SKIP() << why;
    const std::string path = disk.loop->path();
    sandbox::run([&] {
        sandbox::capture_kernel_log();
        // Loop device names end in a digit; the link supplies a last character, 'v', that is not
        // one.
        const std::string link = sandbox::scratch() + "/swapdev";
        sandbox::make_symlink(path, link);
        ASSERT_EQ(zram_swap_activate(link.c_str()), 0);
        const auto entry = sandbox::proc_swaps_entry(path);  // the kernel shows the device itself
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->priority, 0);
        EXPECT_EQ(zram_swap_deactivate(link.c_str()), 0);
        EXPECT_FALSE(sandbox::listed_in_proc_swaps(path));
        EXPECT_EQ(sandbox::kernel_log(), "");
    });
}

TEST(KernelSwap, TenPagesAreEnoughAndNineAreNot) {
    REQUIRE_ROOT();
    std::string why;
    DiskLoop ten("ten-pages", 10 * kPage, &why);
    if (!ten.loop) GTEST_SKIP() << why;
    // Both devices are attached before the child starts, so a missing one skips the whole test
    // rather than half of it.
    DiskLoop nine("nine-pages", 9 * kPage, &why);
    if (!nine.loop) GTEST_SKIP() << why;
    sandbox::run([&] {
        sandbox::capture_kernel_log();
        const std::string small = nine.loop->path();
        EXPECT_EQ(zram_swap_activate(small.c_str()), -1);
        const std::string refused =
            kerror("Swap file needs to be at least " + std::to_string((10 * kPage) >> 10) + "kB\n");
        // Only the first message is compared; the one that follows it is left open here. With 4
        // KiB pages the limit reads 40960 >> 10 = 40kB.
        EXPECT_EQ(sandbox::kernel_log().substr(0, refused.size()), refused);
        EXPECT_FALSE(sandbox::listed_in_proc_swaps(small));

        const std::string enough = ten.loop->path();
        ASSERT_EQ(zram_swap_activate(enough.c_str()), 0) << sandbox::kernel_log();
        const auto entry = sandbox::proc_swaps_entry(enough);
        ASSERT_TRUE(entry.has_value());
        // Ten pages less the header page: 36 KiB with 4 KiB pages.
        EXPECT_EQ(entry->size_kib, 9 * (kPage / 1024));
        EXPECT_EQ(zram_swap_deactivate(enough.c_str()), 0);
    });
}

// One activation: the status query, the /proc/swaps scan, the header
// (open, size, rewind, info block, seek, magic, sync, close) and swapon.
TEST(KernelSwap, ActivationSystemCalls) {
    REQUIRE_ROOT();
    std::string why;
    DiskLoop disk("syscalls", 1 << 20, &why);
    if (!disk.loop) GTEST_SKIP() << why;
    const std::string path = disk.loop->path();
    sandbox::run([&] {
        sandbox::capture_kernel_log();
        const auto swaps = sandbox::read_file("/proc/swaps");
        ASSERT_TRUE(swaps.has_value());
        if (swaps->size() >= 1024) GTEST_SKIP() << "/proc/swaps takes more than one read here";
        // The first openat to close reads /proc/swaps, its second read meeting the end of the
        // file; the next openat to close writes the header. That close has to precede swapon,
        // because the kernel claims the device exclusively and would find it busy while the
        // library's own exclusive open lasted.
        EXPECT_SYSCALLS([&] { EXPECT_EQ(zram_swap_activate(path.c_str()), 0); },
                        {SYS_newfstatat, SYS_openat, SYS_read, SYS_read, SYS_close, SYS_openat, SYS_lseek, SYS_lseek,
                         SYS_write, SYS_lseek, SYS_write, SYS_fsync, SYS_close, SYS_swapon});
        EXPECT_TRUE(sandbox::listed_in_proc_swaps(path));
        EXPECT_EQ(zram_swap_deactivate(path.c_str()), 0);
        EXPECT_EQ(sandbox::kernel_log(), "");
    });
}

// zram0 is touched only when nothing uses it: no other test run (a lock all
// runs take), no size and not swap.
constexpr const char *kZram0 = "/dev/zram0";
constexpr const char *kZram0Size = "/sys/block/zram0/disksize";

// None means there is no readable zram0; 0 means it exists but has no size yet. The two lead to
// different decisions below.
std::optional<long long> zram0_size() {
    const auto text = sandbox::read_file(kZram0Size);
    if (!text) return std::nullopt;
    return std::stoll(*text);
}

TEST(KernelZram, SizesAnUnusedZram0AndSwapsOnIt) {
    REQUIRE_ROOT();
    if (!zram0_size()) GTEST_SKIP() << "no zram0 on this machine (" << kZram0Size << " unreadable)";
    // Lives to the end of the test, so the lock is still held while the inner block resets the
    // device.
    const sandbox::ZramClaim claim("zram0");
    if (!claim.held()) GTEST_SKIP() << "another test run is using zram0";
    // Read again under the lock, since another run may have sized the device after the first look.
    // An empty optional also differs from 0, so a device that vanished is skipped too, shown as
    // -1.
    const auto size = zram0_size();
    if (size != 0) GTEST_SKIP() << "zram0 has a size (" << size.value_or(-1) << " bytes): in use, not touched";
    if (sandbox::listed_in_proc_swaps(kZram0)) GTEST_SKIP() << "zram0 is active swap: in use, not touched";
    struct stat st;
    if (::stat(kZram0, &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no block node " << kZram0;
    {
        // Created only after every in-use check has passed, and scoped so that the reset is done
        // before the final checks below.
        const sandbox::ZramReset zram0("zram0");
        sandbox::run([&] {
            sandbox::capture_kernel_log();
            const int devices = supported_zram_devices();
            ASSERT_GE(devices, 1);
            const std::string discover =
                "<6>ardun: discover " + std::to_string(devices) + " zram devices, init 1\n";

            // A refused size must leave disksize at 0, otherwise the valid call below would find
            // the device already sized.
            EXPECT_EQ(zram_try_config_devices(-1, 1), -1);
            EXPECT_EQ(sandbox::kernel_log(), discover + kerror("invalid zram size -1 MiB\n"));
            EXPECT_EQ(zram0_size(), 0);

            // 64 MiB is 64 * 1048576 = 67108864 bytes, the figure expected in both the log and
            // sysfs.
            ASSERT_EQ(zram_try_config_devices(64, 1), 0) << sandbox::kernel_log();
            EXPECT_EQ(sandbox::kernel_log(),
                      discover + "<6>ardun: config /sys/block/zram0/disksize to 67108864 success\n");
            EXPECT_EQ(zram0_size(), 64 << 20);
            EXPECT_EQ(zram_try_config_devices(64, 1), 0);
            EXPECT_EQ(sandbox::kernel_log(), discover) << "an already sized device is not written";

            ASSERT_EQ(zram_swap_activate(kZram0), 0) << sandbox::kernel_log();
            const auto entry = sandbox::proc_swaps_entry(kZram0);
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->priority, 0);
            // Swap has to be off before the reset below: the kernel does not reset a zram device
            // that is in use.
            EXPECT_EQ(zram_swap_deactivate(kZram0), 0);

            // Sizes of 2 GiB and more, on a device the reset emptied again.
            std::string why;
            ASSERT_TRUE(zram0.reset(&why)) << why;
            ASSERT_EQ(zram_try_config_devices(4096, 1), 0) << sandbox::kernel_log();
            // 4096 MiB is 4294967296 bytes, which would be cut to 0 in 32 bits; hence the LL on
            // the expected value.
            EXPECT_EQ(zram0_size(), 4096LL << 20);
        });
    }
    EXPECT_EQ(zram0_size(), 0);
    EXPECT_FALSE(sandbox::listed_in_proc_swaps(kZram0));
}

TEST(KernelVm, SwappinessTheKernelRefusesIsReported) {
    REQUIRE_ROOT();
    const sandbox::SettingRestore swappiness("/proc/sys/vm/swappiness");  // never expected to be needed
    if (!swappiness.readable()) GTEST_SKIP() << "no /proc/sys/vm/swappiness";
    sandbox::run([] {
        sandbox::capture_kernel_log();
        // The value is passed on to the kernel, whose EINVAL comes back as -1 and as the text of
        // the log line.
        EXPECT_EQ(zram_swap_set_global_swappiness(-1), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("write sysctl /proc/sys/vm/swappiness failed, Invalid argument\n"));
    });
    EXPECT_EQ(sandbox::read_file("/proc/sys/vm/swappiness"), swappiness.before());
}

}  // namespace
