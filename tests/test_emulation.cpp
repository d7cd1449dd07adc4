// Emulated runs (the arm64 suite under qemu-user) are told apart from native
// ones by the emulator command; this holds that to what the emulator lacks.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "sandbox.h"

namespace {

// errno of PTRACE_TRACEME in a child, 0 when it succeeds.
int traceme_error() {
    const pid_t child = ::fork();
    if (child == 0) _exit(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Emulation, NamedExactlyWhereSystemCallsAreEmulated) {
    // A kernel refuses ptrace with EPERM at most; qemu-user does not implement it.
    const bool emulated = sandbox::emulator() != nullptr;
    EXPECT_EQ(emulated, traceme_error() == ENOSYS) << (emulated ? sandbox::emulator() : "native run");
}

}  // namespace
