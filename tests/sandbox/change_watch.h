// A watch on what a program does to the machine, for the tests that run
// the tools on the workstation itself. Comparing machine-wide snapshots
// before and after blames the tool for whatever another program did
// meanwhile; this judges the program's own calls instead.
//
// The program runs under ptrace with a seccomp filter that stops it at each
// call that could change the machine. Allowed are writes to its standard
// output and error and, when `writable` names a directory, to files beneath
// it (creating, renaming and removing them included). Anything else is
// refused with EPERM before the kernel acts on it, and noted: a write to any
// other descriptor (the kernel log, a device, a pipe), opening a file with
// O_CREAT or O_TRUNC, a change of names, modes or owners, a mount or unmount,
// swapon and swapoff, any loop or block-device ioctl, module and reboot
// calls. Child processes are watched too. LeakSanitizer cannot work in a
// traced process, so a sanitizer build's program runs without it here.
//
//   const sandbox::Watched run = sandbox::run_watched({ARDUNCTL_PATH, "doctor"});
//   if (!run.watched) GTEST_SKIP() << run.why_not;
//   EXPECT_EQ(run.refused, std::vector<std::string>{});
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace sandbox {

struct Watched {
    bool watched = false;
    std::string why_not;  // why the program could not be watched (and did not run)
    Outcome outcome;      // a program that cannot be started: status 127, the reason on err
    // The refused calls, in order: "write to /dev/kmsg", "mount on /mnt", ...
    std::vector<std::string> refused;
};

// Runs argv (argv[0] a path) as run_program does, under the watch, and
// waits for it and every process it starts. Call it from a sandboxed body:
// the watch waits for any child of the caller. Not under emulation:
// qemu-user has neither ptrace nor seccomp for its guest.
Watched run_watched(const std::vector<std::string> &argv, const std::string &writable = "");

}  // namespace sandbox
