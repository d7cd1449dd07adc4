// The mounts a call makes on the simulated phone: the control groups' root
// (a tmpfs) and their controllers (cgroup). A phone keeps them mounted, so
// the state keeps them too, and each invocation mounts them again before
// its call, until "sim reset" or "sim teardown" drops them.
//
// A controller is simulated, not the kernel's: the simulator's mount()
// binds the device tree's own directory at that path (the description's
// controller files, made with an empty "tasks" when the phone has none), so
// the call reads and changes the phone's files and no control-group
// hierarchy of the workstation's kernel is touched. A tmpfs is a real one,
// private to the call's namespace.
//
// DIR/mounts is state, not instructions: a line is mounted again only when
// it is a tmpfs or a controller at a path of the device's trees, resolved
// beneath the device's root with no link followed.
#pragma once

#include <set>
#include <string>

#include "state.h"

namespace sim::mounts {

// Keeps the device's root (a path in the call's namespace) as it is before
// anything is mounted over it: what controllers are cloned from.
bool keep_pristine_root(const std::string &root);

// Mounts what earlier calls left mounted; the caller's root must be the
// device's root already. False with error for the first that fails.
bool mount_kept(const State &state, std::string &error);

// From here on, mount() calls of the process are the simulated kernel's.
void arm(const State &state);

// The mount points of what this call mounted, each journaled as the call
// asked for it (a controller's bind is no mount a phone would show).
const std::set<std::string> &points_mounted();

// Forgets every kept mount.
void drop(const State &state);

}  // namespace sim::mounts
