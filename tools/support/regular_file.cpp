#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frame/descriptor.h"

namespace support {

int open_regular_file(int at, const char *path) {
    ardun::Descriptor fd(::openat(at, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (!fd.is_open() || ::fstat(fd.get(), &status) != 0) return -1;
    if (S_ISREG(status.st_mode)) return fd.release();
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;  // kept as the owner closes
    return -1;
}

bool read_regular_file(int at, const char *path, std::string &content, size_t limit) {
    const ardun::Descriptor fd(open_regular_file(at, path));
    if (!fd.is_open()) return false;
    content.clear();
    char buffer[4096];
    while (content.size() < limit) {
        const size_t want = limit - content.size() < sizeof buffer ? limit - content.size() : sizeof buffer;
        const ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;  // the owner keeps errno as the read left it
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace support
