/*
 * Opens, and on request creates, a directory that belongs to the effective user and that group and
 * others cannot write. open_private_dir makes the path absolute, then walks it from the root one
 * component at a time, each opened beneath the descriptor of the one before and judged by
 * ancestor_is_fit; open_private_entry handles the last component. Failures come back as -1 with
 * errno and a Refusal, whose text stays empty when the directory is merely absent and was not to
 * be created.
 */
#include "private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "descriptor.h"
#include "tree.h"
#include "whole_file.h"

namespace support {
namespace {

constexpr int kEntryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Ancestors are only searched, never listed: O_PATH needs no read permission.
constexpr int kAncestorFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// snprintf returns the length it wanted, so a result equal to size already means the text was cut
// to make room for the NUL.
bool fits(int length, size_t size) { return length >= 0 && static_cast<size_t>(length) < size; }

// Always returns -1, so that callers can return its result directly. errno is set last because
// snprintf may change it.
int refuse(Refusal &refusal, int error, const char *shown, const char *above, const char *why) {
    const int n = above != nullptr
                      ? std::snprintf(refusal.text, sizeof refusal.text, "refusing %s (above %s): %s", shown, above, why)
                      : std::snprintf(refusal.text, sizeof refusal.text, "refusing %s: %s", shown, why);
    if (n < 0) refusal.text[0] = '\0';
    refusal.error = error;
    errno = error;
    return -1;
}

const char *reason_of(int error) {
    if (error == ELOOP) return "it is a symbolic link";
    if (error == ENOTDIR) return "it is not a directory";
    if (error == ENOENT) return "it does not exist";
    return std::strerror(error);
}

// Why an open directory cannot be the caller's private one, or nullptr.
const char *unfit_entry(int fd, bool created, char *text, size_t size) {
    // The checks go through the open descriptor, so they concern the very directory the caller
    // will receive, whatever the name comes to stand for meanwhile.
    struct stat status;
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    if (status.st_uid != ::geteuid()) {
        (void)std::snprintf(text, size, "it belongs to uid %u, not to uid %u", static_cast<unsigned>(status.st_uid),
                            static_cast<unsigned>(::geteuid()));
        return text;
    }
    // A umask of 0277 would leave a new directory at 0500; this sets 0700 whatever the umask.
    if (created) return ::fchmod(fd, 0700) == 0 ? nullptr : std::strerror(errno);  // the umask took bits
    // No exception for the sticky bit here, unlike for an ancestor: mode 1777 is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        (void)std::snprintf(text, size, "group or others can write it (mode %04o)",
                            static_cast<unsigned>(status.st_mode & 07777));
        return text;
    }
    return nullptr;
}

// Why opening name beneath at failed, telling a link from the rest.
int open_error(int at, const char *name, int error) {
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, which would give the user
    // the wrong reason.
    struct stat link;
    if (::fstatat(at, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) return ELOOP;
    return error;
}

// path made absolute and lexical: no empty, "." or ".." components (there
// is no link among the ancestors to make ".." mean anything else).
bool normalised(const char *path, char *out, size_t size) {
    // out[0, length) is the result so far, without a trailing slash, and the root is length 0.
    // From /home/u, "../x//y" drops "u" to leave /home, then becomes /home/x/y. A ".." at the root
    // stays there.
    size_t length = 0;
    if (path[0] != '/') {
        if (::getcwd(out, size) == nullptr) return false;
        length = std::strlen(out);
        if (length == 1) length = 0;  // "/"
    }
    for (const char *at = path; *at != '\0';) {
        while (*at == '/') ++at;
        const char *end = at;
        while (*end != '\0' && *end != '/') ++end;
        const size_t n = static_cast<size_t>(end - at);
        if (n == 2 && at[0] == '.' && at[1] == '.') {
            while (length > 0 && out[length - 1] != '/') --length;
            if (length > 0) --length;
        } else if (n > 0 && !(n == 1 && at[0] == '.')) {
            // The slash, the n bytes and the closing NUL must all fit.
            if (length + 1 + n >= size) {
                errno = ENAMETOOLONG;
                return false;
            }
            out[length++] = '/';
            std::memcpy(out + length, at, n);
            length += n;
        }
        at = end;
    }
    out[length] = '\0';
    return true;
}

}  // namespace

// Whoever owns or can write an ancestor could rename or replace what lies beneath it, so only root
// and the effective user may own one.
bool ancestor_is_fit(int fd, char *why, size_t size) {
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        (void)std::snprintf(why, size, "%s", std::strerror(errno));
        return false;
    }
    const uid_t me = ::geteuid();
    // A descriptor opened with O_PATH and O_NOFOLLOW can stand for a link itself, so fstat may
    // report one.
    if (S_ISLNK(status.st_mode)) {
        (void)std::snprintf(why, size, "it is a symbolic link");
        return false;
    }
    if (status.st_uid != 0 && status.st_uid != me) {
        if (me == 0) {
            (void)std::snprintf(why, size, "it belongs to uid %u, not to uid 0", static_cast<unsigned>(status.st_uid));
        } else {
            (void)std::snprintf(why, size, "it belongs to uid %u, not to uid %u or root",
                                static_cast<unsigned>(status.st_uid), static_cast<unsigned>(me));
        }
        return false;
    }
    // The sticky bit excuses shared writing, since others then cannot rename or remove entries
    // they do not own: 1777 passes, 0777 does not.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        (void)std::snprintf(why, size, "group or others can write it (mode %04o)",
                            static_cast<unsigned>(status.st_mode & 07777));
        return false;
    }
    return true;
}

