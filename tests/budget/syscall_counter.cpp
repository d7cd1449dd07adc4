/*
 * Counts the system calls of a function by running it in a forked child, which the parent resumes
 * from one system-call stop to the next. trace_syscalls forks; run_traced is the child's side and
 * follow the parent's, which asks a Tracer what each stop is and keeps the numbers seen between
 * the two marker calls. The child reports back through its exit status, and through a pipe when it
 * cannot be traced. It must stop itself before the first marker, so that the parent can set its
 * options.
 */
#include "syscall_counter.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sandbox.h"

#if defined(__aarch64__)
#include <asm/ptrace.h>
#endif

namespace budget {
namespace {

// Numbers far beyond every architecture's table (and clear of x86's x32 bit):
// the kernel answers ENOSYS and the tracer sees where the measured stretch
// begins and ends.
constexpr long kBeginMarker = 0x3a5d01;
constexpr long kEndMarker = 0x3a5d02;

constexpr int kMeasuredFailed = 1;
constexpr int kNoTrace = 2;

[[noreturn]] void run_traced(const std::function<void()> &measured, int report_fd) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        // Saved first, since write may change errno.
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(report_fd, &error, sizeof error);
        // The child is a copy of the test process, so it must not run that process's exit
        // handlers.
        _exit(kNoTrace);
    }
    ::close(report_fd);
    ::raise(SIGSTOP);  // the tracer sets its options here
    // A libc++ std::function calls through a virtual function, which
    // UndefinedBehaviorSanitizer checks, at its first sight of the type with
    // system calls of its own: a copy makes it see the type before the count.
    const std::function<void()> call = measured;
    ::syscall(kBeginMarker);
    call();
    ::syscall(kEndMarker);
    // _exit does not flush stdio, so failure messages still buffered would be lost. Flushing after
    // the end marker keeps these writes out of the count.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? kMeasuredFailed : 0);
}

// The number matters for entry stops only; the kernel's report of an exit carries none, so stop()
// gives 0 there.
struct SyscallStop {
    bool entry;
    long number;
};

std::optional<long> number_from_registers(pid_t pid) {
#if defined(__x86_64__)
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return std::nullopt;
    // orig_rax keeps the call's number, while rax is overwritten with the result.
    return static_cast<long>(regs.orig_rax);
#elif defined(__aarch64__)
    user_pt_regs regs{};
    iovec io{&regs, sizeof regs};
    if (::ptrace(PTRACE_GETREGSET, pid, reinterpret_cast<void *>(NT_PRSTATUS), &io) != 0) return std::nullopt;
    return static_cast<long>(regs.regs[8]);
#else
    (void)pid;
    return std::nullopt;
#endif
}

// Tells entry stops from exit stops. One object must see the child's system-call stops in turn,
// because the fallback knows their kind only by alternation.
class Tracer {
public:
    explicit Tracer(pid_t pid) : pid_(pid) {}

    // Where the kernel lacks PTRACE_GET_SYSCALL_INFO (before 5.3), entry and
    // exit stops alternate and the number comes from the registers.
    std::optional<SyscallStop> stop() {
        __ptrace_syscall_info info{};
        // The address argument carries the buffer's size. A positive result is the number of bytes
        // the kernel has to give; a failure falls through to the registers.
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void *>(sizeof info), &info) > 0) {
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) return SyscallStop{true, static_cast<long>(info.entry.nr)};
            if (info.op == PTRACE_SYSCALL_INFO_EXIT) return SyscallStop{false, 0};
            return std::nullopt;
        }
        const std::optional<long> number = number_from_registers(pid_);
        if (!number) return std::nullopt;
        const bool entry = entry_next_;
        entry_next_ = !entry_next_;
        return SyscallStop{entry, *number};
    }

private:
    pid_t pid_;
    bool entry_next_ = true;  // the first stop after the start is an entry
};

// This read does not block: the child has ended and the caller has closed its own write end, so an
// empty pipe gives end of file.
std::string reason_from_pipe(int fd) {
    int error = 0;
    if (::read(fd, &error, sizeof error) != sizeof error) return "the traced child ended before it could be traced";
    return std::string("ptrace is not available here (PTRACE_TRACEME: ") + std::strerror(error) + ")";
}

