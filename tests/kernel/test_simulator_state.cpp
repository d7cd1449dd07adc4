// The simulator's state directory as a root invocation meets it: the
// caller's alone, refused when someone else could change it, and a journal
// that was replaced by a link is not written through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "built_tools.h"
#include "kernel_guards.h"
#include "process.h"
#include "sandbox.h"

namespace {

using sandbox::ardunctl;

TEST(SimulatorState, JournalsAreNotWrittenThroughLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const std::string dir = std::string(ARDUN_BINARY_DIR).append("/test-sim-journal-links");
    const sandbox::LoopsBeneath session_devices(dir);
    sandbox::run([&] {
        ASSERT_EQ(ardunctl({"--sim", dir, "sim", "reset"}).status, 0);
        const std::string outside = sandbox::scratch() + "/outside";
        sandbox::write_file(outside, "untouched\n");
        for (const char *journal : {"kmsg", "wsevents", "android", "mounts", "drivers"}) {
            const std::string path = dir + "/journal/" + journal;
            ASSERT_TRUE(::unlink(path.c_str()) == 0 || errno == ENOENT) << path;
            ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0) << path;
        }
        // Each writes records to one journal or more.
        const std::vector<std::vector<std::string>> commands = {
            {"log", "kmsg", "6", "a kernel-log record"},
            {"log", "wsevent", "3", "tag", "a wsevents record"},
            {"power", "mode", "low"},
            {"cgroup", "mount"},
            {"memsw", "arm", "1024", "256"},
        };
        for (const std::vector<std::string> &words : commands) {
            std::vector<std::string> argv = {"--sim", dir};
            argv.insert(argv.end(), words.begin(), words.end());
            const sandbox::Outcome run = ardunctl(argv);
            EXPECT_NE(run.status, 2) << words[0] << " " << words[1] << "\n" << run.err;
        }
        EXPECT_EQ(sandbox::read_file(outside).value_or("(unreadable)"), "untouched\n");
        EXPECT_EQ(ardunctl({"--sim", dir, "sim", "teardown"}).status, 0);
    }, {.timeout_ms = 60000});
}

struct StateFault {
    const char *what;
    int (*make)(const char *dir);
    int (*undo)(const char *dir);
    std::string why;
};

TEST(SimulatorState, StateDirectoryIsTheCallersAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    const std::vector<StateFault> faults = {
        {"group-writable", [](const char *d) { return ::chmod(d, 0770); }, [](const char *d) { return ::chmod(d, 0700); },
         "group or others can write it (mode 0770)"},
        {"another user's", [](const char *d) { return ::chown(d, 1000, 1000); },
         [](const char *d) { return ::chown(d, 0, 0); }, "it belongs to uid 1000, not to uid 0"},
    };
    const std::string dir = std::string(ARDUN_BINARY_DIR) + "/test-sim-private-state";
    const sandbox::LoopsBeneath session_devices(dir);
    sandbox::run([&] {
        ASSERT_EQ(ardunctl({"--sim", dir, "sim", "reset"}).status, 0);
        EXPECT_EQ(sandbox::owner_of(dir), (sandbox::Owner{0700, 0, 0}));
        for (const StateFault &fault : faults) {
            SCOPED_TRACE(fault.what);
            ASSERT_EQ(fault.make(dir.c_str()), 0);
            const sandbox::Outcome run = ardunctl({"--sim", dir, "vm", "swappiness", "100"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "ardunctl: simulator: refusing " + dir + ": " + fault.why + "\n");
            ASSERT_EQ(fault.undo(dir.c_str()), 0);
        }
        const std::string link = sandbox::scratch() + "/linked-state";
        ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
        const sandbox::Outcome linked = ardunctl({"--sim", link, "vm", "swappiness", "100"});
        EXPECT_EQ(linked.status, 1);
        EXPECT_EQ(linked.err, "ardunctl: simulator: refusing " + link + ": it is a symbolic link\n");
        EXPECT_EQ(ardunctl({"--sim", dir, "sim", "teardown"}).status, 0);
    }, {.timeout_ms = 60000});
}

}  // namespace
