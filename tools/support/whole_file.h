// Reading and writing a file whole, for the host programs: every file is
// opened close-on-exec and, unless the caller asks otherwise, without
// following a link at its last component (ELOOP instead), and errno is kept
// across the close, so that a failure names the step that failed.
//
// Nothing here allocates but the std::string forms, so the stand-ins'
// shared objects can use the others.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace support {

enum class Links {
    Refused,   // O_NOFOLLOW: a link at the last component is ELOOP
    Followed,  // for paths whose last component is a link by nature
};

// Replaces the file's contents, creating it when missing (O_WRONLY is implied).
inline constexpr int kCreateOrTruncate = O_CREAT | O_TRUNC;

// path beneath at (AT_FDCWD: the working directory) opened with flags and
// O_CLOEXEC | O_NOCTTY, and O_NOFOLLOW unless links are followed: the
// descriptor, or -1 with errno.
int open_file(int at, const char *path, int flags, mode_t mode = 0, Links links = Links::Refused);

// At most size bytes of the file into buffer, read until its end or the
// buffer is full (no NUL added): their number, or -1 with errno.
ssize_t read_file(int at, const char *path, char *buffer, size_t size, Links links = Links::Refused);

// At most limit bytes, read until the end, of the open file fd (from where
// it stands) or of the file path, into content; false with errno.
bool read_all(int fd, std::string &content, size_t limit);
bool read_file(int at, const char *path, std::string &content, size_t limit, Links links = Links::Refused);

// Every byte of data to fd (a short write or EINTR goes on); false with errno.
bool write_all(int fd, const void *data, size_t size);

// Every byte of data to the file opened O_WRONLY | flags (by default made
// or truncated; O_APPEND to add, 0 to write a node that must exist); false
// with errno.
bool write_file(int at, const char *path, const void *data, size_t size, int flags = kCreateOrTruncate,
                mode_t mode = 0644, Links links = Links::Refused);
bool write_file(int at, const char *path, const std::string &text, int flags = kCreateOrTruncate, mode_t mode = 0644,
                Links links = Links::Refused);

}  // namespace support
