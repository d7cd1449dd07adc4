/*
 * Files are read and written whole here, with open_file() adding the link rule and the
 * close-on-exec flag to every open. The functions that take a path hold the descriptor in an
 * owner, which closes it on each way out, and loop until the data or the room for it ends. A short
 * transfer or EINTR therefore never reaches the caller as a result.
 */
#include "whole_file.h"

#include <unistd.h>

#include <cerrno>

#include "descriptor.h"

namespace support {

int open_file(int at, const char *path, int flags, mode_t mode, Links links) {
    const int nofollow = links == Links::Refused ? O_NOFOLLOW : 0;
    return ::openat(at, path, flags | nofollow | O_CLOEXEC | O_NOCTTY, mode);
}

ssize_t read_file(int at, const char *path, char *buffer, size_t size, Links links) {
    const Descriptor fd(open_file(at, path, O_RDONLY, 0, links));
    if (!fd.is_open()) return -1;
    size_t total = 0;
    // With size 0 nothing is read and the result is 0, though the file must still open.
    while (total < size) {
        const ssize_t n = ::read(fd.get(), buffer + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;  // the owner keeps errno as the read left it
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

bool read_all(int fd, std::string &content, size_t limit) {
    content.clear();
    char buffer[4096];
    while (content.size() < limit) {
        // The last read is cut to what the limit leaves: with limit 5000 and full reads, 4096
        // bytes are asked for, then 904. Reaching the limit returns true, so a longer file is cut
        // without an error.
        const size_t want = limit - content.size() < sizeof buffer ? limit - content.size() : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        // What earlier reads appended stays in content.
        if (n < 0) return false;
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool read_file(int at, const char *path, std::string &content, size_t limit, Links links) {
    const Descriptor fd(open_file(at, path, O_RDONLY, 0, links));
    return fd.is_open() && read_all(fd.get(), content, limit);  // the owner keeps the read's errno
}

bool write_all(int fd, const void *data, size_t size) {
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // Bytes already taken by fd stay written, and the caller is not told how many.
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // a write that takes nothing would never end
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_file(int at, const char *path, const void *data, size_t size, int flags, mode_t mode, Links links) {
    // With O_TRUNC the old contents go at the open, so a write that fails later leaves the file
    // empty or partial.
    const Descriptor fd(open_file(at, path, O_WRONLY | flags, mode, links));
    return fd.is_open() && write_all(fd.get(), data, size);
}

bool write_file(int at, const char *path, const std::string &text, int flags, mode_t mode, Links links) {
    return write_file(at, path, text.data(), text.size(), flags, mode, links);
}

}  // namespace support
