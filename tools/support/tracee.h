// What a program that stops another process at its calls (a seccomp
// supervisor, a tracer) reads of that process to judge or answer a call: the
// memory its arguments point to, and what its descriptors open. Neither
// allocates, so that a supervisor forked from a threaded process may call
// them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace support {

// Copies up to size bytes at address in process pid into `into`, or from
// `from` there; the count copied (short where the range runs out of the
// process's mapped memory), or -1 with errno.
ssize_t read_tracee_memory(pid_t pid, uint64_t address, void *into, size_t size);
ssize_t write_tracee_memory(pid_t pid, uint64_t address, const void *from, size_t size);

// The status of the file that process pid's descriptor fd opens (through
// /proc/PID/fd/FD, which the kernel resolves to that very file); false, with
// errno, when the descriptor is not open or the process cannot be read.
bool stat_tracee_descriptor(pid_t pid, int fd, struct stat &status);

}  // namespace support
