// Installing a seccomp filter: the judge sees the call number and decides,
// a caller without CAP_SYS_ADMIN gets the filter too (having promised no new
// privileges), and a listener is handed back when asked for. Each filter
// lives and dies with the sandbox's child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sandbox.h"
#include "support/descriptor.h"
#include "support/seccomp.h"

namespace {

constexpr uid_t kNobody = 65534;

// getppid fails with EPERM; every other call runs.
const sock_filter kRefuseGetppid[] = {
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getppid, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

bool no_new_privileges() { return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1; }

TEST(SupportSeccomp, TheJudgeDecidesAndNoNewPrivilegesIsPromisedOnlyWhenNeeded) {
    SANDBOX_SKIP_UNDER_EMULATION("seccomp(2) is not emulated");
    const bool root = ::geteuid() == 0;
    const struct {
        const char *who;
        bool privileged;  // root keeps CAP_SYS_ADMIN; otherwise root becomes nobody first
    } cases[] = {{"with CAP_SYS_ADMIN", true}, {"without it", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        if (c.privileged && !root) continue;  // only root holds it here
        sandbox::run([&c, root] {
            if (!c.privileged && root) {
                ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0) << std::strerror(errno);
            }
            ASSERT_FALSE(no_new_privileges());
            ASSERT_EQ(support::install_seccomp_filter(SECCOMP_RET_ALLOW, kRefuseGetppid, 0), 0) << std::strerror(errno);
            EXPECT_EQ(no_new_privileges(), !c.privileged);
            errno = 0;
            EXPECT_EQ(::syscall(SYS_getppid), -1);
            EXPECT_EQ(errno, EPERM);
            EXPECT_GT(::syscall(SYS_getpid), 0);
        });
    }
}

TEST(SupportSeccomp, AListenerIsHandedBackWhenAskedFor) {
    SANDBOX_SKIP_UNDER_EMULATION("seccomp(2) is not emulated");
    sandbox::run([] {
        const sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
        const support::Descriptor listener(
            support::install_seccomp_filter(SECCOMP_RET_ALLOW, allow, SECCOMP_FILTER_FLAG_NEW_LISTENER));
        ASSERT_TRUE(listener.is_open()) << std::strerror(errno);
        EXPECT_NE(::fcntl(listener.get(), F_GETFD), -1);
    });
}

TEST(SupportSeccomp, AFilterTheKernelRefusesIsMinusOneWithItsErrno) {
    SANDBOX_SKIP_UNDER_EMULATION("seccomp(2) is not emulated");
    sandbox::run([] {
        // A judge that runs off its end without returning is refused.
        const sock_filter falls_through[] = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0)};
        errno = 0;
        EXPECT_EQ(support::install_seccomp_filter(SECCOMP_RET_ALLOW, falls_through, 0), -1);
        EXPECT_EQ(errno, EINVAL);
    });
}

}  // namespace
