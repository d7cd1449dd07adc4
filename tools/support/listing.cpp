/*
 * Opens a directory without following a link in its last component and walks its entries through a
 * stream the Listing owns. A failed open or read is kept in error_, which is how callers tell an
 * error from the end, since next() gives nullptr for both.
 */
#include "listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "descriptor.h"

namespace support {

int open_directory(int at, const char *path, int flags) {
    const int fd = ::openat(at, path, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    struct stat status;
    // With O_DIRECTORY and O_NOFOLLOW together a link can fail as ENOTDIR too, so the entry itself
    // is looked at to tell the two apart.
    if (::fstatat(at, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        errno = ELOOP;
    } else {
        errno = ENOTDIR;
    }
    return -1;
}

Listing::Listing(int at, const char *path) {
    Descriptor fd(open_directory(at, path, O_RDONLY));
    if (fd.is_open()) dir_ = ::fdopendir(fd.get());
    if (dir_ == nullptr) {
        error_ = errno;  // the owner closes the descriptor fdopendir did not take
        return;
    }
    fd.release();  // the stream's now
}

Listing::~Listing() {
    if (dir_ == nullptr) return;
    // list_names sets errno just before its Listing goes, and closedir could overwrite it.
    const int saved = errno;
    ::closedir(dir_);
    errno = saved;
}

int Listing::fd() const { return dir_ != nullptr ? ::dirfd(dir_) : -1; }

const dirent *Listing::next() {
    if (dir_ == nullptr) return nullptr;
    for (;;) {
        // readdir returns nullptr both at the end and on error, and leaves errno alone at the end,
        // so it must be zero before each call.
        errno = 0;
        const dirent *entry = ::readdir(dir_);
        if (entry == nullptr) {
            error_ = errno;
            return nullptr;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry;
    }
}

bool list_names(int at, const char *path, std::vector<std::string> &names) {
    names.clear();
    Listing listing(at, path);
    while (const dirent *entry = listing.next()) names.emplace_back(entry->d_name);
    errno = listing.error();
    return listing.error() == 0;
}

}  // namespace support
