// write(2) as one inline system call, for the kernel log's records.
//
// A record's cost is a few hundred instructions, and a good part of what
// remains after the formatting is the C library's wrapper: a call, its own
// frame, a cancellation check, and one more return level after the system
// call, each of which costs more than the work around it. Made inline, the
// system call returns straight into the record's writer.
//
// It behaves as the C library's write does: the count written, or -1 with
// errno set on failure, and errno left alone on success. Architectures
// other than x86-64 and arm64 take the C library's wrapper.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ardun {

namespace detail {

// The kernel returns -4095..-1 for an error, anything else is a result.
[[gnu::always_inline]] inline ssize_t write_result(long result) {
    if (static_cast<unsigned long>(result) > static_cast<unsigned long>(-4096L)) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return static_cast<ssize_t>(result);
}

}  // namespace detail

[[gnu::always_inline]] inline ssize_t raw_write(int fd, const void *data, size_t size) {
#if defined(__x86_64__)
    long result;
    // The instruction itself overwrites rcx (the return address) and r11
    // (the flags); the kernel reads the buffer, so memory must be in place.
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(static_cast<long>(SYS_write)), "D"(static_cast<long>(fd)), "S"(data), "d"(size)
                 : "rcx", "r11", "memory");
    return detail::write_result(result);
#elif defined(__aarch64__)
    register long number asm("x8") = SYS_write;
    register long first asm("x0") = fd;  // the descriptor in, the result out
    register const void *buffer asm("x1") = data;
    register size_t count asm("x2") = size;
    asm volatile("svc #0" : "+r"(first) : "r"(number), "r"(buffer), "r"(count) : "memory");
    return detail::write_result(first);
#else
    return ::write(fd, data, size);
#endif
}

}  // namespace ardun
