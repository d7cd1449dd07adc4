#include "beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "support/descriptor.h"

namespace sim::beneath {
namespace {

constexpr int kTries = 16;

// The components of path, without empty ones ("//" and a trailing "/").
std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string relative(const std::string &path) {
    const size_t first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string(".") : path.substr(first);
}

// The same walk by hand, for kernels and emulators without openat2
// (qemu-user answers ENOSYS): one component at a time, none followed
// through a link, and ".." refused as leading out of the tree.
int open_by_components(int dir, const std::string &path, int flags, mode_t mode) {
    const std::vector<std::string> parts = components(path);
    if (parts.empty()) return ::openat(dir, ".", flags | O_CLOEXEC, mode);
    std::optional<support::Descriptor> current;  // the directory reached so far, when it is not dir
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            errno = EXDEV;
            return -1;
        }
        const int at = current ? current->get() : dir;
        const int next = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        current.emplace(next);  // the one before is closed
    }
    if (parts.back() == "..") {
        errno = EXDEV;
        return -1;
    }
    support::Descriptor last(
        ::openat(current ? current->get() : dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    struct stat status;
    if (last.get() >= 0 && (flags & O_PATH) != 0 && ::fstat(last.get(), &status) == 0 && S_ISLNK(status.st_mode)) {
        errno = ELOOP;  // O_PATH opens a link itself, where the kernel's walk refuses it
        return -1;
    }
    return last.release();
}

}  // namespace

std::string unfit_path(const std::string &path) {
    if (path.empty() || path[0] != '/') return "it is not an absolute path";
    for (const std::string &c : components(path)) {
        if (c == "." || c == "..") return "it has a component \"" + c + "\"";
    }
    return "";
}

int open(int dir, const std::string &path, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative(path);
    long fd = -1;
    // EAGAIN: a rename elsewhere on the file system raced the walk, and the
    // kernel asks to try again; a few tries, not for ever.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0 && errno == ENOSYS) return open_by_components(dir, path, flags, mode);
    return static_cast<int>(fd);
}

std::string reason(int error) {
    if (error == ELOOP) return "a component of it is a symbolic link";
    if (error == EXDEV) return "it leads out of the simulated device";
    return std::strerror(error);
}

}  // namespace sim::beneath
