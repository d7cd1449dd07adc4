// Paths of the simulated device resolved beneath a directory descriptor.
// A description, a `sim` command or a file a call left behind names paths
// in the device trees; none of them may lead out of the tree or through a
// link, whoever wrote them. Every call resolves with the kernel's
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, so a ".." that climbs out, an
// absolute link or a link planted in the tree fails with EXDEV or ELOOP
// instead of being followed.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim::beneath {

// Why path cannot name a file of the device ("" when it can): it must be
// absolute, and no component may be "." or "..".
std::string unfit_path(const std::string &path);

// openat2() beneath dir; -1 with errno set.
int open(int dir, const std::string &path, int flags, mode_t mode = 0);

// Directories are made beneath a descriptor by the host programs' one
// confined walk (support/tree.h: make_tree_beneath, make_parent_beneath).

// What a failed resolution means, for a refusal line.
std::string reason(int error);

}  // namespace sim::beneath
