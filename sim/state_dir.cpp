#include "state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "descriptor.h"

namespace sim {
namespace {

// The trees the simulator lays over the real paths, where a state
// directory would be laid over itself.
constexpr const char *kLaidOver[] = {"/dev", "/sys", "/proc", "/data"};

bool lies_under(const std::string &dir, const char *top) {
    const size_t n = std::strlen(top);
    return dir.compare(0, n, top) == 0 && (dir.size() == n || dir[n] == '/');
}

std::string absolute(const std::string &path) {
    std::string dir = path;
    if (!dir.empty() && dir[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
        dir = std::string(cwd).append("/").append(path);
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Why the open directory is not the caller's private one, or "". Its files
// decide what a privileged host loads and writes.
std::string unfit(int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    if (status.st_uid != ::geteuid()) {
        return "it belongs to uid " + std::to_string(status.st_uid) + ", not to uid " + std::to_string(::geteuid());
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "group or others can write to it";
    return "";
}

std::string parent_of(const std::string &dir) {
    const size_t slash = dir.rfind('/');
    return slash == 0 ? "/" : dir.substr(0, slash);
}

}  // namespace

bool open_state_dir(const std::string &path, bool create, State &state, std::string &error) {
    if (::geteuid() != 0) {
        error = "the simulator needs root (it lays the device over the real paths in a mount namespace)";
        return false;
    }
    const std::string dir = absolute(path);
    if (path.empty() || dir.empty()) {
        error = "no state directory";
        return false;
    }
    for (const char *top : kLaidOver) {
        if (lies_under(dir, top)) {
            error = dir + " lies under a path the simulator lays over";
            return false;
        }
    }
    bool created = false;
    if (create) {
        created = ::mkdir(dir.c_str(), 0700) == 0;
        if (!created && errno == ENOENT) {
            error = "cannot make " + dir + ": its parent " + parent_of(dir) + " does not exist";
            return false;
        }
        if (!created && errno != EEXIST) {
            error = "cannot make " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    ardun::Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) {
        struct stat link;
        const bool is_link = ::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        error = "refusing " + dir + ": " + (is_link ? std::string("it is a symbolic link") : std::strerror(errno));
        return false;
    }
    if (const std::string why = unfit(fd.get()); !why.empty()) {
        error = "refusing " + dir + ": " + why;
        return false;
    }
    if (created && ::fchmod(fd.get(), 0700) != 0) {
        error = "cannot make " + dir + " private: " + std::strerror(errno);
        return false;
    }
    state.shown = dir;
    state.fd = fd.release();
    state.dir = "/proc/self/fd/" + std::to_string(state.fd);
    return true;
}

void close_state_dir(State &state) {
    if (state.fd >= 0) ::close(state.fd);
    state.fd = -1;
    state.dir.clear();
}

}  // namespace sim
