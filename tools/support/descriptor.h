// The host programs' owner of an open descriptor is the library's own
// (frame/descriptor.h, which depends on nothing): it closes what it holds
// when it goes and leaves errno as it was, so that an error text taken after
// a failed step still names that step's error.
#pragma once

#include <utility>

#include "../../src/frame/descriptor.h"

namespace support {

using ardun::Descriptor;

// For a descriptor whose life is not one scope (a member opened again and
// again, one a process keeps): closes it now through the owner, errno kept,
// and leaves -1 in its place.
inline void close_descriptor(int &fd) { const Descriptor closing(std::exchange(fd, -1)); }

}  // namespace support
