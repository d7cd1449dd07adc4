/*
 * The caller's filter gets a four-instruction prologue and goes to the kernel as one program.
 */
#include "seccomp.h"

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace support {

int install_seccomp_filter(uint32_t foreign, std::span<const sock_filter> judge, unsigned flags) {
    // On kSeccompArch the jump skips one instruction, the foreign return, and lands on the load of
    // nr; any other architecture falls into that return.
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, foreign),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    code.insert(code.end(), judge.begin(), judge.end());
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    const auto install = [&] { return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program)); };
    const int installed = install();
    // When prctl itself fails, the -1 returned goes with prctl's errno, not EACCES.
    if (installed >= 0 || errno != EACCES || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return installed;
    return install();
}

}  // namespace support
