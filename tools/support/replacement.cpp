/*
 * Text is written under a temporary name in the target's own directory, and a rename puts the
 * finished file in place. open() splits the path, holds the directory as dir_ and creates the
 * temporary file; the caller writes through fd(), then commit() syncs and renames, or discard()
 * unlinks. These steps work relative to dir_, so moving the directory meanwhile does not redirect
 * them. owner_ keeps a forked copy of the object from renaming or unlinking anything.
 */
#include "replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "descriptor.h"

namespace support {
namespace {

constexpr int kTemporaryNameTries = 16;
constexpr size_t kNameSize = 256;  // NAME_MAX and its NUL

bool fail(std::string &error, const char *what, const std::string &path, const char *why) {
    error = what;
    error += path;
    error += ": ";
    error += why;
    return false;
}

// Why an existing target cannot be replaced, or nullptr (also when it is missing).
const char *unfit_target(int dir, const std::string &name) {
    struct stat status;
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? nullptr : std::strerror(errno);
    }
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    return nullptr;
}

}  // namespace

Replacement::~Replacement() {
    discard();
    // discard() has to come first, since its unlink needs dir_ open. owner_ is 0 until open()
    // holds a directory, so an unused object does nothing here.
    if (owner_ == ::getpid()) close_descriptor(dir_);
}

bool Replacement::open(const std::string &path, std::string &error) {
    path_ = path;
    const size_t slash = path.rfind('/');
    // "a/b.txt" gives "a" and "b.txt", "/b.txt" gives "/", and a bare "b.txt" gives "."; "a/"
    // leaves an empty name, refused below.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") return fail(error, "cannot write ", path, "it names a directory");
    dir_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return fail(error, "cannot write ", path, std::strerror(errno));
    owner_ = ::getpid();
    if (const char *why = unfit_target(dir_, name_); why != nullptr) return fail(error, "refusing ", path, why);
    // Only EEXIST moves on to the next number: for b.txt in process 42 the names run from
    // .b.txt.42.0 to .b.txt.42.15.
    for (int attempt = 0; fd_ < 0 && attempt < kTemporaryNameTries; ++attempt) {
        char temporary[kNameSize];
        const int n =
            std::snprintf(temporary, sizeof temporary, ".%s.%d.%d", name_.c_str(), static_cast<int>(owner_), attempt);
        if (n < 0 || static_cast<size_t>(n) >= sizeof temporary) {
            errno = ENAMETOOLONG;
            break;
        }
        temporary_ = std::string(temporary, static_cast<size_t>(n));
        fd_ = ::openat(dir_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int why = errno;
        // Cleared so that discard() does not unlink a name this object failed to create, which may
        // be another's file.
        temporary_.clear();
        return fail(error, "cannot write ", path, std::strerror(why));
    }
    return true;
}

bool Replacement::commit(std::string &error) {
    if (fd_ < 0 || owner_ != ::getpid()) return fail(error, "cannot write ", path_, "nothing was written");
    // Checked again: the link the target may have become since is replaced,
    // never followed, but a refusal reads better than a silent swap.
    const char *why = unfit_target(dir_, name_);
    // Synced before the rename, so that the contents reach the disk before the target's name
    // points at them.
    if (why == nullptr && ::fsync(fd_) != 0) why = std::strerror(errno);
    if (why == nullptr && ::renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) why = std::strerror(errno);
    if (why != nullptr) {
        // This compares the text of unfit_target()'s answers, so a message reworded there must be
        // reworded here too.
        const bool refused = std::strcmp(why, "it is a symbolic link") == 0 || std::strcmp(why, "it is not a regular file") == 0;
        discard();
        return fail(error, refused ? "refusing " : "cannot write ", path_, why);
    }
    temporary_.clear();
    close_descriptor(fd_);
    return true;
}

void Replacement::discard() {
    if (owner_ != ::getpid()) return;
    if (!temporary_.empty()) ::unlinkat(dir_, temporary_.c_str(), 0);
    temporary_.clear();
    close_descriptor(fd_);
}

}  // namespace support
