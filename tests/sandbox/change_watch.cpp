#include "change_watch.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>

#if defined(__aarch64__)
#include <asm/ptrace.h>
#endif

#include "support/seccomp.h"
#include "support/tracee.h"

namespace sandbox {
namespace {

// How a watched call's arguments decide whether it may run. `first` and
// `second` are argument positions (-1: none): a descriptor, a path, or a
// directory descriptor followed by a path.
enum class Check {
    kAlways,       // never allowed
    kDescriptor,   // writes through the descriptor at `first`
    kDeviceIoctl,  // refused for loop and block-device requests
    kSharedMap,    // a shared writable mapping of the descriptor at `first` (mmap)
    kKernelLog,    // syslog(2): refused for the actions that clear or silence the log
    kPath,         // changes the paths at `first` and `second`
    kPathAt,       // the same, each path after its directory descriptor
    kOpen,         // path at `first`, flags at `second`
    kOpenAt,       // directory descriptor at `first`, then path, then flags
    kOpenHow,      // directory descriptor at `first`, then path, then struct open_how
};

struct WatchedCall {
    long number;
    const char *name;
    Check check;
    int first = -1;
    int second = -1;
};

const std::vector<WatchedCall> &watched_calls() {
    static const std::vector<WatchedCall> calls = {
        // Writes through a descriptor.
        {SYS_write, "write", Check::kDescriptor, 0},
        {SYS_writev, "writev", Check::kDescriptor, 0},
        {SYS_pwrite64, "pwrite64", Check::kDescriptor, 0},
        {SYS_pwritev, "pwritev", Check::kDescriptor, 0},
        {SYS_pwritev2, "pwritev2", Check::kDescriptor, 0},
        {SYS_sendfile, "sendfile", Check::kDescriptor, 0},
        {SYS_copy_file_range, "copy_file_range", Check::kDescriptor, 2},
        {SYS_splice, "splice", Check::kDescriptor, 2},
        {SYS_tee, "tee", Check::kDescriptor, 1},
        {SYS_vmsplice, "vmsplice", Check::kDescriptor, 0},
        {SYS_sendto, "sendto", Check::kDescriptor, 0},
        {SYS_sendmsg, "sendmsg", Check::kDescriptor, 0},
        {SYS_sendmmsg, "sendmmsg", Check::kDescriptor, 0},
        {SYS_ftruncate, "ftruncate", Check::kDescriptor, 0},
        {SYS_fallocate, "fallocate", Check::kDescriptor, 0},
        {SYS_fchmod, "fchmod", Check::kDescriptor, 0},
        {SYS_fchown, "fchown", Check::kDescriptor, 0},
        {SYS_fsetxattr, "fsetxattr", Check::kDescriptor, 0},
        {SYS_fremovexattr, "fremovexattr", Check::kDescriptor, 0},
        {SYS_ioctl, "ioctl", Check::kDeviceIoctl, 0},
        {SYS_mmap, "mmap", Check::kSharedMap, 4},
        {SYS_syslog, "syslog", Check::kKernelLog, 0},
        // Files made, emptied, renamed, removed or changed by name.
        {SYS_openat, "openat", Check::kOpenAt, 0},
        {SYS_openat2, "openat2", Check::kOpenHow, 0},
        {SYS_unlinkat, "unlinkat", Check::kPathAt, 0},
        {SYS_mkdirat, "mkdirat", Check::kPathAt, 0},
        {SYS_mknodat, "mknodat", Check::kPathAt, 0},
        {SYS_renameat, "renameat", Check::kPathAt, 0, 2},
        {SYS_renameat2, "renameat2", Check::kPathAt, 0, 2},
        {SYS_linkat, "linkat", Check::kPathAt, 2},
        {SYS_symlinkat, "symlinkat", Check::kPathAt, 1},
        {SYS_fchmodat, "fchmodat", Check::kPathAt, 0},
        {SYS_fchownat, "fchownat", Check::kPathAt, 0},
        {SYS_truncate, "truncate", Check::kPath, 0},
        {SYS_setxattr, "setxattr", Check::kPath, 0},
        {SYS_lsetxattr, "lsetxattr", Check::kPath, 0},
        {SYS_removexattr, "removexattr", Check::kPath, 0},
        {SYS_lremovexattr, "lremovexattr", Check::kPath, 0},
#ifdef SYS_open
        {SYS_open, "open", Check::kOpen, 0, 1},
        {SYS_creat, "creat", Check::kPath, 0},
        {SYS_unlink, "unlink", Check::kPath, 0},
        {SYS_rmdir, "rmdir", Check::kPath, 0},
        {SYS_mkdir, "mkdir", Check::kPath, 0},
        {SYS_mknod, "mknod", Check::kPath, 0},
        {SYS_rename, "rename", Check::kPath, 0, 1},
        {SYS_link, "link", Check::kPath, 1},
        {SYS_symlink, "symlink", Check::kPath, 1},
        {SYS_chmod, "chmod", Check::kPath, 0},
        {SYS_chown, "chown", Check::kPath, 0},
        {SYS_lchown, "lchown", Check::kPath, 0},
#endif
        // The machine's own state.
        {SYS_mount, "mount", Check::kAlways},
        {SYS_umount2, "umount2", Check::kAlways},
        {SYS_move_mount, "move_mount", Check::kAlways},
        {SYS_fsmount, "fsmount", Check::kAlways},
        {SYS_mount_setattr, "mount_setattr", Check::kAlways},
        {SYS_pivot_root, "pivot_root", Check::kAlways},
        {SYS_swapon, "swapon", Check::kAlways},
        {SYS_swapoff, "swapoff", Check::kAlways},
        {SYS_init_module, "init_module", Check::kAlways},
        {SYS_finit_module, "finit_module", Check::kAlways},
        {SYS_delete_module, "delete_module", Check::kAlways},
        {SYS_reboot, "reboot", Check::kAlways},
        {SYS_kexec_load, "kexec_load", Check::kAlways},
        {SYS_sethostname, "sethostname", Check::kAlways},
        {SYS_setdomainname, "setdomainname", Check::kAlways},
        {SYS_settimeofday, "settimeofday", Check::kAlways},
        {SYS_clock_settime, "clock_settime", Check::kAlways},
        // Writes the watch could not see.
        {SYS_io_uring_setup, "io_uring_setup", Check::kAlways},
        {SYS_process_vm_writev, "process_vm_writev", Check::kAlways},
    };
    return calls;
}

const WatchedCall *watched_call(long number) {
    for (const WatchedCall &call : watched_calls()) {
        if (call.number == number) return &call;
    }
    return nullptr;
}

// ioctl request types ((request >> 8) & 0xff): loop devices and their
// control node, and block devices.
constexpr unsigned kLoopIoctlType = 0x4c;
constexpr unsigned kBlockIoctlType = 0x12;

// syslog(2) actions that only read the kernel log: read, read all, size
// unread, size of the buffer.
constexpr uint64_t kSyslogRead = 2, kSyslogReadAll = 3, kSyslogSizeUnread = 9, kSyslogSizeBuffer = 10;

// Call numbers from here on belong to no table of this architecture (on
// x86-64, the x32 ABI's numbers start here).
constexpr uint32_t kForeignNumbers = 0x40000000;

// ---- The watched program's side -------------------------------------------------

// Stops at every watched call (the tracer decides); a call of another
// architecture's table stops too, so it cannot slip past by number.
bool install_filter() {
    const std::vector<WatchedCall> &calls = watched_calls();
    std::vector<sock_filter> code = {
        // x86's x32 numbers (and anything beyond every table) stop too.
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kForeignNumbers, static_cast<unsigned char>(calls.size() + 1), 0),
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto to_trace = static_cast<unsigned char>(calls.size() - i);  // over the rest and the allow
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i].number), to_trace, 0));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    return support::install_seccomp_filter(SECCOMP_RET_TRACE, code, 0) == 0;
}

