/*
 * Reads, tests, appends to and replaces small files in a state directory, found through an
 * environment variable or under a per-user base. Each public call builds a Dir, which resolves,
 * opens and checks the directory, and then reaches the file relative to that descriptor, so the
 * directory's path is not walked again. Reading and testing never ask for a directory to be made;
 * appending and replacing do. A directory that cannot be had leaves the descriptor at -1, which
 * the callers turn into their own failure value.
 */
#include "standin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/descriptor.h"
#include "support/private_dir.h"
#include "support/whole_file.h"

namespace standin {
namespace {

constexpr size_t kPathSize = 4096;
constexpr int kTemporaryNameTries = 16;

// Shared by all threads, so that two replacements in one process get different temporary names;
// the pid in the name separates processes.
constinit std::atomic<unsigned> g_temporary_files{0};

// snprintf returns the length it wanted, without the terminator: for size 16, 15 fits and 16 was
// cut. Errors and empty results count as not fitting.
bool fits(int length, size_t size) { return length > 0 && static_cast<size_t>(length) < size; }

// One line on standard error; errno is left as the refusal sets it.
void say_refused(const char *path, const char *name, const char *why) {
    char line[2 * kPathSize];
    const int n = std::snprintf(line, sizeof line, "ardun stand-in: refusing %s%s%s: %s\n", path,
                                name != nullptr ? "/" : "", name != nullptr ? name : "", why);
    if (n > 0) support::write_all(STDERR_FILENO, line, fits(n, sizeof line) ? static_cast<size_t>(n) : sizeof line - 1);
}

constexpr const char *kWho = "ardun stand-in";

// A refusal said on standard error; a missing directory is silent.
int said(int fd, const support::Refusal &refusal) {
    // Hands fd back either way, so it can wrap an open call. errno is set after the report, whose
    // own output could change it.
    if (fd < 0 && refusal.text[0] != '\0') {
        support::report(kWho, refusal);
        errno = refusal.error;
    }
    return fd;
}

// "$XDG_RUNTIME_DIR/ardun" when the runtime directory is the caller's own
// (judged on its descriptor, never through a link), otherwise
// "/tmp/ardun-<uid>"; base is the open parent of the stand-ins' directories.
int open_base(char *path, size_t size, bool create) {
    const support::Create making = create ? support::Create::Yes : support::Create::No;
    support::Refusal refusal;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        // The runtime directory itself is never created, even when create is set; only its "ardun"
        // entry may be.
        const support::Descriptor fd(support::open_private_dir(runtime, support::Create::No, refusal));
        if (fd.is_open()) {
            const bool named = fits(std::snprintf(path, size, "%s/ardun", runtime), size);
            // Once the runtime directory is open the choice is final: a refused entry yields -1
            // and does not fall back to /tmp.
            return named ? said(support::open_private_entry(fd.get(), "ardun", path, making, refusal), refusal) : -1;
        }
    }
    if (!fits(std::snprintf(path, size, "/tmp/ardun-%u", static_cast<unsigned>(::geteuid())), size)) return -1;
    return said(support::open_private_dir(path, making, refusal), refusal);
}

// A state directory, open and checked for as long as the object lives.
class Dir {
public:
    Dir(const StateDir &dir, bool create) {
        const support::Create making = create ? support::Create::Yes : support::Create::No;
        support::Refusal refusal;
        const char *named = std::getenv(dir.env_var);
        // A non-empty variable names the whole directory, so neither the base nor dir.name is
        // used. An empty one counts as unset.
        if (named != nullptr && *named != '\0') {
            if (!fits(std::snprintf(shown_, sizeof shown_, "%s", named), sizeof shown_)) return;
            fd_ = said(support::open_private_dir(named, making, refusal), refusal);
            return;
        }
        char base[kPathSize];
        // Needed only while the entry is opened; it closes when the constructor returns, and fd_
        // stays valid without it.
        const support::Descriptor parent(open_base(base, sizeof base, create));
        if (!parent.is_open() || !fits(std::snprintf(shown_, sizeof shown_, "%s/%s", base, dir.name), sizeof shown_)) {
            return;
        }
        fd_ = said(support::open_private_entry(parent.get(), dir.name, shown_, making, refusal), refusal);
    }
    ~Dir() { support::close_descriptor(fd_); }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;

