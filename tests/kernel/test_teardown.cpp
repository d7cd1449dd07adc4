// The kernel tests' guards put back what the kernel holds whatever the code
// under test did. Here the faults are planted on purpose: a real swap area is
// switched on by the library in the sandboxed child and never switched off,
// under the device's own name or under a node of the child's private tree
// (gone, with its name, when the child ends), and the child then returns,
// fails or is killed. Once the guard is gone, the host holds
// nothing of it: no swap area, no attached loop device. The same holds for a
// simulator session that never reaches its teardown.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ardun_drv.h"
#include "built_tools.h"
#include "kernel_guards.h"
#include "loop_device.h"
#include "process.h"
#include "sandbox.h"
#include "watch.h"

namespace {

enum class Name { kDevice, kNodeInTheChildsTree };
enum class Ending { kReturns, kFails, kIsKilled };

struct Fault {
    const char *what;
    Name name;
    Ending ending;
};

// What the planted body needs; a global, because a statement checked for its
// fatal failure may not name the test's locals.
struct Planted {
    std::string device;  // /dev/loopN
    dev_t number = 0;
    Name name = Name::kDevice;
    Ending ending = Ending::kReturns;
};
Planted g_planted;

// Switches swap on over the planted device, as a library call would, and
// leaves it on.
void plant() {
    sandbox::capture_kernel_log();
    std::string name = g_planted.device;
    if (g_planted.name == Name::kNodeInTheChildsTree) {
        name = sandbox::scratch() + "/zram0";
        sandbox::make_block_device(name, major(g_planted.number), minor(g_planted.number));
    }
    ASSERT_EQ(zram_swap_activate(name.c_str()), 0) << sandbox::kernel_log();
    ASSERT_TRUE(sandbox::claimed_exclusively(g_planted.device)) << "the planted swap area is not on";
    switch (g_planted.ending) {
        case Ending::kReturns: return;
        // As a failed assertion ends the child (the check that catches this
        // fatal failure would also catch the child's own).
        case Ending::kFails: std::fflush(stdout); ::_exit(1);
        case Ending::kIsKilled: ::raise(SIGKILL);
    }
}

void run_planted() { sandbox::run(plant); }

TEST(KernelTeardown, SwapLeftOnByTheCodeUnderTestIsPutBack) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root: swapon and loop devices are root's";
    const std::vector<Fault> faults = {
        {"under the device's name, the body returns", Name::kDevice, Ending::kReturns},
        {"under the device's name, the body is killed", Name::kDevice, Ending::kIsKilled},
        {"under a node of the child's tree, the body returns", Name::kNodeInTheChildsTree, Ending::kReturns},
        {"under a node of the child's tree, the body fails", Name::kNodeInTheChildsTree, Ending::kFails},
        {"under a node of the child's tree, the body is killed", Name::kNodeInTheChildsTree, Ending::kIsKilled},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.what);
        const std::string backing = std::string(ARDUN_BINARY_DIR) + "/kernel-teardown-backing";
        {
            std::string why;
            const auto loop = sandbox::LoopDevice::attach(backing, 1 << 20, &why);
            if (!loop) GTEST_SKIP() << why;
            g_planted = {loop->path(), loop->device(), fault.name, fault.ending};
            switch (fault.ending) {
                case Ending::kReturns: run_planted(); break;
                case Ending::kFails:
                    EXPECT_FATAL_FAILURE(run_planted(), "sandboxed body failed");
                    break;
                case Ending::kIsKilled: EXPECT_FATAL_FAILURE(run_planted(), "died of signal 9"); break;
            }
            ::unlink(backing.c_str());  // the tree goes; the kernel still holds the device
        }
        // The kernel may finish a detach after the last descriptor closes.
        std::vector<std::string> held;
        EXPECT_TRUE(sandbox::wait_until([&] { return (held = sandbox::loops_backed_beneath(backing)).empty(); }))
            << "still attached over " << backing << ": " << held.front();
        // Whatever this test found, the host is put back before the next case.
        sandbox::put_back_loops_beneath(backing);
        ASSERT_TRUE(sandbox::loops_backed_beneath(backing).empty()) << "the host still holds a loop device";
    }
}

}  // namespace

namespace {

using sandbox::ardunctl;

// A simulator session that stops before its teardown (as a failed check
// would leave it) keeps a loop device attached and swapped on; the guard
// over its state directory puts both back.
TEST(KernelTeardown, SimulatorSessionStoppedBeforeItsTeardownIsPutBack) {
    SANDBOX_SKIP_WITHOUT_SIMULATOR();
    if (::getuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces, loop devices)";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "the simulated zram devices need loop devices";
    const std::string state = std::string(ARDUN_BINARY_DIR).append("/test-teardown-state");
    {
        const sandbox::LoopsBeneath session_devices(state);
        sandbox::run([&] {
            ASSERT_EQ(ardunctl(state, {"sim", "reset"}).status, 0);
            const sandbox::Outcome sized = ardunctl(state, {"zram", "config", "64", "1"});
            ASSERT_EQ(sized.status, 0) << sized.out << sized.err;
            const sandbox::Outcome on = ardunctl(state, {"swap", "on", "/dev/block/zram0"});
            ASSERT_EQ(on.status, 0) << on.out << on.err;
            const std::vector<std::string> held = sandbox::loops_backed_beneath(state);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_TRUE(sandbox::claimed_exclusively(held.front())) << held.front() << " is not swap";
        }, {.timeout_ms = 60000});
    }
    std::vector<std::string> held;
    EXPECT_TRUE(sandbox::wait_until([&] { return (held = sandbox::loops_backed_beneath(state)).empty(); }))
        << "still attached beneath " << state << ": " << held.front();
}

}  // namespace
