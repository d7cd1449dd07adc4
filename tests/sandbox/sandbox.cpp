#include "sandbox.h"

#include "mount_namespace.h"
#include "support/tree.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef ARDUN_SANDBOX_MOUNTPOINT
#error "ARDUN_SANDBOX_MOUNTPOINT names an empty directory of the build tree"
#endif

namespace sandbox {
namespace {

// Exit code of a child whose body skipped; it has to differ from 1 (failed assertion) and 3
// (failed fixture), which run() reports differently.
constexpr int kSkipped = 77;

std::string g_scratch;
// Both readers stay -1 until their capture function is called, and until then the matching read
// function returns an empty string.
int g_kmsg_reader = -1;
int g_stderr_reader = -1;
std::vector<AndroidRecord> g_android_records;

// Reports errno, so nothing that may change it can come between the failed call and this one.
// _exit leaves out the exit handlers and stdio flushing inherited from the parent, hence the flush
// by hand.
[[noreturn]] void die(const char *what, const std::string &path) {
    std::fprintf(stdout, "sandbox: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::fflush(stdout);
    _exit(3);
}

void check(bool ok, const char *what, const std::string &path) {
    if (!ok) die(what, path);
}

// A failed call of the shared mount-namespace helpers; they name the step.
void check_mountns(bool ok) {
    if (ok) return;
    std::fprintf(stdout, "sandbox: %s\n", mountns::last_failure().c_str());
    std::fflush(stdout);
    _exit(3);
}

// The namespace comes first, so that the scratch tmpfs and every later mount stay out of the
// host's view. With the umask at 0, the modes passed to the fixture helpers reach the files
// unchanged.
void enter_private_namespace() {
    check_mountns(mountns::enter_private());
    ::umask(0);
    g_scratch = ARDUN_SANDBOX_MOUNTPOINT;
    mount_tmpfs(g_scratch, "mode=0755");
}

// Returns the raw wait status, or -1 when the child outlived timeout_ms; it has then been killed
// and reaped. A pidfd turns readable when the process exits, which lets poll do the timed wait.
int wait_for(pid_t pid, int timeout_ms) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout_ms);
        ::close(pidfd);
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::waitpid(pid, &status, 0);
        return status;
    }
    for (int waited = 0;; waited++) {  // no pidfd (old kernel, emulation)
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        // Each turn sleeps at least 200 microseconds, so five turns make a millisecond: 20000 ms
        // allows 100000 turns.
        if (waited >= timeout_ms * 5) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(200);
    }
}

void android_logger(const __android_logger_data *data, const char *message) {
    g_android_records.push_back(
        {data->priority, data->tag != nullptr ? data->tag : "", message != nullptr ? message : ""});
}

void make_node(const std::string &path, mode_t type, mode_t mode, dev_t device) {
    check(::mknod(path.c_str(), type | mode, device) == 0, "mknod", path);
}

// The child inherits the test's results so far: judge only what its body adds,
// so that one failed case of a table does not fail the cases after it.
int outcome_since(int first_part) {
    // With two results recorded before the fork, first_part is 2 and the child's own start at that
    // index. A failure decides at once; a skip counts only if no failure follows it.
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    bool skipped = false;
    for (int i = first_part; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult &part = result->GetTestPartResult(i);
        if (part.failed()) return 1;
        skipped = skipped || part.skipped();
    }
    return skipped ? kSkipped : 0;
}

int parts_so_far() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

}  // namespace

void run(const std::function<void()> &body, Options options) {
    // Output still buffered at the fork would be printed twice, since the child flushes its own
    // copy before it exits.
    std::fflush(stdout);
    std::fflush(stderr);
    // Counted before the fork, so that the index means the same in the child's copy of the
    // results.
    const int first_part = parts_so_far();
    const pid_t pid = ::fork();
    // The gtest macros in this function return from run() alone; the calling test goes on with its
    // next statement.
    ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
    if (pid == 0) {
        enter_private_namespace();
        body();
        const int code = outcome_since(first_part);
        std::fflush(stdout);
        std::fflush(stderr);
        // The child must end here: returning would carry on with the rest of the test program in a
        // second process.
        _exit(code);
    }
    const int status = wait_for(pid, options.timeout_ms);
    ASSERT_NE(status, -1) << "sandboxed body timed out after " << options.timeout_ms << " ms";
    if (WIFSIGNALED(status)) FAIL() << "sandboxed body died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    switch (WEXITSTATUS(status)) {
        case 0: return;
        case kSkipped: GTEST_SKIP() << "skipped in the sandbox (reason above)";
        case 3: FAIL() << "sandbox fixture failed (see the line above)";
        // Code 1 from outcome_since() ends up here, and so does any other code the body itself
        // exits with.
        default: FAIL() << "sandboxed body failed (see the failures above)";
    }
}

