// The owner of an open file descriptor: it closes what it holds when it
// goes. Closing leaves errno as it was, so an error text taken after a
// failed step still names that step's error.
#pragma once
#include <unistd.h>

#include <cerrno>

namespace ardun {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&) = delete;
    ~Descriptor() {
        if (fd_ < 0) return;
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }

    bool is_open() const { return fd_ >= 0; }
    int get() const { return fd_; }

    // Hands the descriptor to the caller, who closes it from then on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace ardun
