// The header's promises where they are easy to misread: which user id
// decides what, the errno a failed record leaves, when the vendor library is
// tried again, what start-up's directory and an empty mode come to, and
// which descriptors a host passes on across exec. Each case lays out the
// device piece it needs and calls the library as a host would.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "memsw_state_driver.h"
#include "power_fixture.h"
#include "sandbox.h"
#include "watch.h"

namespace {

using namespace power_fixture;
using Record = sandbox::AndroidRecord;

const std::string kSwappiness = "/proc/sys/vm/swappiness";
const std::string kPageCluster = "/proc/sys/vm/page-cluster";
const std::string kCgroupMemory = "/sys/fs/cgroup/memory";

void lay_out_vm() {
    sandbox::mount_tmpfs("/proc/sys/vm");
    sandbox::write_file(kSwappiness, "", 0644);  // written in place, as procfs takes them
    sandbox::write_file(kPageCluster, "", 0644);
}

// ---- Real and effective ids ---------------------------------------------------

// The real user id decides who does the work (the library, or the companion
// service through a request); the kernel judges the library's own opens,
// mounts and ownership changes by the effective ids, as for any program.
TEST(HeaderClaims, RealUidDecidesWhoWorksEffectiveIdsDecideAccess) {
    sandbox::run([] {
        sandbox::use_properties();
        sandbox::capture_android_log();
        lay_out_vm();
        sandbox::mount_tmpfs("/dev");
        sandbox::make_char_device("/dev/pradix_memsw_state", 240, 0, 0600);
        sandbox::mount_tmpfs("/sys/fs/cgroup");
        sandbox::write_file(kCgroupMemory + "/tasks", "1\n", 0644);
        sandbox::write_file(kCgroupMemory + "/memory.move_charge_at_immigrate", "0\n", 0644);
        sandbox::become_unprivileged();  // real uid 1000, effective 0
        // Work the library does itself succeeds on the effective root.
        EXPECT_EQ(memsw_state_device_init(), 0);
        EXPECT_EQ(sandbox::owner_of("/dev/pradix_memsw_state").uid, 1000u);
        EXPECT_EQ(zram_swap_extra_sysctl(60), 0);
        EXPECT_EQ(sandbox::read_file(kPageCluster), "0");
        EXPECT_EQ(sandbox::read_file(kSwappiness), "60");
        EXPECT_EQ(cgroup_basic_config(), 1);
        EXPECT_EQ(sandbox::owner_of(kCgroupMemory + "/tasks").gid, 1000u);
        // Work for the privileged is handed on, though the caller could do it.
        EXPECT_EQ(zram_swap_set_global_swappiness(10), 0);
        EXPECT_EQ(sandbox::read_file(kSwappiness), "60");
        EXPECT_EQ(sandbox::service_requests(), std::vector<std::string>{"tqd_init:memory swap 10"});
    });
}

TEST(HeaderClaims, RealRootWithoutEffectiveRootWorksItselfAndIsRefusedByTheKernel) {
    sandbox::run([] {
        sandbox::use_properties();
        lay_out_vm();
        ASSERT_EQ(::setresuid(0, 1000, 0), 0);  // real 0, effective 1000; the saved 0 brings it back
        const int result = zram_swap_set_global_swappiness(10);
        const int saved_errno = errno;
        ASSERT_EQ(::setresuid(0, 0, 0), 0);
        EXPECT_EQ(result, -1) << std::strerror(saved_errno);
        EXPECT_EQ(sandbox::read_file(kSwappiness), "");
        EXPECT_TRUE(sandbox::service_requests().empty());
    });
}

// ---- Wsevents errno without a device ----------------------------------------

struct MissingDeviceCase {
    const char *name;
    std::function<void()> lay_out;
    int first_errno;
};

// The first record leaves the error of the failed look-up or open; the
// channel is then closed for good, and later records leave errno alone.
TEST(HeaderClaims, WseventsRecordWithoutADeviceLeavesTheErrnoOfItsOnlyTry) {
    const MissingDeviceCase cases[] = {
        {"no node", [] {}, ENOENT},
        {"a node that cannot be opened for writing", [] { sandbox::make_dirs("/dev/pradix_wsevents"); }, EISDIR},
    };
    for (const MissingDeviceCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            sandbox::mount_tmpfs("/dev");
            c.lay_out();
            errno = 0;
            EXPECT_EQ(wsevent_log_buf_write(3, "tag", "first"), -1);
            EXPECT_EQ(errno, c.first_errno);
            errno = EXDEV;
            EXPECT_EQ(wsevent_log_buf_write(3, "tag", "second"), -1);
            EXPECT_EQ(errno, EXDEV);
            EXPECT_EQ(wsevent_log_buf_print(3, nullptr, "%s", "third"), -1);
            EXPECT_EQ(errno, EXDEV);
        });
    }
}

// ---- The vendor library ---------------------------------------------------------

const Record kNoVendorLib{ANDROID_LOG_ERROR, "ardun_drv", "no vendor lib support"};

// An online big cluster at a low frequency: every auto-adjust call asks for
// a lower minimum of online big cores.
void lay_out_low_cluster() {
    for (int cpu = 4; cpu <= 7; ++cpu) {
        sandbox::write_file(online_file(cpu), "1");
        sandbox::write_file(frequency_file(cpu), "300000");
    }
}

int adjust() {
    int states[8] = {};
    return cpu_autosave_handle(40, states, 8);
}

