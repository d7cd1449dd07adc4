// Swap areas on real block devices (loop devices over scratch files, reached
// through nodes under a private /dev), with swapon answered by this test
// program instead of the kernel so that no swap is ever switched on here.
// Which lines of /proc/swaps name a device, and which paths are refused
// before any device is opened, are tested without a device (test_swap_area
// of the sandbox tests); here a listed and an unlisted device show that the
// match decides whether the header is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ardun_drv.h"
#include "kernel_guards.h"
#include "loop_device.h"
#include "sandbox.h"
#include "swap_layout.h"
#include "watch.h"

namespace {

using sandbox::kerror;

struct SwaponCall {
    std::string path;
    int flags;
    bool operator==(const SwaponCall &) const = default;
};

// While armed, swapon records its arguments and answers with answer_errno
// (0: success) without asking the kernel.
struct FakeSwapon {
    bool armed = false;
    int answer_errno = 0;
    std::vector<SwaponCall> calls;
};
FakeSwapon g_swapon;

}  // namespace

// Binds before the C library's swapon for every caller in this program, the
// library under test included.
extern "C" int swapon(const char *path, int flags) {
    if (!g_swapon.armed) return static_cast<int>(::syscall(SYS_swapon, path, flags));
    g_swapon.calls.push_back({path, flags});
    if (g_swapon.answer_errno == 0) return 0;
    errno = g_swapon.answer_errno;
    return -1;
}

namespace {

constexpr unsigned char kFill = 0xa5;
std::string g_no_device;  // why device_with_nodes() found no loop device
const long kPage = ::sysconf(_SC_PAGESIZE);

std::string backing_path() { return sandbox::scratch() + "/backing"; }

// A loop device of `bytes` whose first pages hold kFill, reached under a
// fresh tmpfs /dev through a block node for each of `nodes`. Null, with the
// reason in g_no_device, where loop devices cannot be had.
std::unique_ptr<sandbox::LoopDevice> device_with_nodes(off_t bytes, const std::vector<std::string> &nodes) {
    auto loop = sandbox::LoopDevice::attach(backing_path(), bytes, &g_no_device);
    if (!loop) return nullptr;
    const std::string fill(static_cast<size_t>(std::min<off_t>(bytes, 4 * kPage)), static_cast<char>(kFill));
    const int fd = ::open(backing_path().c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, fill.data(), fill.size(), 0), static_cast<ssize_t>(fill.size()));
    ::close(fd);
    sandbox::mount_tmpfs("/dev");
    for (const auto &node : nodes) {
        sandbox::make_dirs(node.substr(0, node.rfind('/')));
        sandbox::make_block_device(node, major(loop->device()), minor(loop->device()));
    }
    sandbox::capture_kernel_log();
    g_swapon.armed = true;
    return loop;
}

std::string device_bytes(size_t count) {
    std::string bytes = sandbox::read_file(backing_path()).value_or("");
    bytes.resize(count);
    return bytes;
}

bool untouched(const std::string &bytes) { return sandbox::all_are(bytes, 0, bytes.size(), kFill); }

void expect_header(const std::string &bytes, uint32_t last_page) {
    sandbox::expect_swap_header(bytes, last_page, static_cast<size_t>(kPage), kFill);
}

TEST(SwapArea, WritesTheHeaderAndSwitchesOnWithThePathsPriority) {
    sandbox::run([] {
        auto loop = device_with_nodes(512 << 20, {"/dev/block/zram1"});
        if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
        EXPECT_EQ(zram_swap_activate("/dev/block/zram1"), 0);
        expect_header(device_bytes(2 * kPage), (512u << 20) / kPage - 1);
        EXPECT_EQ(g_swapon.calls, (std::vector<SwaponCall>{{"/dev/block/zram1", 0x8001}}));
        EXPECT_EQ(sandbox::kernel_log(), "");
    });
}

struct SizeCase {
    const char *name;
    off_t bytes;
    bool accepted;
    uint32_t last_page;
};

