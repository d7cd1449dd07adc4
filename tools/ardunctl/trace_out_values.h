// What a call handed back through its pointers, as its "<" line records
// it, against what the same call reported when it was replayed. The
// replayed values are written the way the recording library writes them
// (its escapes, its cuts of long texts and lists), so the two compare as
// text and a difference shows both in the recording's own form.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report.h"
#include "trace_calls.h"

namespace trace {

// The out-values the replay reported for one line: the report's values.
using Replayed = std::vector<std::pair<std::string, ardunctl::Value>>;

// One line for each out-value of call that differs ("KEY recorded X,
// replayed Y"); none when they all match or the call records none. An
// out-value is compared only when the recorded call gave it (a failed
// call's are whatever the caller's memory held).
std::vector<std::string> out_value_differences(const Call &call, const Replayed &replayed);

// A replayed value in the recording's form: "&N" for a value by address,
// bare hex for an event record, "{MIN,MAX}" for a rate range, "[A,B,...]"
// for a list, a text quoted and escaped (texts and lists cut as the
// recording cuts them).
enum class Shape { ByAddress, Hex, Range, List, Text };
std::string recorded_form(Shape shape, const ardunctl::Value &value);

}  // namespace trace
