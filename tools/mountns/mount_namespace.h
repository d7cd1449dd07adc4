// Private mount namespaces with device trees laid over the real paths: the
// part of the test sandbox that the device simulator shares. No test
// framework here; each call returns false on failure with errno set and
// last_failure() naming the step.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mountns {

// unshare(CLONE_NEWNS), then makes every mount private, so that nothing
// mounted afterwards propagates to the host.
bool enter_private();

bool mount_tmpfs(const std::string &path, const std::string &options);
bool bind(const std::string &source, const std::string &target, bool recursive = false, bool read_only = false);

// The real root as a directory descriptor, found by walking ".." from the
// working directory instead of opening "/": a user-mode emulator that maps
// absolute paths into its guest runtime (qemu-user -L) would list that instead.
int open_real_root();

// Gives root (an existing directory) every top-level entry of the real root
// except those named in skip: directories and files are bound recursively
// over an entry made for them, symbolic links are copied.
bool mirror_root(const std::string &root, const std::vector<std::string> &skip);

// chdir and chroot into root.
bool change_root(const std::string &root);

// "what path: error text" of the last failed call of this header.
const std::string &last_failure();

}  // namespace mountns
