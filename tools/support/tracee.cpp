/*
 * Memory is copied in a single call with one local and one remote range, so a short count goes
 * back to the caller without a retry.
 */
#include "tracee.h"

#include <sys/uio.h>

#include <cstdio>

namespace support {

ssize_t read_tracee_memory(pid_t pid, uint64_t address, void *into, size_t size) {
    iovec local{into, size};
    iovec remote{reinterpret_cast<void *>(address), size};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
}

ssize_t write_tracee_memory(pid_t pid, uint64_t address, const void *from, size_t size) {
    iovec local{const_cast<void *>(from), size};
    iovec remote{reinterpret_cast<void *>(address), size};
    return ::process_vm_writev(pid, &local, 1, &remote, 1, 0);
}

bool stat_tracee_descriptor(pid_t pid, int fd, struct stat &status) {
    // Two ints of at most 11 characters each make 33 bytes with the NUL.
    char link[64];
    (void)std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
    return ::stat(link, &status) == 0;
}

}  // namespace support
