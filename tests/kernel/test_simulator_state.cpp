// The simulator's state directory as a root invocation meets it: a journal
// that was replaced by a link is not written through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace {

sandbox::Outcome ardunctl(const std::vector<std::string> &words) { return sandbox::run_built(ARDUNCTL_PATH, words); }

TEST(SimulatorState, JournalsAreNotWrittenThroughLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "the simulator needs root (mount namespaces)";
    sandbox::run([] {
        const std::string dir = std::string(ARDUN_BINARY_DIR) + "/test-sim-journal-links";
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

}  // namespace
