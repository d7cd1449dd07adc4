/*
 * Moves the fuzz process into a private mount namespace and gives the targets the file, mount and
 * device calls they set their stage with. enter() has to come first: it rewrites the arguments
 * while the starting directory is still current, then closes the tree, reopens the output
 * directories and steps into the scratch tmpfs. The argument rewriter leaves those directories in
 * a shared record that enter() reads back. A failed mount or file step ends in cannot(), an
 * oracle's finding in fail(), and both abort.
 */
#include "jail.h"

#include <android/log.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/tree.h"
#include "support/whole_file.h"

namespace fuzz {
namespace {

// libFuzzer may close standard error (-close_fd_mask=2) to silence the
// library's own lines there; findings of the oracles still go out here.
int g_report_fd = 2;

// Reads errno, so call it straight after the call that failed.
[[noreturn]] void cannot(const char *what, const std::string &path) {
    std::fprintf(stderr, "fuzz jail: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::abort();
}

bool is_directory(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when the path does not exist or cannot be resolved; enter() drops such entries.
std::string resolved(const std::string &path) {
    char full[PATH_MAX];
    return ::realpath(path.c_str(), full) != nullptr ? std::string(full) : std::string();
}

// A prefix may end in part of a file name: "/out/run-" gives "/out/", and "run-" gives ".".
std::string directory_of(std::string_view artifact_prefix) {
    const size_t slash = artifact_prefix.rfind('/');
    return slash == std::string_view::npos ? std::string(".") : std::string(artifact_prefix.substr(0, slash + 1));
}

// Relative paths in libFuzzer's arguments, made absolute: the target works
// in its scratch directory, so that profile lines naming relative nodes
// write there.
constexpr std::string_view kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};

std::string absolute(std::string_view path, const std::string &cwd) {
    return path.starts_with("/") ? std::string(path) : cwd + "/" + std::string(path);
}

// The pointers lead into the buffers of texts, so texts must not change once they are taken.
struct Arguments {
    std::vector<std::string> texts;
    std::vector<char *> pointers;
    std::vector<std::string> outputs;  // the directories libFuzzer writes
};

// Never freed, because libFuzzer goes on using the rewritten argv after enter() returns.
Arguments &arguments() {
    static Arguments *args = new Arguments;
    return *args;
}

// The first corpus directory takes new inputs; crash artifacts go to the
// artifact prefix, which is set to the working directory when not given.
void rewrite_arguments(int *argc, char ***argv) {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) cannot("getcwd", ".");
    const std::string cwd = here;
    Arguments &args = arguments();
    bool artifacts_named = false;
    bool corpus_seen = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        for (const std::string_view flag : kPathFlags) {
            if (!std::string_view(arg).starts_with(flag)) continue;
            arg = std::string(flag) + absolute(std::string_view(arg).substr(flag.size()), cwd);
            // A dictionary is only read, so its directory stays read-only. With /work as the
            // start, "-artifact_prefix=out/" becomes "/work/out/", and that directory is recorded
            // as an output.
            if (flag != "-dict=") {
                args.outputs.push_back(directory_of(std::string_view(arg).substr(flag.size())));
                artifacts_named = true;
            }
        }
        if (i > 0 && !arg.starts_with("-")) {
            arg = absolute(arg, cwd);
            // Later corpus directories are made absolute too but stay read-only.
            if (!corpus_seen && is_directory(arg)) args.outputs.push_back(arg);
            corpus_seen = corpus_seen || is_directory(arg);
        }
        args.texts.push_back(arg);
    }
    if (!artifacts_named) {
        args.texts.push_back("-artifact_prefix=" + cwd + "/");
        args.outputs.push_back(cwd);
    }
    // Taken only after the last push_back: a growing vector moves its strings, and a short
    // string's bytes move with it.
    for (std::string &text : args.texts) args.pointers.push_back(text.data());
    args.pointers.push_back(nullptr);
    *argc = static_cast<int>(args.texts.size());
    *argv = args.pointers.data();
}

// The flag lands on this namespace's copies of the mounts, so it must follow unshare; the host's
// own mounts keep theirs.
void make_host_read_only() {
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0) cannot("read-only", "/");
}

// Binding a directory onto itself gives it a mount of its own, which starts out read-only like the
// one around it. The remount without MS_RDONLY then lifts that flag for this directory alone.
void keep_writable(const std::string &dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) cannot("bind", dir);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0) cannot("writable", dir);
}

