// The state directory of a root invocation: made when missing (never its
// parents), opened without following a link, checked on its descriptor,
// and reached only through that descriptor afterwards (State::dir).
#pragma once

#include <string>

#include "state.h"

namespace sim {

// Opens path (relative to the working directory when not absolute) into
// state; false with a one-line reason in error. With `create`, a missing
// directory is made (its parent must exist).
bool open_state_dir(const std::string &path, bool create, State &state, std::string &error);

// Closes the descriptor open_state_dir() opened.
void close_state_dir(State &state);

}  // namespace sim
