// What the node benchmarks share: a tmpfs of their own over a device
// directory (the bench runs in a private mount namespace), fixture files, and
// the shell-echo baseline, one `sh -c "echo VALUE > NODE"` per node.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/descriptor.h"

extern char **environ;

namespace bench {

// The bare job of a node write: open (as the library opens that node), one
// write, close.
inline bool write_node(const char *node, const std::string &value, int flags = O_WRONLY) {
    const support::Descriptor fd(::open(node, flags | O_CLOEXEC));
    return fd.is_open() && ::write(fd.get(), value.data(), value.size()) == static_cast<ssize_t>(value.size());
}

// One shell per node, as an init script or an adb session sets it.
inline bool shell_echo(const char *node, const std::string &value) {
    const std::string command = "echo -n " + value + " > " + node;
    const char *const argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    int status = -1;
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0) return false;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tmpfs over an existing directory for the life of the object.
class Tmpfs {
public:
    explicit Tmpfs(const char *path) : path_(path) {
        mounted_ = ::mount("tmpfs", path, "tmpfs", 0, "mode=0755") == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(path_, MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;
    bool ok() const { return mounted_; }

private:
    const char *path_;
    bool mounted_ = false;
};

}  // namespace bench