TEST(HeaderClaims, UnsetLibraryPropertyIsReportedAtEveryCallThatNeedsTheLibrary) {
    sandbox::run([] {
        lay_out_with_vendor_library("");
        lay_out_low_cluster();
        sandbox::capture_android_log();
        const std::string profile = sandbox::scratch() + "/profile";
        sandbox::write_file(profile, "# nothing\n");
        EXPECT_EQ(set_cpu_with_userprofile(profile.c_str()), 0);
        EXPECT_EQ(adjust(), 0);
        EXPECT_EQ(adjust(), 0);
        EXPECT_EQ(set_cpu_with_userprofile(profile.c_str()), 0);
        EXPECT_EQ(sandbox::android_log(), std::vector<Record>(4, kNoVendorLib));
        EXPECT_TRUE(perf_journal().empty());
    });
}

TEST(HeaderClaims, LibraryThatDoesNotLoadIsTriedAgainAtEveryCallWithoutARecord) {
    sandbox::run([] {
        const std::string library = sandbox::scratch() + "/libvendor.so";  // not there yet
        lay_out_with_vendor_library(library);
        lay_out_low_cluster();
        sandbox::capture_android_log();
        EXPECT_EQ(adjust(), 0);
        EXPECT_EQ(adjust(), 0);
        EXPECT_TRUE(sandbox::android_log().empty());
        EXPECT_TRUE(perf_journal().empty());
        ASSERT_EQ(::symlink(ARDUN_PERF_PATH, library.c_str()), 0);
        EXPECT_EQ(adjust(), 0);
        EXPECT_EQ(perf_journal(), std::vector<std::string>{acquire(0, 40, 1795, 1)});
    });
}

// ---- zram sizing ------------------------------------------------------------------

struct SizingCase {
    const char *name;
    int size_mb;
    int count;
    int result;
    std::string log;
};

// The count is looked at before the size: nothing to size is 0, whatever the size.
TEST(HeaderClaims, ZramCountIsTestedBeforeTheSize) {
    const std::string discovered = sandbox::kinfo("discover 1 zram devices, init ");
    const SizingCase cases[] = {
        {"negative size, count 0", -5, 0, 0, discovered + "0\n"},
        {"negative size, count -3", -5, -3, 0, discovered + "-3\n"},
        {"negative size, count 1", -5, 1, -1, discovered + "1\n" + sandbox::kerror("invalid zram size -5 MiB\n")},
    };
    for (const SizingCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::run([&] {
            sandbox::mount_tmpfs("/sys/block");
            sandbox::write_file("/sys/block/zram0/disksize", "0\n");
            sandbox::capture_kernel_log();
            EXPECT_EQ(zram_try_config_devices(c.size_mb, c.count), c.result);
            EXPECT_EQ(sandbox::kernel_log(), c.log);
            EXPECT_EQ(sandbox::read_file("/sys/block/zram0/disksize"), "0\n");
        });
    }
}

// ---- Start-up ---------------------------------------------------------------------

TEST(HeaderClaims, ProfileDirectoryModeIsFilteredByTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        sandbox::run([&] {
            sandbox::use_data_root();
            sandbox::use_properties();
            sandbox::make_dirs("/data/system");
            ::umask(mask);
            EXPECT_EQ(init_device_powerstate(), 0);
            struct stat status {};
            ASSERT_EQ(::stat("/data/system/tqd", &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_mode & 07777, 0755 & ~mask);
        });
    }
}

TEST(HeaderClaims, EmptyModeIsCurrentBeforeStartUpAndRefusedAfter) {
    for (const bool privileged : {true, false}) {
        SCOPED_TRACE(privileged ? "privileged" : "unprivileged");
        sandbox::run([&] {
            sandbox::use_data_root();
            sandbox::use_properties();
            lay_out_sys("old");
            sandbox::capture_android_log();
            if (!privileged) sandbox::become_unprivileged();
            EXPECT_EQ(platform_set_cpu_powermode(""), 0);  // the empty record: nothing happens
            EXPECT_TRUE(sandbox::android_log().empty());
            EXPECT_EQ(init_device_powerstate(), 0);
            sandbox::android_log();
            EXPECT_EQ(platform_set_cpu_powermode(""), -1);
            EXPECT_TRUE(sandbox::service_requests().empty());
            for (const std::string &node : mode_nodes()) EXPECT_EQ(sandbox::read_file(node), "old") << node;
        });
    }
}

// ---- Descriptors across exec --------------------------------------------------------

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(HeaderClaims, KernelLogAndMemswStateDescriptorsStayOpenAcrossExec) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::make_dirs("/dev/pradix");
        sandbox::capture_kernel_log();
        ASSERT_TRUE(memsw_state_driver::start("/dev/pradix/memsw_state", memsw_state_driver::Emulation::kInterposed))
            << memsw_state_driver::reason();
        klogging(6, "ardun", "opens the kernel log\n");
        const std::vector<int> kmsg = sandbox::descriptors_on("/dev/kmsg");
        ASSERT_EQ(kmsg.size(), 1u);
        EXPECT_FALSE(closes_on_exec(kmsg[0]));
        int64_t mem = 1, swap = 1;
        const int events = memsw_state_event_init(&mem, &swap);
        ASSERT_GE(events, 0);
        EXPECT_FALSE(closes_on_exec(events));
        ::close(events);
    });
}

TEST(HeaderClaims, WseventsDescriptorClosesOnExec) {
    sandbox::run([] {
        sandbox::mount_tmpfs("/dev");
        sandbox::write_file("/dev/pradix_wsevents", "");
        ASSERT_EQ(wsevent_log_buf_write(3, "tag", "opens the channel"), 1 + 4 + 18);
        const std::vector<int> channel = sandbox::descriptors_on("/dev/pradix_wsevents");
        ASSERT_EQ(channel.size(), 1u);
        EXPECT_TRUE(closes_on_exec(channel[0]));
    });
}

}  // namespace