// The watch's set-up failed (the first word says which part: "ptrace" or
// "seccomp"), or the program could not be started (its path first).
constexpr int kNotStarted = 127;

[[noreturn]] void report_and_exit(int report, const char *what) {
    char line[256];
    const int length = std::snprintf(line, sizeof line, "%s: %s", what, std::strerror(errno));
    [[maybe_unused]] const ssize_t ignored = ::write(report, line, static_cast<size_t>(length));
    _exit(kNotStarted);
}

bool watch_failed(const std::string &report) {
    return report.rfind("ptrace: ", 0) == 0 || report.rfind("seccomp: ", 0) == 0;
}

[[noreturn]] void run_child(const std::vector<std::string> &argv, int out, int err, int report) {
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) report_and_exit(report, "ptrace");
    ::raise(SIGSTOP);  // the tracer sets its options here
    // LeakSanitizer stops the world with ptrace at exit, which a traced
    // process cannot: a sanitizer build's tool would end in its fatal error.
    // Leaks are the concern of the tools' own tests, run untraced.
    const char *options = std::getenv("ASAN_OPTIONS");
    const std::string sanitizer = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (!install_filter()) report_and_exit(report, "seccomp");
    ::execv(args[0], args.data());
    report_and_exit(report, args[0]);
}

// ---- The tracer's side ----------------------------------------------------------

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity &) const = default;
};

