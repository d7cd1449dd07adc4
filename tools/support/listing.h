// A directory listing that closes itself. The directory is opened beneath
// a directory descriptor without following a link (a link is ELOOP, not the
// listing of what it names), close-on-exec; "." and ".." are left out.
#pragma once

#include <dirent.h>
#include <fcntl.h>  // AT_FDCWD

#include <string>
#include <vector>

namespace support {

class Listing {
public:
    // path beneath at (AT_FDCWD: the working directory).
    Listing(int at, const char *path);
    ~Listing();
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    bool is_open() const { return dir_ != nullptr; }
    // The errno of the failed open or read, 0 when there was none.
    int error() const { return error_; }
    // The listed directory's descriptor, for *at() calls on its entries
    // (the listing owns it).
    int fd() const;

    // The next entry, or nullptr at the end or after a read error (error()).
    const dirent *next();

private:
    DIR *dir_ = nullptr;
    int error_ = 0;
};

// The names in the directory path beneath at, in the order listed; false
// with errno when it cannot be listed.
bool list_names(int at, const char *path, std::vector<std::string> &names);

// Opens path beneath at with flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
// telling a link (ELOOP) from something else that is not a directory
// (ENOTDIR).
int open_directory(int at, const char *path, int flags);

}  // namespace support
