#include "tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "descriptor.h"
#include "listing.h"

namespace support {
namespace {

constexpr size_t kNameSize = 256;  // NAME_MAX and its NUL
// Deeper trees than this are not the host programs' fixtures; the bound
// keeps a planted tree from exhausting the stack.
constexpr int kMaxDepth = 128;

// The component of path starting at *at (slashes skipped) into name, and
// *at moved past it; false at the end of the path, or with ENAMETOOLONG.
bool next_component(const char *&at, char (&name)[kNameSize], bool &too_long) {
    while (*at == '/') ++at;
    const char *end = at;
    while (*end != '\0' && *end != '/') ++end;
    const size_t length = static_cast<size_t>(end - at);
    too_long = length >= kNameSize;
    if (length == 0 || too_long) return false;
    std::memcpy(name, at, length);
    name[length] = '\0';
    at = end;
    return true;
}

// Walks path beneath dir as make_tree_beneath describes, making each
// missing directory; the last one's O_PATH descriptor, or -1 with errno.
// A directory already there is opened, not made again, so a tree that is
// all there needs no write permission anywhere.
int walk_making(int dir, const char *path, mode_t mode) {
    const int saved = errno;  // a directory already there, or made, is no error
    std::optional<Descriptor> held;  // the directory reached so far, when it is not dir
    char name[kNameSize];
    bool too_long = false;
    for (const char *rest = path; next_component(rest, name, too_long);) {
        if (std::strcmp(name, "..") == 0) {
            errno = EXDEV;
            return -1;
        }
        const int at = held ? held->get() : dir;
        int next = open_directory(at, name, O_PATH);
        if (next < 0 && errno == ENOENT && (::mkdirat(at, name, mode) == 0 || errno == EEXIST)) {
            next = open_directory(at, name, O_PATH);
        }
        if (next < 0) return -1;
        held.emplace(next);  // the one before is closed
    }
    if (too_long) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = held ? held->release() : ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) errno = saved;
    return fd;
}

bool remove_entries(int dir, const char *name, dev_t device, int depth);

bool remove_entry(int dir, const char *name, dev_t device, int depth) {
    struct stat status;
    if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(dir, name, 0) == 0;
    if (status.st_dev != device) {
        errno = EXDEV;
        return false;
    }
    return remove_entries(dir, name, device, depth + 1) && ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

// Empties the directory name beneath dir.
bool remove_entries(int dir, const char *name, dev_t device, int depth) {
    if (depth > kMaxDepth) {
        errno = ENAMETOOLONG;
        return false;
    }
    Listing listing(dir, name);
    if (!listing.is_open()) {
        errno = listing.error();
        return false;
    }
    bool removed = true;
    int error = 0;
    while (const dirent *entry = listing.next()) {
        if (!remove_entry(listing.fd(), entry->d_name, device, depth) && error == 0) {
            removed = false;
            error = errno;
        }
    }
    if (listing.error() != 0 && error == 0) error = listing.error();
    errno = error;
    return removed && listing.error() == 0;
}

}  // namespace

int open_root(int flags) {
    const int fd = ::open("/proc/self/root", flags);
    return fd >= 0 ? fd : ::open("/", flags);
}

int make_tree_beneath(int dir, const char *path, mode_t mode) {
    const Descriptor made(walk_making(dir, path, mode));
    // The walk holds each directory by path only; the caller gets one it can
    // change (its mode, its attributes) and list.
    return made.is_open() ? ::openat(made.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

int make_parent_beneath(int dir, const std::string &path, std::string &name) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const size_t slash = path.rfind('/', end);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    name = path.substr(start, end + 1 - start);
    if (name == "." || name == "..") {
        errno = EXDEV;  // no directory of its own beneath dir
        return -1;
    }
    return make_tree_beneath(dir, path.substr(0, start).c_str(), 0755);
}

bool make_tree(int at, const char *path, mode_t mode) {
    if (path[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    std::optional<Descriptor> root;
    if (path[0] == '/') root.emplace(open_root(O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root && !root->is_open()) return false;
    return Descriptor(walk_making(root ? root->get() : at, path, mode)).is_open();
}

bool remove_tree(int at, const char *path) {
    struct stat status;
    if (::fstatat(at, path, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(at, path, 0) == 0;
    return remove_entries(at, path, status.st_dev, 0) && ::unlinkat(at, path, AT_REMOVEDIR) == 0;
}

bool empty_tree(int dir) {
    struct stat status;
    return ::fstat(dir, &status) == 0 && remove_entries(dir, ".", status.st_dev, 0);
}

}  // namespace support