std::optional<Identity> descriptor_identity(pid_t pid, int fd) {
    struct stat st;
    if (!support::stat_tracee_descriptor(pid, fd, st)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

std::string link_target(const std::string &link) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// A NUL-terminated string of the watched process, at most PATH_MAX bytes.
std::optional<std::string> tracee_string(pid_t pid, uint64_t address) {
    std::string text;
    char chunk[64];
    while (text.size() < PATH_MAX) {
        const ssize_t n = support::read_tracee_memory(pid, address + text.size(), chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        const void *end = std::memchr(chunk, '\0', static_cast<size_t>(n));
        if (end != nullptr) return text.append(chunk, static_cast<size_t>(static_cast<const char *>(end) - chunk));
        text.append(chunk, static_cast<size_t>(n));
    }
    return std::nullopt;
}

class Tracer {
public:
    // The descriptors the program may write to: its output, its error, and
    // the pipe on which the watch's own set-up reports a failure.
    Tracer(std::initializer_list<int> outputs, const std::string &writable) {
        for (const int fd : outputs) {
            struct stat st;
            if (::fstat(fd, &st) == 0) outputs_.push_back({st.st_dev, st.st_ino});
        }
        char real[PATH_MAX];
        if (!writable.empty() && ::realpath(writable.c_str(), real) != nullptr) writable_ = real;
    }

    // Runs the watched program from its first stop to its end; its exit status.
    int follow(pid_t child, std::vector<std::string> &refused) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return status_of(status);
        const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                             PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void *>(options));
        ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
        std::set<pid_t> started = {child};
        int result = -1;
        for (;;) {
            const pid_t pid = ::waitpid(-1, &status, __WALL);
            if (pid < 0 && errno == EINTR) continue;
            if (pid < 0) break;  // no watched process is left
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                if (pid == child) result = status_of(status);
                continue;
            }
            const int deliver = on_stop(pid, status, started, refused);
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
        }
        return result;
    }

private:
    // One stop of a watched process: a watched call is judged; a signal is
    // handed on unless the stop is a group stop or the SIGSTOP with which a
    // new process starts. The signal to deliver as it goes on (0: none).
    int on_stop(pid_t pid, int status, std::set<pid_t> &started, std::vector<std::string> &refused) {
        const int event = status >> 16;
        if (event == PTRACE_EVENT_SECCOMP) {
            judge(pid, refused);
            return 0;
        }
        if (event != 0) return 0;  // a fork, clone or exec: nothing to judge or hand on
        const int signal_number = WSTOPSIG(status);
        siginfo_t info;
        const bool group_stop = ::ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0;
        const bool first_stop = signal_number == SIGSTOP && started.insert(pid).second;
        return group_stop || first_stop ? 0 : signal_number;
    }

    static int status_of(int status) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    void judge(pid_t pid, std::vector<std::string> &refused) {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
            refused.push_back("a call the watch could not read");
            deny(pid);
            return;
        }
        const auto &call = info.seccomp;
        const WatchedCall *watched = watched_call(static_cast<long>(call.nr));
        std::string why;
        if (info.arch != support::kSeccompArch || call.nr >= kForeignNumbers) {
            why = "call " + std::to_string(call.nr) + " of another architecture or ABI";
        } else if (watched == nullptr) {
            return;  // not stopped for it
        } else {
            why = verdict(pid, *watched, call.args);
        }
        if (why.empty()) return;
        refused.push_back(why);
        deny(pid);
    }

    // "" when the call may run, else what it would have done.
    std::string verdict(pid_t pid, const WatchedCall &call, const uint64_t *args) const {
        switch (call.check) {
            case Check::kAlways: return call.name;
            case Check::kDescriptor: return descriptor_verdict(pid, call, args);
            case Check::kDeviceIoctl: return ioctl_verdict(pid, call, args);
            case Check::kSharedMap: return shared_map_verdict(pid, call, args);
            case Check::kKernelLog: return kernel_log_verdict(call, args);
            case Check::kPath:
            case Check::kPathAt: return path_verdict(pid, call, args);
            case Check::kOpen:
            case Check::kOpenAt:
            case Check::kOpenHow: return open_verdict(pid, call, args);
        }
        return call.name;
    }

    std::string descriptor_verdict(pid_t pid, const WatchedCall &call, const uint64_t *args) const {
        const int fd = static_cast<int>(args[call.first]);
        return descriptor_target(pid, fd).empty() ? "" : std::string(call.name) + " to " + descriptor_name(pid, fd);
    }

    static std::string ioctl_verdict(pid_t pid, const WatchedCall &call, const uint64_t *args) {
        const unsigned type = (static_cast<unsigned>(args[1]) >> 8) & 0xff;
        if (type != kLoopIoctlType && type != kBlockIoctlType) return "";
        char request[32];
        std::snprintf(request, sizeof request, "0x%x", static_cast<unsigned>(args[1]));
        return std::string(call.name) + " " + request + " on " + descriptor_name(pid, static_cast<int>(args[0]));
    }

    std::string shared_map_verdict(pid_t pid, const WatchedCall &call, const uint64_t *args) const {
        const bool shared_write = (args[2] & PROT_WRITE) != 0 && (args[3] & MAP_SHARED) != 0;
        const int fd = static_cast<int>(args[call.first]);
        if (!shared_write || fd < 0 || descriptor_target(pid, fd).empty()) return "";
        return std::string(call.name) + " shared and writable of " + descriptor_name(pid, fd);
    }

    static std::string kernel_log_verdict(const WatchedCall &call, const uint64_t *args) {
        const uint64_t action = args[0];
        const bool reads = action == kSyslogRead || action == kSyslogReadAll || action == kSyslogSizeUnread ||
                           action == kSyslogSizeBuffer;
        return reads ? "" : std::string(call.name) + " action " + std::to_string(action);
    }

    // Each path the call changes must be beneath the writable directory.
    std::string path_verdict(pid_t pid, const WatchedCall &call, const uint64_t *args) const {
        const bool at = call.check == Check::kPathAt;
        for (const int position : {call.first, call.second}) {
            if (position < 0) continue;
            const auto path = at ? path_at(pid, static_cast<int>(args[position]), args[position + 1])
                                 : path_at(pid, AT_FDCWD, args[position]);
            if (!beneath_writable(path)) return std::string(call.name) + " " + path.value_or("(unreadable path)");
        }
        return "";
    }

    std::string open_verdict(pid_t pid, const WatchedCall &call, const uint64_t *args) const {
        uint64_t flags = 0;
        std::optional<std::string> path;
        if (call.check == Check::kOpen) {
            flags = args[call.second];
            path = path_at(pid, AT_FDCWD, args[call.first]);
        } else {
            path = path_at(pid, static_cast<int>(args[call.first]), args[call.first + 1]);
            flags = args[call.first + 2];
            if (call.check == Check::kOpenHow) {
                open_how how{};
                const bool read = support::read_tracee_memory(pid, args[call.first + 2], &how, sizeof how) == sizeof how;
                flags = read ? how.flags : O_CREAT;
            }
        }
        if ((flags & (O_CREAT | O_TRUNC)) == 0 || beneath_writable(path)) return "";
        return std::string(call.name) + " " + path.value_or("(unreadable path)") + " with " +
               ((flags & O_CREAT) != 0 ? "O_CREAT" : "O_TRUNC");
    }

    // "" when the descriptor is the program's standard output or error, or a
    // file beneath the writable directory; else its target.
    std::string descriptor_target(pid_t pid, int fd) const {
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const auto identity = descriptor_identity(pid, fd);
        for (const Identity &output : outputs_) {
            if (identity == output) return "";
        }
        const std::string target = link_target(link);
        return beneath_writable(target) ? "" : (target.empty() ? "(closed)" : target);
    }

    static std::string descriptor_name(pid_t pid, int fd) {
        const std::string target = link_target("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
        return target.empty() ? "descriptor " + std::to_string(fd) : target;
    }

    // The absolute path a call names relative to directory descriptor dirfd.
    static std::optional<std::string> path_at(pid_t pid, int dirfd, uint64_t address) {
        auto path = tracee_string(pid, address);
        if (!path || (!path->empty() && path->front() == '/')) return path;
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string base = link_target(dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd));
        if (base.empty()) return std::nullopt;
        return path->empty() ? base : base + "/" + *path;
    }

    // A path whose directory is the writable one or beneath it (as it
    // resolves now), with no ".." and no symbolic link as its last part.
    bool beneath_writable(const std::optional<std::string> &path) const {
        if (writable_.empty() || !path || path->empty() || path->front() != '/') return false;
        if (path->find("/..") != std::string::npos || path->back() == '/') return false;
        const std::string directory = path->substr(0, path->rfind('/'));
        char real[PATH_MAX];
        if (directory.empty() || ::realpath(directory.c_str(), real) == nullptr) return false;
        const std::string resolved = real;
        if (resolved != writable_ && resolved.compare(0, writable_.size() + 1, writable_ + "/") != 0) return false;
        struct stat st;
        return ::lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
    }

    // The call is skipped and fails with EPERM.
    static void deny(pid_t pid) {
#if defined(__x86_64__)
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0) {
            regs.orig_rax = static_cast<unsigned long long>(-1);
            regs.rax = static_cast<unsigned long long>(-EPERM);
            if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0) return;
        }
