// The simulated phone behaves as a phone across calls and invocations: a
// zram device has its block node before it has a size, and a call that
// sizes it can swap on it at once; what a call mounts stays mounted; a
// relative path of the call means what it means to the caller. Every test
// tears its loop devices and mounts down.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "built_tools.h"
#include "process.h"
#include "sandbox.h"

namespace {

using sandbox::ardunctl;
using sandbox::has;

// Switches swap off and detaches the state's loop devices, whatever the
// test saw: the machine keeps none of them.
struct TornDown {
    std::string state;
    ~TornDown() { ardunctl(state, {"sim", "teardown"}); }
};

TEST(SimulatedPhone, ZramNodeIsThereBeforeItsSizeAndSwapFollowsTheSize) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "the simulated zram devices need loop devices";
    sandbox::run([] {
        const std::string state = std::string(ARDUN_BINARY_DIR).append("/test-sim-zram-node");
        const TornDown down{state};
        ASSERT_EQ(ardunctl(state, {"sim", "reset"}).status, 0);
        struct stat st;
        ASSERT_EQ(::lstat((state + "/device/dev/block/zram0").c_str(), &st), 0) << std::strerror(errno);
        EXPECT_TRUE(S_ISBLK(st.st_mode));
        // Unsized, it takes no swap area.
        const sandbox::Outcome early = ardunctl(state, {"swap", "on", "/dev/block/zram0"});
        EXPECT_EQ(early.status, 1) << early.out << early.err;
        EXPECT_FALSE(has(early.out, "the kernel swaps on")) << early.out;
        // Sized in one invocation, swapped on in the next.
        const sandbox::Outcome sized = ardunctl(state, {"zram", "config", "256", "1"});
        EXPECT_EQ(sized.status, 0) << sized.out << sized.err;
        EXPECT_TRUE(has(sized.out, "\n    /dev/block/zram0 is /dev/loop")) << sized.out;
        const sandbox::Outcome on = ardunctl(state, {"swap", "on", "/dev/block/zram0"});
        EXPECT_EQ(on.status, 0) << on.out << on.err;
        EXPECT_TRUE(has(on.out, "\n    the kernel swaps on /dev/block/zram0 (/dev/loop")) << on.out;
    }, {.timeout_ms = 120000});
}

// Two phones on one machine: /proc/swaps names the first one's area
// /dev/block/zram0, as the second one's own device is named, and the second
// must still take its own for not swapping yet.
TEST(SimulatedPhone, AnotherPhonesSwapAreaIsNotThisPhones) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "the simulated zram devices need loop devices";
    sandbox::run([] {
        const std::string first = std::string(ARDUN_BINARY_DIR).append("/test-sim-swaps-first");
        const std::string second = std::string(ARDUN_BINARY_DIR).append("/test-sim-swaps-second");
        const TornDown first_down{first}, second_down{second};
        for (const std::string &state : {first, second}) {
            ASSERT_EQ(ardunctl(state, {"sim", "reset"}).status, 0);
            const sandbox::Outcome sized = ardunctl(state, {"zram", "config", "256", "1"});
            ASSERT_EQ(sized.status, 0) << sized.out << sized.err;
            const sandbox::Outcome on = ardunctl(state, {"swap", "on", "/dev/block/zram0"});
            EXPECT_EQ(on.status, 0) << on.out << on.err;
            EXPECT_FALSE(has(on.out, "already swapon")) << state << ":\n" << on.out;
            EXPECT_TRUE(has(on.out, "\n    the kernel swaps on /dev/block/zram0 (/dev/loop")) << state << ":\n" << on.out;
        }
    }, {.timeout_ms = 120000});
}

struct MountStep {
    std::vector<std::string> words;
    int status;
    std::string line;  // a whole line of its output
};

TEST(SimulatedPhone, MountsHoldAcrossInvocationsUntilTeardown) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const std::vector<MountStep> steps = {
        {{"cgroup", "mount"}, 0, "    mounted: /sys/fs/cgroup/memory cgroup none rw,memory\n"},
        {{"cgroup", "mount-freezer"}, 0, "    mounted: /sys/fs/cgroup/freezer cgroup none rw,freezer\n"},
        {{"cgroup", "probe-freezer"}, 0, "cgroup_freezer_supported() = 1\n"},
        {{"cgroup", "config"}, 0, "    /sys/fs/cgroup/memory/memory.move_charge_at_immigrate: 0 -> 1\n"},
        {{"cgroup", "config-freezer"}, 0, "    owner and mode of /sys/fs/cgroup/freezer/tasks: 0:0 0644 -> 0:1000 0660\n"},
        {{"sim", "teardown"}, 0, "no loop device or swap area to tear down\n"},
        // Dropped: the tree is the description's again, freezer directory and all.
        {{"cgroup", "mount-freezer"}, 1, "    kernel log: <3>ardun: mkdir /sys/fs/cgroup/freezer failed, File exists\n"},
        // A controller the phone lacked is there once mounted, in later calls too.
        {{"sim", "remove", "/sys/fs/cgroup/freezer"}, 0, "removed /sys/fs/cgroup/freezer and all it held\n"},
        {{"cgroup", "probe-freezer"}, 0, "cgroup_freezer_supported() = 0\n"},
        {{"cgroup", "mount"}, 0, "    mounted: /sys/fs/cgroup tmpfs none rw,mode=0750,uid=0,gid=1000\n"},
        {{"cgroup", "mount-freezer"}, 0, "    mounted: /sys/fs/cgroup/freezer cgroup none rw,freezer\n"},
        {{"cgroup", "probe-freezer"}, 0, "cgroup_freezer_supported() = 1\n"},
    };
    sandbox::run([&] {
        const std::string state = std::string(ARDUN_BINARY_DIR).append("/test-sim-mounts");
        const TornDown down{state};
        ASSERT_EQ(ardunctl(state, {"sim", "reset"}).status, 0);
        for (const MountStep &step : steps) {
            std::string words;
            for (const std::string &w : step.words) words += " " + w;
            SCOPED_TRACE(words);
            const sandbox::Outcome run = ardunctl(state, step.words);
            EXPECT_EQ(run.status, step.status) << run.out << run.err;
            EXPECT_TRUE(has(run.out, step.line)) << run.out << run.err;
        }
        EXPECT_TRUE(sandbox::exists(state + "/mounts"));
        EXPECT_EQ(ardunctl(state, {"sim", "teardown"}).status, 0);
        EXPECT_FALSE(sandbox::exists(state + "/mounts"));
    }, {.timeout_ms = 60000});
}

TEST(SimulatedPhone, RelativeLibraryPathIsTheCallersOwn) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const std::string state = std::string(ARDUN_BINARY_DIR).append("/test-sim-relative-library");
        const std::string build = ARDUN_BINARY_DIR;
        const std::string library = ARDUN_LIBRARY_PATH;
        ASSERT_EQ(library.compare(0, build.size() + 1, build + "/"), 0) << library;
        ASSERT_EQ(::chdir(build.c_str()), 0);
        const sandbox::Outcome run =
            ardunctl(state, {"--lib", library.substr(build.size() + 1), "zram", "count"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "supported_zram_devices() = 2\n")) << run.out << run.err;
    }, {.timeout_ms = 60000});
}

}  // namespace
