// The private-directory rule of the host programs (the simulator's state
// directory, the platform stand-ins' state): a directory whose files decide
// what a privileged program loads and where it writes.
//
// The directory is opened O_DIRECTORY | O_NOFOLLOW and judged on that
// descriptor: it must belong to the caller (effective user id), and neither
// group nor others may write it. Every ancestor is opened the same way, one
// component at a time beneath the last, and must belong to root or the
// caller and be writable by nobody else, unless it is sticky (as /tmp is):
// otherwise someone else could swap the directory, or a directory above it,
// between the check and the use. An ancestor that is a symbolic link is
// refused too, since what it names was never judged.
//
// A refusal is one line naming the directory or the ancestor, in one
// wording for every program:
//   refusing DIR: it is a symbolic link
//   refusing DIR: it belongs to uid 1000, not to uid 0
//   refusing DIR: group or others can write it (mode 0775)
//   refusing ANCESTOR (above DIR): group or others can write it (mode 0777)
// which the program prefixes with its own name (report()).
//
// Nothing here allocates, so the stand-ins' shared objects can use it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace support {

inline constexpr size_t kPathSize = 4096;

struct Refusal {
    int error = 0;             // errno for the caller (also set in errno)
    char text[2 * kPathSize + 128] = {};  // "refusing DIR: why", "" when not refused
};

enum class Create {
    No,   // a missing directory is ENOENT, not a refusal
    Yes,  // made with mkdir (mode 0700 whatever the umask); EEXIST means "check it"
};

// Opens path, absolute or relative to the working directory, as a private
// directory after judging every ancestor. A missing ancestor is an error
// (ENOENT, refused naming it), never something to make.
// The descriptor (O_RDONLY | O_DIRECTORY | O_CLOEXEC), or -1 with errno set;
// refusal.text is empty when create is No and the directory or an ancestor
// is missing.
int open_private_dir(const char *path, Create create, Refusal &refusal);

// Opens name (one component) beneath the already judged directory at,
// judging only the entry itself; shown is how a refusal names it.
int open_private_entry(int at, const char *name, const char *shown, Create create, Refusal &refusal);

// Whether the open directory fd is fit to hold a private directory's
// ancestors' part (belongs to root or the caller, and nobody else writes it
// unless it is sticky); otherwise the reason in why.
bool ancestor_is_fit(int fd, char *why, size_t size);

// Writes "<who>: <refusal.text>\n" to standard error in one write.
void report(const char *who, const Refusal &refusal);

}  // namespace support
