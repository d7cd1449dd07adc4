// Reading a file that someone else may have planted (a profile in the
// phone's /data, a node of a captured tree): it is opened without following
// a link and without waiting on a FIFO, and read only when the descriptor
// is a regular file, so that a link to a root-only file is not copied out
// and a FIFO or device does not block the reader.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// The open descriptor (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
// O_NOCTTY) of path beneath at (AT_FDCWD: the working directory), or -1
// with errno: ELOOP for a link, EISDIR for a directory, EINVAL for any
// other kind of file.
int open_regular_file(int at, const char *path);

// At most limit bytes of the regular file into content; false, with errno,
// when it is not one or cannot be read.
bool read_regular_file(int at, const char *path, std::string &content, size_t limit);

}  // namespace support
