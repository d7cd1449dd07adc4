#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace support {

int open_regular_file(int at, const char *path) {
    const int fd = ::openat(at, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat status;
    int error = 0;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (S_ISREG(status.st_mode)) {
        return fd;
    } else {
        error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    ::close(fd);
    errno = error;
    return -1;
}

bool read_regular_file(int at, const char *path, std::string &content, size_t limit) {
    const int fd = open_regular_file(at, path);
    if (fd < 0) return false;
    content.clear();
    char buffer[4096];
    bool ok = true;
    while (content.size() < limit) {
        const size_t want = limit - content.size() < sizeof buffer ? limit - content.size() : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

}  // namespace support
