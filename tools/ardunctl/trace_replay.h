// ardunctl [--sim DIR] replay TRACE: the recorded calls again, in the order
// they were entered, in one process through the script engine; each call's
// result (and errno where the recording's header makes it part of the
// result) compared with the recorded one, and what it handed back through
// its pointers (thresholds, event records, rate ranges, lists) with the
// out-values its "<" line holds.
#pragma once

#include "dispatch.h"

namespace ardunctl {

// 0 every call matched, 1 differences (listed by sequence number), 2 usage.
int run_replay(const CommandLine &line);

}  // namespace ardunctl