// Follows the child to its end; returns its wait status.
int follow(pid_t pid, SyscallTrace &trace) {
    int status = 0;
    // A child refused by PTRACE_TRACEME exits without stopping; its status goes back unchanged, so
    // that the caller finds kNoTrace in it.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return status;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    Tracer tracer(pid);
    bool inside = false;
    bool done = false;
    // Zero at first, so the SIGSTOP the child raised for the hand-over is dropped, not delivered.
    int signal = 0;
    for (;;) {
        // Past the end marker system-call stops are not needed; the loop still waits for signals
        // and the child's end.
        const __ptrace_request resume = done ? PTRACE_CONT : PTRACE_SYSCALL;
        if (::ptrace(resume, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal))) != 0) break;
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
        // PTRACE_O_TRACESYSGOOD sets bit 7 in system-call stops: SIGTRAP is 5, so they show as
        // 133, and a plain 5 is a signal to pass on.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // an ordinary signal: deliver it
            continue;
        }
        const std::optional<SyscallStop> stop = tracer.stop();
        // Recording at entry counts a call once, even one that does not return; its exit stop is
        // skipped here.
        if (!stop || !stop->entry) continue;
        if (stop->number == kBeginMarker) {
            inside = true;
        } else if (stop->number == kEndMarker) {
            inside = false;
            done = true;
        } else if (inside) {
            trace.calls.push_back(stop->number);
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

size_t SyscallTrace::count(long number) const {
    size_t n = 0;
    for (long call : calls) n += call == number ? 1 : 0;
    return n;
}

std::string SyscallTrace::describe() const {
    std::string text;
    for (long call : calls) text += (text.empty() ? "" : ", ") + syscall_name(call);
    return text.empty() ? "no system call" : text;
}

SyscallTrace trace_syscalls(const std::function<void()> &measured) {
    SyscallTrace trace;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        trace.why_not = std::string("pipe: ") + std::strerror(errno);
        return trace;
    }
    // Text still buffered would be copied into the child by fork and printed a second time by its
    // flush.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        run_traced(measured, report[1]);
    }
    ::close(report[1]);
    if (pid < 0) {
        trace.why_not = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        return trace;
    }
    const int status = follow(pid, trace);
    const bool exited = WIFEXITED(status);
    if (exited && WEXITSTATUS(status) == kNoTrace) {
        trace.why_not = reason_from_pipe(report[0]);
        if (const char *emulator = sandbox::emulator()) {
            trace.why_not = std::string("runs under ") + emulator + ", which emulates no ptrace: " + trace.why_not;
        }
        trace.calls.clear();
    } else {
        // A function that failed or died still counts as traced, with the calls recorded up to
        // then. The child's gtest results end with it, so the failure is raised again here.
        trace.traced = true;
        if (!exited) ADD_FAILURE() << "the measured function died of signal " << WTERMSIG(status);
        else if (WEXITSTATUS(status) == kMeasuredFailed) ADD_FAILURE() << "the measured function failed (see above)";
    }
    ::close(report[0]);
    return trace;
}

std::string syscall_name(long number) {
    struct Name {
        long number;
        const char *name;
    };
    // The entries under SYS_open exist only on architectures with the older calls; numbers not
    // listed come out as "syscall" and the number.
    static constexpr Name kNames[] = {
        {SYS_read, "read"},         {SYS_write, "write"},           {SYS_openat, "openat"},
        {SYS_close, "close"},       {SYS_fstat, "fstat"},           {SYS_newfstatat, "newfstatat"},
        {SYS_lseek, "lseek"},       {SYS_mmap, "mmap"},             {SYS_munmap, "munmap"},
        {SYS_mprotect, "mprotect"}, {SYS_brk, "brk"},               {SYS_ioctl, "ioctl"},
        {SYS_pread64, "pread64"},   {SYS_pwrite64, "pwrite64"},     {SYS_readv, "readv"},
        {SYS_writev, "writev"},     {SYS_getpid, "getpid"},         {SYS_gettid, "gettid"},
        {SYS_getuid, "getuid"},     {SYS_geteuid, "geteuid"},       {SYS_mount, "mount"},
        {SYS_umount2, "umount2"},   {SYS_swapon, "swapon"},         {SYS_swapoff, "swapoff"},
        {SYS_ppoll, "ppoll"},       {SYS_fcntl, "fcntl"},           {SYS_dup3, "dup3"},
        {SYS_mkdirat, "mkdirat"},   {SYS_unlinkat, "unlinkat"},     {SYS_renameat2, "renameat2"},
        {SYS_fchownat, "fchownat"}, {SYS_fchmodat, "fchmodat"},     {SYS_getdents64, "getdents64"},
        {SYS_statx, "statx"},       {SYS_faccessat, "faccessat"},   {SYS_readlinkat, "readlinkat"},
        {SYS_futex, "futex"},       {SYS_clock_gettime, "clock_gettime"}, {SYS_rt_sigprocmask, "rt_sigprocmask"},
        {SYS_ftruncate, "ftruncate"}, {SYS_fsync, "fsync"},         {SYS_getrandom, "getrandom"},
#if defined(SYS_open)
        {SYS_open, "open"},         {SYS_stat, "stat"},             {SYS_lstat, "lstat"},
        {SYS_poll, "poll"},         {SYS_access, "access"},         {SYS_readlink, "readlink"},
#endif
    };
    for (const Name &entry : kNames) {
        if (entry.number == number) return entry.name;
    }
    return "syscall " + std::to_string(number);
}

}  // namespace budget
