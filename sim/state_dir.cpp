/*
 * Turns the caller's path into an open directory descriptor held in State. The path is first made
 * absolute and compared as text with the trees laid over, then opened, then compared again by the
 * name the kernel gives for the descriptor. State is written last, so a refused call leaves it as
 * it was.
 */
#include "state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "support/descriptor.h"
#include "support/private_dir.h"

namespace sim {
namespace {

// The trees the simulator lays over the real paths, where a state
// directory would be laid over itself.
constexpr const char *kLaidOver[] = {"/dev", "/sys", "/proc", "/data"};

// The byte after the prefix decides: /data and /data/x match, /database does not.
bool lies_under(const std::string &dir, const char *top) {
    const size_t n = std::strlen(top);
    return dir.compare(0, n, top) == 0 && (dir.size() == n || dir[n] == '/');
}

// Works on the text alone, so links and ".." stay in the result. An empty result stands for an
// empty path or a failed getcwd().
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
    support::Refusal refusal;
    const int fd = support::open_private_dir(dir.c_str(), create ? support::Create::Yes : support::Create::No, refusal);
    if (fd < 0) {
        error = refusal.text[0] != '\0' ? refusal.text : "cannot open " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Where the directory really is, whatever the name went through.
    char real[PATH_MAX];
    // A path such as /tmp/../data/x passes the comparison of text but reads back here as /data/x.
    // readlink() adds no NUL, so n bounds the string.
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
    for (const char *top : kLaidOver) {
        if (n > 0 && lies_under(std::string(real, static_cast<size_t>(n)), top)) {
            const support::Descriptor refused(fd);
            error = dir + " lies under a path the simulator lays over";
            return false;
        }
    }
    state.shown = dir;
    state.fd = fd;
    // This name leads to the opened directory even after a rename, but only while the descriptor
    // stays open.
    state.dir = "/proc/self/fd/" + std::to_string(state.fd);
    return true;
}

void close_state_dir(State &state) {
    support::close_descriptor(state.fd);
    state.dir.clear();
}

}  // namespace sim
