/*
 * Builds a private mount namespace and fills a directory that can serve as its root.
 * enter_private() has to come first, or the other mounts would land in the caller's namespace.
 * mirror_root() makes the real root the working directory and binds its entries under the new root
 * by relative name; change_root() then moves into the result. Failures go through one helper that
 * keeps errno and a text for last_failure().
 */
#include "mount_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/descriptor.h"
#include "support/listing.h"

namespace mountns {
namespace {

std::string g_failure;

// errno is saved before the string work, which may change it, and put back for the caller. The
// text stays until the next failure; a success does not clear it.
bool fail(const char *what, const std::string &path) {
    const int error = errno;
    g_failure = std::string(what) + " " + path + ": " + std::strerror(error);
    errno = error;
    return false;
}

bool mirror_entry(const std::string &name, const std::string &target, bool read_only) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return true;  // gone meanwhile
    // lstat() does not follow links, so a link is seen as one and copied with its text; a bind
    // would attach what it points to.
    if (S_ISLNK(st.st_mode)) {
        char link[4096];
        const ssize_t n = ::readlink(name.c_str(), link, sizeof link - 1);
        if (n < 0) return true;
        link[n] = '\0';
        if (::symlink(link, target.c_str()) != 0 && errno != EEXIST) return fail("symlink", target);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        // A mount point has to match its source: a directory for a directory, a file for anything
        // else, device nodes included.
        if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir", target);
    } else {
        const support::Descriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!file.is_open()) return fail("create", target);
    }
    if (::mount(name.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return fail("rbind", target);
    return !read_only || make_tree_read_only(target);
}

}  // namespace

const std::string &last_failure() { return g_failure; }

bool enter_private() {
    if (::unshare(CLONE_NEWNS) != 0) return fail("unshare", "mount namespace");
    // Without this, mounts made here would propagate to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make private", "/");
    return true;
}

bool mount_tmpfs(const std::string &path, const std::string &options) {
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return fail("mount tmpfs", path);
    return true;
}

bool bind(const std::string &source, const std::string &target, bool recursive, bool read_only) {
    const unsigned long flags = MS_BIND | (recursive ? MS_REC : 0);
    if (::mount(source.c_str(), target.c_str(), nullptr, flags, nullptr) != 0) return fail("bind", target);
    if (!read_only) return true;
    if (recursive) return make_tree_read_only(target);
    // The first bind ignores a read-only flag, so it takes a second call that remounts the same
    // mount.
    if (::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return fail("remount read-only", target);
    }
    return true;
}

bool make_tree_read_only(const std::string &path) {
    // A remount changes one mount; mount_setattr() takes the submounts too.
    struct mount_attr attr {};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (::syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), AT_RECURSIVE, &attr, sizeof attr) != 0) {
        return fail("make read-only", path);
    }
    return true;
}

int open_real_root() {
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail("open", "."), -1;
    for (;;) {
        // current takes over this level's descriptor, which frees dir to move on to the parent.
        // From /a/b the passes compare /a/b with /a, /a with /, and / with itself, where the walk
        // ends.
        const support::Descriptor current(dir);
        support::Descriptor parent(::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat here, up;
        if (!parent.is_open() || ::fstat(dir, &here) != 0 || ::fstat(parent.get(), &up) != 0) {
            return fail("open", ".."), -1;
        }
        dir = parent.release();
        if (here.st_dev == up.st_dev && here.st_ino == up.st_ino) return dir;
    }
}

// Leaves the working directory at the real root. root must be absolute, since a relative one would
// be looked up from there after the fchdir(). The first entry that fails ends the loop, with
// earlier entries still mounted.
bool mirror_root(const std::string &root, const std::vector<std::string> &skip, bool read_only) {
    const support::Descriptor root_fd(open_real_root());
    if (!root_fd.is_open()) return false;
    support::Listing listing(root_fd.get(), ".");
    if (!listing.is_open()) {
        errno = listing.error();
        return fail("opendir", "/");
    }
    // Entries are named relative to the real root, for the same reason.
    if (::fchdir(listing.fd()) != 0) return fail("chdir", "/");
    while (const dirent *entry = listing.next()) {
        const std::string name = entry->d_name;
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        if (!mirror_entry(name, std::string(root).append("/").append(name), read_only)) return false;
    }
    return true;
}

bool change_root(const std::string &root) {
    // chroot() leaves the working directory alone; entering root first keeps it from staying
    // outside the new root.
    if (::chdir(root.c_str()) != 0) return fail("chdir", root);
    if (::chroot(".") != 0) return fail("chroot", root);
    return true;
}

}  // namespace mountns
