// Making and removing a directory tree, beneath a directory descriptor and
// one component at a time (*at() calls), never through a link: a tree a
// test, a fuzz target or the simulator lays out may hold links someone
// planted, and following one would make or remove directories elsewhere.
#pragma once

#include <fcntl.h>  // AT_FDCWD
#include <sys/types.h>

namespace support {

// A descriptor of the process's root directory, for walks that start
// there (flags without O_NOFOLLOW); -1 with errno when it cannot be opened.
// An emulator that maps absolute paths into a sysroot (qemu-user's -L)
// maps "/" itself there too, while a path the sysroot does not hold goes
// through untouched: /proc/self/root is such a path, and names the root
// the kernel resolves absolute paths against. Without /proc, "/".
int open_root(int flags);

// Makes path beneath at (AT_FDCWD: the working directory; an absolute path
// starts at "/") and every missing directory above it, each with mode less
// the umask. True when the directory is there; false with errno: ELOOP
// where a component is a link, ENOTDIR where it is another kind of file.
bool make_tree(int at, const char *path, mode_t mode = 0755);

// Removes path beneath at and, when it is a directory, everything in it.
// A link is removed, never followed; the removal stays on path's own file
// system (a mount beneath it stops it with EXDEV, and stays). False with
// errno (ENOENT when nothing is there); what could be removed is gone.
bool remove_tree(int at, const char *path);

}  // namespace support
