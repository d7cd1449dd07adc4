// The names in a directory, read straight from the kernel into a buffer on
// the stack: an open, directory reads and a close, and no heap at all (a
// directory stream of the C library allocates its buffer).
#pragma once

#include <cstddef>

namespace ardun {

class DirectoryEntries {
public:
    explicit DirectoryEntries(const char *path);
    DirectoryEntries(const DirectoryEntries &) = delete;
    DirectoryEntries &operator=(const DirectoryEntries &) = delete;
    ~DirectoryEntries();

    bool is_open() const { return fd_ >= 0; }

    // The next entry's name, or null at the end (or after a read error).
    const char *next();

    // The type the kernel reported for the entry next() returned last
    // (DT_DIR, DT_LNK, ..., DT_UNKNOWN where the file system tells none).
    unsigned char type() const { return type_; }

private:
    bool refill();

    int fd_;
    size_t used_ = 0;  // bytes of buffer_ the last read filled
    size_t at_ = 0;    // the next record's offset in buffer_
    unsigned char type_ = 0;  // DT_UNKNOWN until an entry is read
    alignas(8) char buffer_[2048];
};

}  // namespace ardun