    int fd() const { return fd_; }
    const char *shown() const { return shown_; }

    // A file of the directory, never through a link.
    int open(const char *name, int flags, mode_t mode = 0) const {
        const int fd = ::openat(fd_, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == ELOOP) {
            say_refused(shown_, name, "it is a symbolic link");
            // Set again because writing the message may have changed errno.
            errno = ELOOP;
        }
        return fd;
    }

private:
    // Stays -1 on every early return of the constructor, so callers must test fd() before use.
    int fd_ = -1;
    char shown_[kPathSize] = {};
};

}  // namespace

ssize_t read_file(const StateDir &dir, const char *name, char *text, size_t size) {
    const Dir store(dir, false);
    // A size of 0 leaves no room for the terminator.
    if (store.fd() < 0 || size == 0) return -1;
    const support::Descriptor fd(store.open(name, O_RDONLY));
    if (!fd.is_open()) return -1;
    ssize_t n;
    do {
        // One read of at most size - 1 bytes, repeated only when a signal interrupts it; a longer
        // file is cut to the buffer.
        n = ::read(fd.get(), text, size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    text[n] = '\0';
    return n;
}

bool exists(const StateDir &dir, const char *name) {
    const Dir store(dir, false);
    struct stat status;
    // The entry itself is judged, so a dangling link or a directory counts as existing.
    return store.fd() >= 0 && ::fstatat(store.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int append_line(const StateDir &dir, const char *name, const char *text, size_t size) {
    const Dir store(dir, true);
    if (store.fd() < 0) return -1;
    const support::Descriptor fd(store.open(name, O_WRONLY | O_CREAT | O_APPEND, 0644));
    // O_APPEND: the line lands whole
    return fd.is_open() && support::write_all(fd.get(), text, size) ? 0 : -1;
}

int replace_file(const StateDir &dir, const char *name, const char *text, size_t size) {
    const Dir store(dir, true);
    if (store.fd() < 0) return -1;
    struct stat status;
    // A missing file passes, as fstatat then fails. Without this check the rename would silently
    // put a regular file in place of a link.
    if (::fstatat(store.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)) {
        say_refused(store.shown(), name, S_ISLNK(status.st_mode) ? "it is a symbolic link" : "it is not a regular file");
        return -1;
    }
    char temporary[kPathSize];
    int fd = -1;
    // Each try draws a new number, such as ".panel_fps.1234.0" and then ".panel_fps.1234.1". Only
    // a name already taken is worth another try.
    for (int attempt = 0; fd < 0 && attempt < kTemporaryNameTries; ++attempt) {
        if (!fits(std::snprintf(temporary, sizeof temporary, ".%s.%d.%u", name, static_cast<int>(::getpid()),
                                g_temporary_files.fetch_add(1)),
                  sizeof temporary)) {
            return -1;
        }
        // O_EXCL guarantees a file of our own, and 0600 keeps it from other users until the
        // content is complete.
        fd = store.open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    // fchmod ignores the umask, so the finished file has exactly 0644.
    const bool written = support::write_all(fd, text, size) && ::fchmod(fd, 0644) == 0;
    support::close_descriptor(fd);
    // A rename within one directory is atomic: readers find the old content or the new, never a
    // part. On failure the temporary file is removed and the old one stays.
    if (!written || ::renameat(store.fd(), temporary, store.fd(), name) != 0) {
        ::unlinkat(store.fd(), temporary, 0);
        return -1;
    }
    return 0;
}

}  // namespace standin
