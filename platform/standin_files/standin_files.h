// Files the host stand-ins keep their state and journals in.
//
// Each kind of state has one directory: the one an environment variable
// names, or by default <name> under "$XDG_RUNTIME_DIR/ardun" (when the
// runtime directory, opened without following a link and judged on its
// descriptor, is the caller's own) or under "/tmp/ardun-<uid>". A missing
// directory is created with mode 0700, whatever the umask; a missing parent
// is not. Its files decide what a privileged caller loads and where it
// writes, so the host programs' private-directory rule holds
// (tools/support/private_dir.h): a directory that is a symbolic link, is not
// the caller's (effective user id), can be written by group or others, or
// lies beneath an ancestor someone else can change is refused, with a line
// on standard error, and every file in it is opened with O_NOFOLLOW.
//
// Journals are appended one line per write; values are replaced whole
// (temporary file, then rename) so that a reader in another process never
// sees half of one.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace standin {

struct StateDir {
    const char *env_var;  // names the directory
    const char *name;     // of the default one
};

// The property store and init's journal.
inline constexpr StateDir kPropertyDir{"ARDUN_PROPERTY_DIR", "properties"};
// The journals and device state of the platform library stand-ins.
inline constexpr StateDir kStandinDir{"ARDUN_STANDIN_DIR", "standin"};

// The directory, checked, as an open descriptor (the caller closes it).
// -1 when it is refused (after the message), cannot be made, or is missing
// and `create` is false (then silently, errno ENOENT).
int open_dir(const StateDir &dir, bool create);

// Reads at most size - 1 bytes of dir/name into text and ends them with a
// NUL: their number, or -1.
ssize_t read_file(const StateDir &dir, const char *name, char *text, size_t size);

// Whether dir/name exists, whatever it is.
bool exists(const StateDir &dir, const char *name);

// Appends text (one line, newline included) to dir/name in one write,
// creating the directory and the file as needed. 0 on success, -1 otherwise.
int append_line(const StateDir &dir, const char *name, const char *text, size_t size);

// Replaces dir/name, which must be a regular file when it exists, with text.
// 0 on success, -1 otherwise.
int replace_file(const StateDir &dir, const char *name, const char *text, size_t size);

}  // namespace standin
