// A file written whole or not at all, that cannot be made to write through a
// link: the text goes into a new temporary file beside the target (made
// with O_EXCL | O_NOFOLLOW beneath the target's directory, opened once),
// which is renamed over the target when it is complete. A target that is a
// link, or anything but a regular file, is refused instead.
//
// The temporary file can be opened by one process and written by another
// it forks (the simulator's child, which sees the machine read-only): only
// the process that opened it renames it or, when it is dropped, removes it.
#pragma once

#include <sys/types.h>

#include <string>

namespace support {

class Replacement {
public:
    Replacement() = default;
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Makes the temporary file for path (relative to the working directory
    // or absolute); false with a one-line reason in error ("refusing FILE:
    // it is a symbolic link", "cannot write FILE: ...").
    bool open(const std::string &path, std::string &error);

    // Where to write: the temporary file, open for writing.
    int fd() const { return fd_; }

    // Renames the temporary file over the target; false with error.
    bool commit(std::string &error);

    // Removes the temporary file (also done when dropped uncommitted).
    void discard();

private:
    int dir_ = -1;
    int fd_ = -1;
    pid_t owner_ = 0;
    std::string path_;
    std::string name_;       // of the target, in dir_
    std::string temporary_;  // in dir_
};

}  // namespace support
