// System calls made by one measured stretch of code, counted with ptrace.
//
//   TEST(KloggingBudget, OneWritePerRecord) {
//       sandbox::run([] {
//           sandbox::capture_kernel_log();
//           klogging(6, "ardun", "first\n");  // opens /dev/kmsg
//           EXPECT_SYSCALLS([] { klogging(6, "ardun", "next\n"); }, {SYS_write});
//       });
//   }
//
// The measured function runs in a forked child of the caller that the caller
// traces. The child sees the caller's mounts, fixtures, descriptors and the
// library's process-wide state as they are at the call; nothing it changes
// comes back (run it twice to see the second call's cost). The child brackets
// the function with two system calls of numbers no kernel has, and the
// numbers of the calls between them are returned in order. Only the calling
// thread is traced: calls of threads the function starts are not seen.
// A gtest failure inside the function fails the calling test. Where ptrace
// cannot be used (qemu-user, a seccomp or Yama policy), traced is false and
// why_not says why: the test skips with it. Tests state a budget with
// EXPECT_SYSCALLS (expect_syscalls.h), which traces, skips and judges.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace budget {

struct SyscallTrace {
    bool traced = false;
    std::string why_not;     // set when traced is false
    std::vector<long> calls;  // system call numbers, in order

    size_t count(long number) const;
    std::string describe() const;  // "openat, write"
};

SyscallTrace trace_syscalls(const std::function<void()> &measured);

// The name of a common system call of this architecture, else its number.
std::string syscall_name(long number);

}  // namespace budget
