// ardunctl trace show and trace check.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "trace_calls.h"
#include "trace_reader.h"

namespace trace {

// Readable lines, or JSON Lines (one object per call or change).
void show(const Trace &trace, bool json, std::FILE *out);

// Every problem of the recording, one line each: unpaired enters and
// leaves, sequence order, truncation, and calls that ran beside another
// call the header says they must not run beside.
std::vector<std::string> check(const Trace &trace);

}  // namespace trace