const std::string &scratch() { return g_scratch; }

void mount_tmpfs(const std::string &path, const std::string &options) {
    check(::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0, "mount tmpfs", path);
}

void make_dirs(const std::string &path, mode_t mode) {
    if (!support::make_tree(AT_FDCWD, path.c_str(), mode)) die("mkdir", path);
}

void write_file(const std::string &path, const std::string &content, mode_t mode) {
    const size_t slash = path.rfind('/');
    // "/dev/kmsg" first gets its parent "/dev"; "/name" (slash at 0) and "name" (no slash) have no
    // parent to make.
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    // The mode takes effect only when the file is created; an existing file is emptied and keeps
    // its permission bits.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    check(fd >= 0, "create", path);
    check(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write", path);
    ::close(fd);
}

// An empty file gives an empty string, and only a failed open gives nullopt, so property() can
// tell an empty value from an unset key.
std::optional<std::string> read_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return content;
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat doesn't follow links, so a dangling symlink exists too.
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_path(const std::string &path) {
    // unlink fails on a directory and rmdir then takes it, but only when it is empty. A symlink is
    // removed itself, not its target.
    if (::unlink(path.c_str()) != 0 && ::rmdir(path.c_str()) != 0) die("remove", path);
}

void make_symlink(const std::string &target, const std::string &link) {
    check(::symlink(target.c_str(), link.c_str()) == 0, "symlink", link);
}

void make_fifo(const std::string &path, mode_t mode) {
    check(::mkfifo(path.c_str(), mode) == 0, "mkfifo", path);
}

void make_char_device(const std::string &path, unsigned major, unsigned minor, mode_t mode) {
    make_node(path, S_IFCHR, mode, makedev(major, minor));
}

void make_block_device(const std::string &path, unsigned major, unsigned minor, mode_t mode) {
    make_node(path, S_IFBLK, mode, makedev(major, minor));
}

void bind_mount(const std::string &source, const std::string &target, bool read_only) {
    check(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind", target);
    // The kernel ignores the read-only flag while it makes a bind mount, so a second call has to
    // set it. Together with MS_BIND the remount changes this mount alone, and the source stays
    // writable through its own path.
    if (read_only) {
        check(::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0,
              "remount read-only", target);
    }
}

std::ostream &operator<<(std::ostream &out, const Owner &owner) {
    return out << std::oct << "0" << owner.mode << std::dec << " " << owner.uid << ":" << owner.gid;
}

Owner owner_of(const std::string &path) {
    struct stat st;
    // The mode of a real file is masked to 07777 below, so it can never equal this marker.
    if (::stat(path.c_str(), &st) != 0) return {07777777, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// Binding the path onto itself gives it a mount of its own to carry the flag, while the filesystem
// around it stays writable.
void make_read_only(const std::string &path) { bind_mount(path, path, true); }

// The new root is put together under the scratch directory while the old one is still in place;
// "/data" has to be made before change_root(), as its path here starts from the old root.
void use_data_root() {
    const std::string root = g_scratch + "/root";
    make_dirs(root);
    mount_tmpfs(root, "mode=0755");
    check_mountns(mountns::mirror_root(root, {"data"}));
    make_dirs(root + "/data", 0771);
    check_mountns(mountns::change_root(root));
}

void become_unprivileged(uid_t uid) {
    // An id of -1 leaves that id as it is: with uid 1000, getuid() gives 1000 and geteuid() still
    // 0.
    check(::setresuid(uid, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) == 0, "setresuid", "real uid");
}

// Stops at end of file or at the first error other than EINTR, normally EAGAIN once the pipe is
// empty. On a blocking descriptor it would hang while a writer is still open.
std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return out;
    }
}

void capture_kernel_log() {
    const std::string fifo = g_scratch + "/kmsg.fifo";
    make_fifo(fifo);
    // Opened read-write first, so that the library's write-only open never blocks.
    g_kmsg_reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    check(g_kmsg_reader >= 0, "open", fifo);
    // A bind mount needs an existing target, which a fresh tmpfs over /dev doesn't have.
    if (!exists("/dev/kmsg")) write_file("/dev/kmsg", "");
    bind_mount(fifo, "/dev/kmsg");
}

std::string kernel_log() { return g_kmsg_reader < 0 ? std::string() : drain(g_kmsg_reader); }

void capture_android_log() {
    g_android_records.clear();
    __android_log_set_logger(android_logger);
}

std::vector<AndroidRecord> android_log() {
    std::vector<AndroidRecord> records;
    // The swap hands over the records and leaves the global list empty, so the next call returns
    // only newer ones.
    records.swap(g_android_records);
    return records;
}

void PrintTo(const AndroidRecord &record, std::ostream *out) {
    *out << "{" << record.priority << ", \"" << record.tag << "\", " << ::testing::PrintToString(record.message) << "}";
}

std::string untagged_name() { return program_invocation_short_name; }

void capture_standard_error() {
    int fds[2];
    check(::pipe2(fds, O_CLOEXEC) == 0, "pipe", "stderr");
    // dup2 doesn't pass on close-on-exec, so programs started from the body write to the pipe as
    // well. A pipe holds a limited amount: a body that prints a lot has to call standard_error()
    // in between, or its writes block.
    check(::dup2(fds[1], STDERR_FILENO) == STDERR_FILENO, "dup2", "stderr");
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    g_stderr_reader = fds[0];
}

std::string standard_error() {
    std::fflush(stderr);
    return g_stderr_reader < 0 ? std::string() : drain(g_stderr_reader);
}

void use_properties() {
    const std::string dir = g_scratch + "/properties";
    make_dirs(dir, 0700);
    // Kept in the environment, so programs started from the body see the same store.
    check(::setenv("ARDUN_PROPERTY_DIR", dir.c_str(), 1) == 0, "setenv", dir);
}

// Gives "" when use_properties() wasn't called, and a key then resolves directly under "/". Call
// it before any property is read or set.
static std::string property_dir() {
    const char *dir = std::getenv("ARDUN_PROPERTY_DIR");
    return dir != nullptr ? dir : "";
}

std::optional<std::string> property(const std::string &key) { return read_file(property_dir() + "/" + key); }

void set_property(const std::string &key, const std::string &value) {
    write_file(property_dir() + "/" + key, value);
}

// A missing file gives no lines, the same as an empty one. Blank lines are kept and a final
// newline adds none: "a\n\nb\n" gives "a", "" and "b".
static std::vector<std::string> file_lines(const std::string &path) {
    std::vector<std::string> lines;
    const auto journal = read_file(path);
    if (!journal) return lines;
    size_t start = 0;
    while (start < journal->size()) {
        size_t end = journal->find('\n', start);
        if (end == std::string::npos) end = journal->size();
        lines.push_back(journal->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> service_requests() { return file_lines(property_dir() + "/init.journal"); }

std::string use_standins() {
    const std::string dir = g_scratch + "/standins";
    make_dirs(dir, 0700);
    check(::setenv("ARDUN_STANDIN_DIR", dir.c_str(), 1) == 0, "setenv", dir);
    return dir;
}

// Needs use_standins() first, for the same reason as property_dir().
std::vector<std::string> standin_lines(const std::string &name) {
    const char *dir = std::getenv("ARDUN_STANDIN_DIR");
    return file_lines(std::string(dir != nullptr ? dir : "") + "/" + name);
}

std::string simulator_missing() {
    // Invalid arguments: a kernel that has the call answers EBADF or
    // EINVAL, one that lacks it ENOSYS.
    static const struct {
        const char *name;
        long number;
    } kCalls[] = {{"open_tree", SYS_open_tree}, {"move_mount", SYS_move_mount}, {"mount_setattr", SYS_mount_setattr}};
    for (const auto &call : kCalls) {
        // errno is looked at only after a failed call, so an older ENOSYS can't count. The first
        // call found lacking is the one named.
        if (::syscall(call.number, -1, "", 0, 0, 0) < 0 && errno == ENOSYS) {
            std::string why = "the simulator needs ";
            why.append(call.name).append("(), which ").append(emulator() != nullptr ? emulator() : "this kernel");
            return why.append(" does not provide (ENOSYS)");
        }
    }
    return "";
}

const char *emulator() {
    const char *name = std::getenv("ARDUN_EMULATOR");
    // A variable that is set but empty counts as no emulator, just like an unset one.
    return name != nullptr && *name != '\0' ? name : nullptr;
}

}  // namespace sandbox
