// The few system calls the library makes inline, with no C library call.
//
// A kernel-log record costs a few hundred instructions, and a good part of
// what remains after the formatting is the C library's write wrapper: a
// call, its own frame, a cancellation check, and one more return level
// after the system call, each of which costs more than the work around it.
// Made inline, the system call returns straight into the record's writer.
// The wsevents channel's gather write goes the same way, for the same reason.
// The directory reads have no wrapper in the C libraries' headers at all
// (only the call's number), and go the same way rather than through the
// generic syscall(), one import fewer for every load of the library.
//
// Each behaves as the C library's call does: the result, or -1 with errno
// set on failure, and errno left alone on success. Architectures other
// than x86-64 and arm64 take the C library's functions.
#pragma once

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ardun {

namespace detail {

// The kernel returns -4095..-1 for an error, anything else is a result.
[[gnu::always_inline]] inline long call_result(long result) {
    if (static_cast<unsigned long>(result) > static_cast<unsigned long>(-4096L)) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

#if defined(__x86_64__) || defined(__aarch64__)
// A call of three arguments; the kernel may read and write memory the
// arguments point to, so memory must be in place before and reread after.
[[gnu::always_inline]] inline long system_call3(long number, long a, long b, long c) {
#if defined(__x86_64__)
    long result;
    // The instruction itself overwrites rcx (the return address) and r11 (the flags).
    asm volatile("syscall" : "=a"(result) : "0"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return call_result(result);
#else
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;  // the first argument in, the result out
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return call_result(x0);
#endif
}
#define ARDUN_INLINE_SYSTEM_CALLS 1
#endif

}  // namespace detail

[[gnu::always_inline]] inline ssize_t raw_write(int fd, const void *data, size_t size) {
#ifdef ARDUN_INLINE_SYSTEM_CALLS
    return detail::system_call3(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(size));
#else
    return ::write(fd, data, size);
#endif
}

// A gather write of count parts, as writev(2).
[[gnu::always_inline]] inline ssize_t raw_writev(int fd, const iovec *parts, int count) {
#ifdef ARDUN_INLINE_SYSTEM_CALLS
    return detail::system_call3(SYS_writev, fd, reinterpret_cast<long>(parts), count);
#else
    return ::writev(fd, parts, count);
#endif
}

// Fills buffer with directory records (struct linux_dirent64); their bytes, 0 at the end.
[[gnu::always_inline]] inline long raw_getdents64(int fd, void *buffer, size_t size) {
#ifdef ARDUN_INLINE_SYSTEM_CALLS
    return detail::system_call3(SYS_getdents64, fd, reinterpret_cast<long>(buffer), static_cast<long>(size));
#else
    return ::syscall(SYS_getdents64, fd, buffer, size);
#endif
}

}  // namespace ardun
