// Installing a seccomp filter, for the host programs that stop another
// program at chosen calls: the tests' change watch traces a tool at every
// call that could change the machine, and the memsw_state stand-in hands
// the driver's requests to a supervisor through a user-notification
// listener. Every such filter first sends a call of a foreign architecture
// its own way (its numbers mean other calls), then judges the call number.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>

#include <cstdint>
#include <span>

namespace support {

#if defined(__x86_64__)
inline constexpr uint32_t kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr uint32_t kSeccompArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

// Installs on the calling thread a filter that returns `foreign` for a call
// of another architecture than kSeccompArch and otherwise runs `judge` with
// the call number loaded (its jumps count from its own first instruction).
// A caller without CAP_SYS_ADMIN must promise no new privileges first: that
// promise is made when the kernel refuses the filter for the want of it
// (EACCES), and the filter installed again. `flags` are seccomp(2)'s
// (SECCOMP_FILTER_FLAG_*). Returns what seccomp(2) does: 0, or the
// listener's descriptor with SECCOMP_FILTER_FLAG_NEW_LISTENER; -1 with errno.
int install_seccomp_filter(uint32_t foreign, std::span<const sock_filter> judge, unsigned flags);

}  // namespace support
