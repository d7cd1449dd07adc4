// The watch that the workstation tests run the tools under: each kind of
// call that changes the machine is refused and named, before the kernel
// acts on it, and what a program may do (its output, files beneath the
// writable directory) goes through. The programs are the system's own
// (sh, dd, mount, losetup, blockdev, swapoff) and a probe of the tests',
// run in the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "change_watch.h"
#include "sandbox.h"

namespace {

struct Attempt {
    const char *what;
    std::vector<std::string> argv;  // {DIR} stands for the scratch directory
    std::string refused;            // one of the refusals, "" when nothing may be refused
};

std::vector<std::string> with_dir(const std::vector<std::string> &argv, const std::string &dir) {
    std::vector<std::string> out;
    for (std::string word : argv) {
        for (size_t at; (at = word.find("{DIR}")) != std::string::npos;) word.replace(at, 5, dir);
        out.push_back(word);
    }
    return out;
}

std::string program(const std::string &name) {
    for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
    }
    return "";
}

TEST(ChangeWatch, RefusesAndNamesEachChangeOfTheMachine) {
    SANDBOX_SKIP_UNDER_EMULATION("ptrace and seccomp are missing, so no program can be watched");
    const std::vector<Attempt> attempts = {
        {"output and a file beneath the writable directory",
         {"sh", "-c", "echo out; echo err >&2; echo kept >{DIR}/out/file; mv {DIR}/out/file {DIR}/out/moved"}, ""},
        {"a new file elsewhere", {"sh", "-c", "echo x >{DIR}/outside"}, "openat {DIR}/outside with O_CREAT"},
        {"a write into an existing file", {"dd", "if=/dev/zero", "of={DIR}/existing", "bs=1", "count=1",
                                           "conv=nocreat,notrunc", "status=none"},
         "write to {DIR}/existing"},
        {"a kernel-log record", {"dd", "if={DIR}/record", "of=/dev/kmsg", "conv=nocreat,notrunc", "status=none"},
         "write to /dev/kmsg"},
        {"a removal", {"rm", "-f", "{DIR}/existing"}, "unlinkat {DIR}/existing"},
        {"a removal by a child process", {"sh", "-c", "rm -f {DIR}/existing; true"}, "unlinkat {DIR}/existing"},
        {"a mode change", {"chmod", "0600", "{DIR}/existing"}, "fchmodat {DIR}/existing"},
        {"a mount", {"mount", "-t", "tmpfs", "none", "{DIR}/out"}, "mount"},
        {"a loop-device request", {"losetup", "-f"}, "ioctl 0x4c82 on /dev/loop-control"},
        {"a block-device request", {"blockdev", "--getsize64", "{DIR}/block"}, "ioctl 0x80081272 on {DIR}/block"},
        {"a swapoff", {"swapoff", "{DIR}/block"}, "swapoff"},
        {"a write through a shared mapping", {CHANGE_WATCH_PROBE, "mmap", "{DIR}/existing"},
         "mmap shared and writable of {DIR}/existing"},
    };
    sandbox::run([&] {
        sandbox::capture_kernel_log();
        const std::string dir = sandbox::scratch();
        sandbox::make_dirs(dir + "/out", 0700);
        sandbox::write_file(dir + "/existing", "as it was\n");
        sandbox::write_file(dir + "/record", "<3>a record\n");
        sandbox::make_block_device(dir + "/block", 7, 0);  // loop0's numbers: opened, never changed
        for (const Attempt &attempt : attempts) {
            SCOPED_TRACE(attempt.what);
            std::vector<std::string> argv = with_dir(attempt.argv, dir);
            if (argv[0].front() != '/') argv[0] = program(argv[0]);
            if (argv[0].empty()) {
                ADD_FAILURE() << attempt.argv[0] << " is not installed (make deps)";
                continue;
            }
            const sandbox::Watched run = sandbox::run_watched(argv, dir + "/out");
            if (!run.watched) GTEST_SKIP() << run.why_not;
            const std::string refused = with_dir({attempt.refused}, dir).front();
            if (refused.empty()) {
                EXPECT_EQ(run.refused, std::vector<std::string>{});
                EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
                EXPECT_EQ(run.outcome.out, "out\n");
                EXPECT_EQ(run.outcome.err, "err\n");
                EXPECT_EQ(sandbox::read_file(dir + "/out/moved"), "kept\n");
                continue;
            }
            EXPECT_NE(std::find(run.refused.begin(), run.refused.end(), refused), run.refused.end())
                << testing::PrintToString(run.refused) << "\n" << run.outcome.err;
        }
        EXPECT_EQ(sandbox::read_file(dir + "/existing"), "as it was\n");
        EXPECT_EQ(sandbox::owner_of(dir + "/existing").mode, 0644u);
        EXPECT_FALSE(sandbox::exists(dir + "/outside"));
        EXPECT_EQ(sandbox::kernel_log(), "");
    }, {.timeout_ms = 60000});
}

}  // namespace

namespace {

// A program that cannot be started fails as a shell reports it, with status
// 127; the watch itself did start.
TEST(ChangeWatch, AProgramThatCannotStartFailsWithStatus127) {
    SANDBOX_SKIP_UNDER_EMULATION("ptrace and seccomp are missing, so no program can be watched");
    sandbox::run([] {
        const std::string missing = sandbox::scratch() + "/missing";
        const sandbox::Watched run = sandbox::run_watched({missing});
        ASSERT_TRUE(run.watched) << run.why_not;
        EXPECT_EQ(run.outcome.status, 127);
        EXPECT_EQ(run.outcome.out, "");
        EXPECT_EQ(run.outcome.err, missing + ": No such file or directory\n");
        EXPECT_EQ(run.refused, std::vector<std::string>{});
    });
}

}  // namespace