void make_device_directory() {
    // No MS_NODEV here, or the nodes made below could not be opened.
    if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "size=1m,mode=0755") != 0) cannot("tmpfs", "/dev");
    struct Node {
        const char *path;
        unsigned minor;
    };
    // /dev/kmsg is a second null device: kernel-log records go nowhere.
    for (const Node &node : {Node{"/dev/null", 3}, Node{"/dev/zero", 5}, Node{"/dev/random", 8},
                             Node{"/dev/urandom", 9}, Node{"/dev/kmsg", 3}}) {
        if (::mknod(node.path, S_IFCHR | 0666, makedev(1, node.minor)) != 0) cannot("mknod", node.path);
    }
}

}  // namespace

void enter(int *argc, char ***argv) {
    // A duplicate numbered 100 or higher survives the closing of descriptor 2.
    g_report_fd = ::fcntl(2, F_DUPFD_CLOEXEC, 100);
    if (g_report_fd < 0) g_report_fd = 2;
    rewrite_arguments(argc, argv);
    std::vector<std::string> outputs;
    for (const std::string &dir : arguments().outputs) {
        const std::string path = resolved(dir);
        if (!path.empty()) outputs.push_back(path);
    }
    if (::unshare(CLONE_NEWNS) != 0) cannot("unshare (needs root)", "mount namespace");
    // Without this, mounts made here could propagate back to the host through shared mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) cannot("private", "/");
    make_host_read_only();
    // Has to follow the recursive read-only step, which would otherwise close these directories
    // again.
    for (const std::string &dir : outputs) keep_writable(dir);
    make_device_directory();
    mount_tmpfs(scratch());
    // Entered after the mount; a working directory set earlier would stay on the directory
    // underneath.
    if (::chdir(scratch().c_str()) != 0) cannot("chdir", scratch());
}

const std::string &scratch() {
    static const std::string path = ARDUN_FUZZ_SCRATCH;
    return path;
}

void mount_tmpfs(const std::string &path, bool nodev) {
    const unsigned long flags = MS_NOSUID | (nodev ? MS_NODEV : 0);
    // Writing past 16 MB or 4096 inodes fails, and write_file() then aborts the run.
    if (::mount("tmpfs", path.c_str(), "tmpfs", flags, "size=16m,nr_inodes=4096,mode=0755") != 0) {
        cannot("tmpfs", path);
    }
}

void remove_file(const std::string &path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) cannot("unlink", path);
}

// Takes only an empty directory, so files inside must be removed first.
void remove_directory(const std::string &path) {
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) cannot("rmdir", path);
}

void make_dirs(const std::string &path) {
    if (!support::make_tree(AT_FDCWD, path.c_str())) cannot("mkdir", path);
}

void write_file(const std::string &path, const void *data, size_t size) {
    if (!support::write_file(AT_FDCWD, path.c_str(), data, size)) cannot("write", path);
}

// Passes the size along, so NUL bytes in the text are written too.
void write_file(const std::string &path, const std::string &text) { write_file(path, text.data(), text.size()); }

void bind_file(const std::string &source, const std::string &target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) cannot("bind", target);
}

void make_fifo(const std::string &path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) cannot("unlink", path);
    if (::mkfifo(path.c_str(), 0666) != 0) cannot("mkfifo", path);
}

// Unlike make_fifo(), this does not clear the path first: a second call for the same path aborts.
void make_block_device(const std::string &path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) cannot("mknod", path);
}

void quiet_android_log() {
    __android_log_set_logger([](const __android_logger_data *, const char *) {});
}

void fail(const char *what, const std::string &detail) {
    std::string line = std::string("fuzz oracle: ") + what + ": ";
    for (const char c : detail) {  // the detail may hold any byte
        // The backslash is escaped as well, so a printed \x0a can only mean a newline byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            line += c;
            continue;
        }
        char shown[8];
        // The cast keeps a negative char from widening: 0xff prints as \xff, not as a run of f
        // digits.
        std::snprintf(shown, sizeof shown, "\\x%02x", static_cast<unsigned char>(c));
        line += shown;
    }
    line += '\n';
    [[maybe_unused]] ssize_t ignored = ::write(g_report_fd, line.data(), line.size());
    std::abort();
}

}  // namespace fuzz