#elif defined(__aarch64__)
        user_pt_regs regs{};
        iovec io{&regs, sizeof regs};
        if (::ptrace(PTRACE_GETREGSET, pid, reinterpret_cast<void *>(NT_PRSTATUS), &io) == 0) {
            regs.regs[0] = static_cast<unsigned long long>(-EPERM);
            int skip = -1;
            iovec number{&skip, sizeof skip};
            if (::ptrace(PTRACE_SETREGSET, pid, reinterpret_cast<void *>(NT_PRSTATUS), &io) == 0 &&
                ::ptrace(PTRACE_SETREGSET, pid, reinterpret_cast<void *>(NT_ARM_SYSTEM_CALL), &number) == 0) {
                return;
            }
        }
#endif
        ::kill(pid, SIGKILL);  // it cannot be skipped: it must not run
    }

    std::vector<Identity> outputs_;
    std::string writable_;
};

}  // namespace

Watched run_watched(const std::vector<std::string> &argv, const std::string &writable) {
    Watched run;
    const int out = ::memfd_create("stdout", MFD_CLOEXEC);
    const int err = ::memfd_create("stderr", MFD_CLOEXEC);
    int report[2] = {-1, -1};
    if (out < 0 || err < 0 || argv.empty() || ::pipe2(report, O_CLOEXEC) != 0) {
        run.why_not = std::string("cannot set the watch up: ") + std::strerror(errno);
        return run;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) run_child(argv, out, err, report[1]);
    ::close(report[1]);
    Tracer tracer({out, err, report[0]}, writable);
    run.outcome.status = pid < 0 ? -1 : tracer.follow(pid, run.refused);
    const std::string failure = read_back(report[0]);
    run.outcome.out = read_back(out);
    run.outcome.err = read_back(err);
    run.watched = pid > 0 && !watch_failed(failure);
    if (!run.watched) run.why_not = "the watch could not start: " + (pid < 0 ? std::string("fork") : failure);
    if (run.watched && !failure.empty()) run.outcome.err += failure + "\n";  // as a shell says it
    return run;
}

}  // namespace sandbox
