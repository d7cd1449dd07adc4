/*
 * The file is opened first and judged afterwards on its own descriptor, so swapping the path in
 * between cannot change what is read.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"
#include "whole_file.h"

namespace support {

int open_regular_file(int at, const char *path) {
    Descriptor fd(::openat(at, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (!fd.is_open() || ::fstat(fd.get(), &status) != 0) return -1;
    if (S_ISREG(status.st_mode)) return fd.release();
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;  // kept as the owner closes
    return -1;
}

bool read_regular_file(int at, const char *path, std::string &content, size_t limit) {
    // When the open fails, read_all() is not reached, so content keeps what it held.
    const Descriptor fd(open_regular_file(at, path));
    return fd.is_open() && read_all(fd.get(), content, limit);  // the owner keeps the read's errno
}

}  // namespace support