int open_private_entry(int at, const char *name, const char *shown, Create create, Refusal &refusal) {
    refusal.text[0] = '\0';
    bool created = false;
    if (create == Create::Yes) {
        // An existing entry is no error, but it is not trusted either: created stays false, and
        // unfit_entry then checks its mode instead of setting it.
        created = ::mkdirat(at, name, 0700) == 0;
        if (!created && errno != EEXIST) return refuse(refusal, errno, shown, nullptr, reason_of(errno));
    }
    Descriptor fd(::openat(at, name, kEntryFlags));
    if (!fd.is_open()) {
        const int error = open_error(at, name, errno);
        // Absence without Create::Yes leaves the text empty, which lets a caller tell "nothing
        // there" from a refusal.
        if (error == ENOENT && create == Create::No) {
            refusal.error = ENOENT;
            errno = ENOENT;
            return -1;  // nothing kept yet
        }
        return refuse(refusal, error, shown, nullptr, reason_of(error));
    }
    char text[128];
    if (const char *why = unfit_entry(fd.get(), created, text, sizeof text); why != nullptr) {
        return refuse(refusal, EPERM, shown, nullptr, why);
    }
    return fd.release();
}

// Only the last component is ever created; a missing ancestor is refused even with Create::Yes.
int open_private_dir(const char *path, Create create, Refusal &refusal) {
    refusal.text[0] = '\0';
    char full[kPathSize];
    if (path == nullptr || path[0] == '\0') return refuse(refusal, ENOENT, "\"\"", nullptr, "no directory named");
    if (!normalised(path, full, sizeof full)) return refuse(refusal, errno, path, nullptr, std::strerror(errno));
    // normalised leaves an empty string for the root, which has no last component to open.
    if (full[0] == '\0') return refuse(refusal, EINVAL, "/", nullptr, "it is the root directory");
    // The ancestor reached so far; each next one replaces (and closes) it.
    std::optional<Descriptor> at;
    at.emplace(open_root(kAncestorFlags & ~O_NOFOLLOW));
    char why[128];
    if (at->get() < 0) return refuse(refusal, errno, "/", full, std::strerror(errno));
    if (!ancestor_is_fit(at->get(), why, sizeof why)) return refuse(refusal, EPERM, "/", full, why);
    // Each ancestor is opened beneath the one before it and judged on its
    // descriptor; full[0, slash) names it.
    size_t start = 1;
    // For /data/x/y the loop opens "data", then "x" beneath it, with start going 1, 6, 8; no slash
    // follows, so "y" is left for open_private_entry.
    for (const char *slash = std::strchr(full + start, '/'); slash != nullptr; slash = std::strchr(full + start, '/')) {
        const size_t length = static_cast<size_t>(slash - full);
        char component[kPathSize];
        (void)std::snprintf(component, sizeof component, "%.*s", static_cast<int>(length - start), full + start);
        char ancestor[kPathSize];
        (void)std::snprintf(ancestor, sizeof ancestor, "%.*s", static_cast<int>(length), full);
        const int next = ::openat(at->get(), component, kAncestorFlags);
        // Must come before the emplace below, which closes the parent descriptor that open_error
        // looks the name up in.
        const int error = next < 0 ? open_error(at->get(), component, errno) : 0;
        at.emplace(next);
        if (next < 0 && error == ENOENT && create == Create::No) {
            refusal.error = ENOENT;
            errno = ENOENT;
            return -1;  // nothing kept yet, nor anything above it
        }
        if (next < 0) return refuse(refusal, error, ancestor, full, reason_of(error));
        if (!ancestor_is_fit(at->get(), why, sizeof why)) return refuse(refusal, EPERM, ancestor, full, why);
        start = length + 1;
    }
    return open_private_entry(at->get(), full + start, full, create, refusal);
}

void report(const char *who, const Refusal &refusal) {
    char line[sizeof refusal.text + 64];
    const int n = std::snprintf(line, sizeof line, "%s: %s\n", who, refusal.text);
    if (n <= 0) return;
    // When the line was cut, n counts more bytes than the buffer holds, so only what is there is
    // written, without the NUL.
    const size_t size = fits(n, sizeof line) ? static_cast<size_t>(n) : sizeof line - 1;
    support::write_all(STDERR_FILENO, line, size);
}

}  // namespace support