TEST(SwapArea, NeedsTenWholePages) {
    const std::vector<SizeCase> cases = {
        {"exactly ten pages", 10 * kPage, true, 9},
        {"ten pages and a bit", 10 * kPage + 512, true, 9},
        {"eleven pages", 11 * kPage, true, 10},
        {"nine pages", 9 * kPage, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            auto loop = device_with_nodes(c.bytes, {"/dev/block/zram0"});
            if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
            const std::string before = device_bytes(static_cast<size_t>(c.bytes));
            EXPECT_EQ(zram_swap_activate("/dev/block/zram0"), c.accepted ? 0 : -1);
            const std::string log = sandbox::kernel_log();
            if (c.accepted) {
                expect_header(device_bytes(static_cast<size_t>(std::min<off_t>(c.bytes, 4 * kPage))), c.last_page);
                EXPECT_EQ(g_swapon.calls.size(), 1u);
                EXPECT_EQ(log, "");
                return;
            }
            EXPECT_EQ(log, kerror("Swap file needs to be at least " + std::to_string((10 * kPage) >> 10) + "kB\n") +
                               kerror("make swap of device[/dev/block/zram0] error:No space left on device"));
            EXPECT_EQ(device_bytes(static_cast<size_t>(c.bytes)), before);
            EXPECT_TRUE(g_swapon.calls.empty());
        });
    }
}

struct PriorityCase {
    const char *path;
    int flags;
};

TEST(SwapArea, PriorityIsTheLastCharacterOfThePath) {
    const std::vector<PriorityCase> cases = {
        {"/dev/block/zram0", 0x8000}, {"/dev/block/zram1", 0x8001}, {"/dev/block/zram9", 0x8009},
        {"/dev/block/zram12", 0x8002}, {"/dev/block/swapx", 0x8000}, {"/dev/block/zram-", 0x8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        sandbox::run([&] {
            auto loop = device_with_nodes(64 * kPage, {c.path});
            if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
            EXPECT_EQ(zram_swap_activate(c.path), 0);
            EXPECT_EQ(g_swapon.calls, (std::vector<SwaponCall>{{c.path, c.flags}}));
        });
    }
}

TEST(SwapArea, FollowsSymbolicLinksToTheDevice) {
    sandbox::run([] {
        auto loop = device_with_nodes(64 * kPage, {"/dev/block/zram0"});
        if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
        sandbox::make_symlink("/dev/block/zram0", "/dev/swap3");
        EXPECT_EQ(zram_swap_activate("/dev/swap3"), 0);
        EXPECT_EQ(g_swapon.calls, (std::vector<SwaponCall>{{"/dev/swap3", 0x8003}}));
        EXPECT_EQ(device_bytes(static_cast<size_t>(kPage)).substr(static_cast<size_t>(kPage) - 10), "SWAPSPACE2");
    });
}

struct SwapsCase {
    const char *name;
    std::optional<std::string> swaps;  // none: no /proc/swaps to read
    bool active;
    std::string log;
};

constexpr const char *kHeading = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

// A device /proc/swaps lists is left alone; any other gets its header and
// swapon, also when /proc/swaps cannot be read (only the check is lost).
TEST(SwapArea, DeviceListedInProcSwapsIsLeftAlone) {
    const std::string listed = "/dev/block/zram1                        partition\t262140\t\t0\t\t1\n";
    const std::vector<SwapsCase> cases = {
        {"heading only", kHeading, false, ""},
        {"listed", std::string(kHeading) + listed, true, kerror("Device[/dev/block/zram1] already swapon.\n")},
        {"no /proc/swaps", std::nullopt, false, kerror("open /proc/swaps failed, No such file or directory")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            auto loop = device_with_nodes(64 * kPage, {"/dev/block/zram1"});
            if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
            if (c.swaps) {
                sandbox::write_file(sandbox::scratch() + "/swaps", *c.swaps);
                sandbox::bind_mount(sandbox::scratch() + "/swaps", "/proc/swaps");
            } else {
                sandbox::mount_tmpfs("/proc");  // no swaps in it
            }
            EXPECT_EQ(zram_swap_activate("/dev/block/zram1"), 0);
            EXPECT_EQ(sandbox::kernel_log(), c.log);
            if (c.active) {
                EXPECT_TRUE(untouched(device_bytes(2 * static_cast<size_t>(kPage))));
                EXPECT_TRUE(g_swapon.calls.empty());
            } else {
                expect_header(device_bytes(2 * static_cast<size_t>(kPage)), 63);
                EXPECT_EQ(g_swapon.calls.size(), 1u);
            }
        });
    }
}

