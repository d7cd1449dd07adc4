// Making and removing a directory tree, beneath a directory descriptor and
// one component at a time (*at() calls), never through a link: a tree a
// test, a fuzz target or the simulator lays out may hold links someone
// planted, and following one would make or remove directories elsewhere.
// The one walk serves every host program, the simulator's confined
// layout included.
#pragma once

#include <fcntl.h>  // AT_FDCWD
#include <sys/types.h>

#include <string>

namespace support {

// A descriptor of the process's root directory, for walks that start
// there (flags without O_NOFOLLOW); -1 with errno when it cannot be opened.
// An emulator that maps absolute paths into a sysroot (qemu-user's -L)
// maps "/" itself there too, while a path the sysroot does not hold goes
// through untouched: /proc/self/root is such a path, and names the root
// the kernel resolves absolute paths against. Without /proc, "/".
int open_root(int flags);

// Makes path beneath the directory dir and every missing directory on the
// way, each with mode less the umask: one component at a time, none
// followed through a link (ELOOP), no ".." climbing out of dir (EXDEV),
// and a leading "/" naming dir itself. The directory's descriptor, open
// for reading (errno as it was), or -1 with errno: ENOTDIR where a component is another
// kind of file, ENAMETOOLONG where one is longer than a name can be.
int make_tree_beneath(int dir, const char *path, mode_t mode = 0755);

// The parent directory of path, made beneath dir as make_tree_beneath
// makes it, and path's last component in name; the parent's descriptor,
// or -1 with errno (EINVAL when path has no last component, EXDEV when it
// is "." or "..").
int make_parent_beneath(int dir, const std::string &path, std::string &name);

// The same walk from at (AT_FDCWD: the working directory), or from the
// process's root for an absolute path. True when the directory is there;
// false with errno as make_tree_beneath sets it.
bool make_tree(int at, const char *path, mode_t mode = 0755);

// Removes path beneath at and, when it is a directory, everything in it.
// A link is removed, never followed; the removal stays on path's own file
// system (a mount beneath it stops it with EXDEV, and stays). False with
// errno (ENOENT when nothing is there); what could be removed is gone.
bool remove_tree(int at, const char *path);

// Removes everything in the directory dir as remove_tree removes it,
// leaving dir itself (and whatever is mounted beneath it: EXDEV).
bool empty_tree(int dir);

}  // namespace support
