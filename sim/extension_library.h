// The vendor library a simulated phone names ("ro.vendor.extension_library")
// is loaded into the simulator's process, as root, by the driver library
// and by doctor. A description is untrusted input, so only a stand-in of
// this build may be loaded: a name that is not a bare file name present in
// the build's stand-in directory is replaced by the stand-in's own name.
// The phone's value is kept in the state ("replaced") and shown in the
// transcript.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace sim {

extern const char kExtensionLibraryKey[];

// True when name may be loaded: a bare file name of a file in the build's
// stand-in directory.
bool is_standin_library(const std::string &name);

// Applies the rule to the state's property store; a line for the
// transcript goes to notes when the value is replaced; false (errno set)
// when it could not be. Runs at layout and before every invocation, so a
// store laid out before the rule existed (or changed since) is held to it
// too, before doctor or the library loads anything.
bool confine_extension_library(const State &state, std::vector<std::string> &notes);

}  // namespace sim