TEST(SwapArea, RefusedSwaponIsReported) {
    sandbox::run([] {
        auto loop = device_with_nodes(64 * kPage, {"/dev/block/zram2"});
        if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
        g_swapon.answer_errno = EINVAL;
        EXPECT_EQ(zram_swap_activate("/dev/block/zram2"), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("swapon failed for /dev/block/zram2\n") +
                                             kerror("turn on swap device[/dev/block/zram2] error:Invalid argument"));
        EXPECT_EQ(g_swapon.calls, (std::vector<SwaponCall>{{"/dev/block/zram2", 0x8002}}));
    });
}

// A device that is mounted or held exclusively is never written: a swap
// header over it would destroy what it holds.
TEST(SwapArea, ClaimedDeviceIsRefused) {
    enum Claim { kExclusiveOpen, kMountedFileSystem };
    for (const Claim claim : {kExclusiveOpen, kMountedFileSystem}) {
        SCOPED_TRACE(claim == kExclusiveOpen ? "held open exclusively" : "mounted file system");
        sandbox::run([&] {
            auto loop = device_with_nodes(256 * kPage, {"/dev/block/zram1"});
            if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
            int holder = -1;
            std::unique_ptr<sandbox::Unmount> mounted;
            if (claim == kExclusiveOpen) {
                holder = ::open("/dev/block/zram1", O_RDONLY | O_EXCL | O_CLOEXEC);
                ASSERT_GE(holder, 0) << std::strerror(errno);
            } else {
                pid_t pid;
                const char *argv[] = {"mkfs.ext2", "-q", "-F", "/dev/block/zram1", nullptr};
                if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
                    GTEST_SKIP() << "mkfs.ext2 not available";
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mkfs.ext2 failed";
                sandbox::make_dirs("/dev/mnt");
                ASSERT_EQ(::mount("/dev/block/zram1", "/dev/mnt", "ext2", 0, nullptr), 0) << std::strerror(errno);
                mounted = std::make_unique<sandbox::Unmount>("/dev/mnt");
            }
            const std::string before = device_bytes(4 * static_cast<size_t>(kPage));
            EXPECT_EQ(zram_swap_activate("/dev/block/zram1"), -1);
            EXPECT_EQ(sandbox::kernel_log(),
                      kerror("Cannot open /dev/block/zram1\n") +
                          kerror("make swap of device[/dev/block/zram1] error:Device or resource busy"));
            EXPECT_EQ(device_bytes(4 * static_cast<size_t>(kPage)), before);
            EXPECT_TRUE(g_swapon.calls.empty());
            if (holder >= 0) ::close(holder);
        });
    }
}

TEST(SwapArea, DeactivatingADeviceThatIsNotSwapFails) {
    sandbox::run([] {
        auto loop = device_with_nodes(64 * kPage, {"/dev/block/zram1"});
        if (!loop) GTEST_SKIP() << "needs a loop device: " << g_no_device;
        EXPECT_EQ(zram_swap_deactivate("/dev/block/zram1"), -1);
        EXPECT_EQ(sandbox::kernel_log(), kerror("swapoff failed for /dev/block/zram1\n") +
                                             kerror("turn off swap device[/dev/block/zram1] error:Invalid argument"));
        EXPECT_TRUE(untouched(device_bytes(2 * static_cast<size_t>(kPage))));
    });
}

}  // namespace
