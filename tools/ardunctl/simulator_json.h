// The simulator's results as JSON, through the one JsonWriter: what a step
// changed (a script's step, "sim show") and a sim command's whole result.
#pragma once

#include "report.h"
#include "simulator.h"

namespace ardunctl {

// The "changes" and "notes" members of the object w has open.
void write_differences(JsonWriter &w, const simulator::Differences &d);

// A sim command's result as one JSON object: "command" and "ok", its own
// members, then what it changed or found; a failure carries its line,
// and errno's number and name where a system call failed (null where the
// simulator itself refused).
void write_outcome(JsonWriter &w, const simulator::Outcome &outcome);

}  // namespace ardunctl
